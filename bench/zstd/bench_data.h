#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The four data sets of the codec benchmark, built on first use and written to files so that the
// command-line runs can read them.
struct DataSet {
    std::string name;
    std::string path;
    std::vector<std::uint8_t> bytes;
};

const DataSet& dataSet(const std::string& name);

}  // namespace bench
