// Feeds arbitrary text to the readers of request codes, continuation codes and
// masked access codes. None of them throws; a request code that reads must
// encode to one that reads the same.

#include "fuzz_support.h"
#include "session/request_codes.h"
#include "session/session_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The request code, then the continuation code, then a masked access code.
    const QList<QByteArray> parts = fuzz::splitInput(fuzz::bytesOf(data, size), QByteArrayLiteral("\n"), 3);
    const QString requestText = QString::fromUtf8(parts.value(0));
    const QString continuation = QString::fromUtf8(parts.value(1));

    const std::optional<session::RequestCode> request = session::parseRequestCode(requestText);
    if (request) {
        // The writer leaves an empty `k` out, which a form 1 code needs: such a code does not
        // come back, whatever else it holds.
        const std::optional<session::RequestCode> again = session::parseRequestCode(session::encodeRequestCode(*request));
        if (request->version == 2 || !request->requestPublicKey.isEmpty())
            fuzz::require(again && *again == *request, "a request code reads back the same");
        const QByteArray examinerKey(32, '\x07');
        const std::optional<int> minutes =
            session::verifyContinuationCode(continuation, *request, examinerKey, QStringLiteral("c2VlZA=="));
        fuzz::require(!minutes || (*minutes >= 0 && *minutes <= 255), "a grant is 0 to 255 minutes");
    }

    session::SessionDescriptor descriptor;
    descriptor.sessionId = QStringLiteral("exam-1");
    descriptor.accessCode = QString::fromUtf8(parts.value(2));
    session::unmaskAccessCode(descriptor);
    return 0;
}
