#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

// The data sets of the codec benchmarks:
//   Text:       the regular files of libstdc++-12-dev's include tree, sorted by path, concatenated
//   Binary:     libcrypto.so.3 and the cmake program, concatenated
//   Screenshot: a generated 1920 x 1080 32-bit BMP of a synthetic desktop (B, G, R, X)
//   Jpeg:       JPEG files encoded at quality 85 from generated photo-like images, concatenated
enum class DataSet { Text, Binary, Screenshot, Jpeg };

inline constexpr DataSet kAllDataSets[] = {DataSet::Text, DataSet::Binary, DataSet::Screenshot, DataSet::Jpeg};

const char* dataSetName(DataSet set);

// The set's file in the build tree, built on first use. With `limit` the file holds only the
// first `limit` bytes of the set.
std::filesystem::path dataSetFile(DataSet set, std::size_t limit = 0);

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

}  // namespace bench
