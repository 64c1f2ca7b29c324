// LZMA2 chunks with a dictionary size from the first byte.

#include "codecs/byte_stream_sinks.h"
#include "codecs/lzma2_decoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codecs;
    if (size < 1)
        return 0;
    const std::uint64_t dictionary = std::uint64_t{4096} << (data[0] % 12);
    Lzma2Context context;
    context.lzma.setDictionarySize(dictionary);
    context.lzma.setWindowLimit(dictionary + dictionary / 4 + 2097168);
    auto input = MemoryInputStream::copyOf({data + 1, size - 1});
    fuzz::CountingSink counter;
    SizeCappedOutput capped(counter, fuzz::kOutputCap);
    fuzz::decodes([&] {
        if (!decodeLzma2Data(context, *input, capped, dictionary))
            fuzz::require(!context.error.empty());
    });
    return 0;
}
