// The zip method-14 form: the first three bytes give the declared size (below 4 MiB, so both the
// whole-buffer and the streaming mode run), the rest is the entry's stored data.

#include "codecs/byte_stream_sinks.h"
#include "codecs/lzma_decoder.h"
#include "codecs/zip_entry.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codecs;
    if (size < 3)
        return 0;
    const std::int64_t declared = (data[0] | data[1] << 8 | (data[2] & 0x3F) << 16);
    ZipEntryData entry;
    entry.name = "fuzz";
    entry.uncompressedSize = declared;
    entry.rawData = MemoryInputStream::copyOf({data + 3, size - 3});
    fuzz::CountingSink counter;
    SizeCappedOutput capped(counter, fuzz::kOutputCap);
    fuzz::decodes([&] { decodeZipLzma(entry, capped); });
    fuzz::require(entry.rawData->position() == 0);
    fuzz::require(counter.length() <= static_cast<std::uint64_t>(declared) + 273);
    return 0;
}
