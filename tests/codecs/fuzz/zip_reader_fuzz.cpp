// Zip archives: the listing, the check that entries keep apart, and every entry's content, streamed
// with checks into a capped sink and, for entries that declare at most 1 MiB, decoded in memory.
// Whatever the listing gives, reading an entry must leave its raw stream where it was.

#include "codecs/byte_stream_sinks.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codecs;
    auto stream = MemoryInputStream::copyOf({data, size});
    ZipArchive archive;
    if (!fuzz::decodes([&] { archive = listZipArchive(*stream); }))
        return 0;
    fuzz::require(stream->position() == 0);
    // Entries over one body would decode it again for every name.
    if (!fuzz::decodes([&] { requireSeparateEntries(archive); }))
        return 0;
    for (ArchiveEntry& entry : archive.entries()) {
        ZipEntryData* zip = entry.zipData();
        if (!zip || !zip->rawData)
            continue;
        const std::int64_t start = zip->rawData->position();
        for (const bool checked : {false, true}) {
            zip->verifyCrc = checked;
            zip->strict = checked;
            fuzz::CountingSink counter;
            SizeCappedOutput capped(counter, fuzz::kOutputCap);
            fuzz::decodes([&] { extractWithChecks(*zip, capped); });
            fuzz::require(zip->rawData->position() == start);
            if (zip->uncompressedSize >= 0)
                fuzz::require(counter.length() <= static_cast<std::uint64_t>(zip->uncompressedSize));
            if (zip->uncompressedSize >= 0 && zip->uncompressedSize <= (1 << 20)) {
                fuzz::decodes([&] { entryData(*zip, true); });
                fuzz::require(zip->rawData->position() == start);
            }
        }
    }
    return 0;
}
