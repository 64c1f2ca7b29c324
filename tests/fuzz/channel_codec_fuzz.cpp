// Feeds arbitrary bytes to the channels' message decoder. A value it accepts
// must encode to bytes that decode to a value of the same encoding.

#include "base/errors.h"
#include "channel/codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    channel::Value value;
    try {
        value = channel::decodeValue(bytes);
    } catch (const base::FormatError&) {
        return 0;
    }
    const QByteArray encoded = channel::encodeValue(value);
    fuzz::require(encoded.size() <= bytes.size(), "an encoding is never longer than the message it came from");
    fuzz::require(channel::encodeValue(channel::decodeValue(encoded)) == encoded, "an encoding decodes to itself");
    return 0;
}
