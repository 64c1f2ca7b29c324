// Feeds arbitrary bytes to the strict JSON reader. What it accepts, the
// writers must write, and the compact text read again must give the same text.

#include "base/errors.h"
#include "base/json.h"
#include "fuzz_support.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    base::Json value;
    if (!fuzz::refusesOrReads([&] { value = base::parseJson(bytes); }))
        return 0;
    std::string compact;
    try {
        compact = base::compactJson(value);
        base::indentedJson(value);
        base::canonicalJson(value);
    } catch (const base::FormatError&) {
        // A number beyond the range of a double reads as infinite, which no writer takes.
        return 0;
    }
    const base::Json again = base::parseJson(compact);
    fuzz::require(base::compactJson(again) == compact, "compact JSON reads back to itself");
    return 0;
}
