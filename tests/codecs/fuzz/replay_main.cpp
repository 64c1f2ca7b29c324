// Without libFuzzer, replays the seed corpus through the target: every seed, a spread of its
// prefixes, and single-byte changes at fixed places, so that a plain test run checks the same
// properties as the fuzzer.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    std::size_t runs = 0;
    for (int a = 1; a < argc; ++a) {
        std::vector<std::filesystem::path> files;
        for (const auto& item : std::filesystem::directory_iterator(argv[a]))
            if (item.is_regular_file())
                files.push_back(item.path());
        for (const auto& path : files) {
            std::ifstream file(path, std::ios::binary);
            const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(seed.data(), seed.size());
            const std::size_t step = seed.size() / 24 + 1;
            for (std::size_t cut = 0; cut < seed.size(); cut += step)
                LLVMFuzzerTestOneInput(seed.data(), cut);
            for (std::size_t at = 0; at < seed.size(); at += step) {
                std::vector<std::uint8_t> changed = seed;
                changed[at] ^= static_cast<std::uint8_t>(0x5A + at);
                LLVMFuzzerTestOneInput(changed.data(), changed.size());
            }
            runs += 1;
        }
    }
    std::printf("replayed %zu seeds\n", runs);
    return runs > 0 ? 0 : 1;
}
