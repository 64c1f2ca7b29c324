// bzip2 streams into a capped sink; then the input itself goes through the project's encoder and
// must come back unchanged.

#include "codecs/bzip2_decoder.h"
#include "codecs/byte_stream_sinks.h"
#include "codecs/entry_compressor.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codecs;
    {
        auto input = MemoryInputStream::copyOf({data, size});
        fuzz::CountingSink counter;
        Bzip2Decoder decoder;
        fuzz::decodes([&] { decodeBzip2(decoder, *input, counter, fuzz::kOutputCap); });
    }
    auto plain = MemoryInputStream::copyOf({data, size});
    MemoryOutputBuffer stream;
    bzip2OneShot(*plain, stream);
    MemoryInputStream back(stream.bytes());
    MemoryOutputBuffer decoded;
    Bzip2Decoder decoder;
    fuzz::require(decodeBzip2(decoder, back, decoded));
    fuzz::require(decoded.length() == size && std::equal(data, data + size, decoded.bytes().data()));
    return 0;
}
