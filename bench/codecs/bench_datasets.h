#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

// The data sets of the codec benchmarks. Generated, or gathered from packages the project needs:
//   Text:         the regular files of libstdc++-12-dev's include tree, sorted by path, concatenated
//   Binary:       libcrypto.so.3 and the cmake program, concatenated
//   Screenshot:   a generated 1920 x 1080 32-bit BMP of a synthetic desktop (B, G, R, X)
//   Jpeg:         JPEG files encoded at quality 85 from generated photo-like images, concatenated
// Real files that every Debian machine has:
//   Library:      the largest shared library directly in /usr/lib/x86_64-linux-gnu, whole
//   LibrarySlice: the first 20,000,000 bytes of that library
//   ManPages:     the compressed manual pages under /usr/share/man, sorted by path, decompressed
//                 and concatenated, cut to 30,000,000 bytes
//   Images:       the PNG and JPEG files under /usr/share, sorted by path, concatenated (at most
//                 30,000,000 bytes)
//   Random:       20,000,000 bytes of a seeded generator: incompressible
enum class DataSet { Text, Binary, Screenshot, Jpeg, Library, LibrarySlice, ManPages, Images, Random };

inline constexpr DataSet kGeneratedDataSets[] = {DataSet::Text, DataSet::Binary, DataSet::Screenshot, DataSet::Jpeg};
inline constexpr DataSet kRealDataSets[] = {DataSet::LibrarySlice, DataSet::Library, DataSet::ManPages,
                                            DataSet::Images, DataSet::Random};
inline constexpr DataSet kAllDataSets[] = {DataSet::Text,         DataSet::Binary,  DataSet::Screenshot,
                                           DataSet::Jpeg,         DataSet::LibrarySlice, DataSet::Library,
                                           DataSet::ManPages,     DataSet::Images,  DataSet::Random};

const char* dataSetName(DataSet set);

// The set's file in the build tree, built on first use. With `limit` the file holds only the
// first `limit` bytes of the set (and the real sets read no more of their sources than that).
std::filesystem::path dataSetFile(DataSet set, std::size_t limit = 0);

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

}  // namespace bench
