// zstd frames into a capped sink; then the input itself goes through the project's encoder and
// must come back unchanged.

#include "codecs/byte_stream_sinks.h"
#include "codecs/entry_compressor.h"
#include "codecs/zstd_decoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codecs;
    {
        auto input = MemoryInputStream::copyOf({data, size});
        fuzz::CountingSink counter;
        SizeCappedOutput capped(counter, fuzz::kOutputCap);
        fuzz::decodes([&] { decodeZstd(ZstdDecoder{}, *input, capped); });
    }
    auto plain = MemoryInputStream::copyOf({data, size});
    MemoryOutputBuffer frame;
    zstdOneShot(*plain, frame, size % 2 ? 1 : 3);
    MemoryInputStream back(frame.bytes());
    MemoryOutputBuffer decoded;
    decodeZstd(ZstdDecoder{}, back, decoded);
    fuzz::require(decoded.length() == size && std::equal(data, data + size, decoded.bytes().data()));
    return 0;
}
