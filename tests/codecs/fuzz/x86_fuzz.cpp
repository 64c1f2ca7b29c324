// Differential: the filtering sink fed in pieces whose sizes come from the first bytes gives the
// bytes of the in-place pass over the whole block.

#include "codecs/x86_filter.h"
#include "fuzz_support.h"
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codecs;
    if (size < 5)
        return 0;
    const std::uint32_t start = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
    const std::size_t splitBytes = std::min<std::size_t>(data[2] % 16 + 1, size - 3);
    const std::uint8_t* splits = data + 3;
    const std::span<const std::uint8_t> block(data + 3 + splitBytes, size - 3 - splitBytes);

    std::vector<std::uint8_t> expected(block.begin(), block.end());
    x86ConvertBuffer(expected, start * 16);

    MemoryOutputBuffer out;
    X86FilterSink sink(out, start * 16);
    std::size_t at = 0;
    for (std::size_t k = 0; at < block.size(); ++k) {
        std::size_t n = std::min<std::size_t>(splits[k % splitBytes] % 12, block.size() - at);
        if (n == 0) {
            sink.writeBytes(block.subspan(at, 0));
            n = 1;
        }
        if (n == 1)
            sink.writeByte(block[at]);
        else
            sink.writeBytes(block.subspan(at, n));
        at += n;
    }
    sink.flush();
    fuzz::require(out.bytes().toVector() == expected);
    return 0;
}
