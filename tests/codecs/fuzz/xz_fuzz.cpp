// XZ streams into a capped sink (the filtering x86 form) and, when that stayed below the cap,
// into a memory buffer (the in-place x86 form). Both must give the same bytes and the same verdict.

#include "codecs/byte_stream_sinks.h"
#include "codecs/checksums.h"
#include "codecs/xz_decoder.h"
#include "fuzz_support.h"

namespace {

// Keeps the CRC-32 and the count of what passes.
class CrcCounter final : public codecs::OutputSink {
public:
    void writeByte(std::uint8_t value) override { writeBytes({&value, 1}); }
    void writeBytes(std::span<const std::uint8_t> data) override
    {
        crc = codecs::crc32Update(data, crc);
        count += data.size();
    }
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return count; }
    codecs::SharedBytes readBack(std::int64_t, std::optional<std::int64_t>) override
    {
        throw codecs::UnsupportedOperationError("not kept");
    }
    std::uint32_t crc = 0;
    std::uint64_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codecs;
    const XzDecoderOptions options;
    CrcCounter streamed;
    SizeCappedOutput capped(streamed, fuzz::kOutputCap);
    auto input = MemoryInputStream::copyOf({data, size});
    const bool ok = fuzz::decodes([&] { decodeXz(options, *input, capped); });
    if (capped.exceeded())
        return 0;
    MemoryOutputBuffer buffer;
    auto again = MemoryInputStream::copyOf({data, size});
    const bool okAgain = fuzz::decodes([&] { decodeXz(options, *again, buffer); });
    fuzz::require(ok == okAgain);
    if (ok)
        fuzz::require(buffer.length() == streamed.count && crc32Update(buffer.bytes().span()) == streamed.crc);
    return 0;
}
