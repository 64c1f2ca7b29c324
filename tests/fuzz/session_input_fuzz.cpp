// Feeds arbitrary bytes to the readers of session files and exam links. They
// must refuse bad input with a format error: never crash, never hang, never
// allocate past their caps.

#include "session/exam_link.h"
#include "session/session_descriptor.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto attempt = [](const auto& read) {
        try {
            read();
        } catch (const std::exception&) {
            // Refusing is the expected answer to most inputs.
        }
    };
    attempt([&] { session::parseSessionUtf8(bytes); });
    const QString text = QString::fromUtf8(bytes);
    attempt([&] { session::parseSessionText(text); });
    attempt([&] { session::readExamLink(text); });
    // The bytes as a compressed payload, to reach the inflater with any stream.
    attempt([&] {
        session::readExamLink(QStringLiteral("varnoquin://join/")
                              + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)));
    });
    return 0;
}
