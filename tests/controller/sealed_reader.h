#pragma once

// Opens what the session seals for the examiner, with the test key pair.

#include "codecs/byte_stream_file.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "evidence/envelope.h"
#include "evidence/envelope_reader.h"

#include <QFile>

#include <map>
#include <span>
#include <string>

namespace controllertest {

// RFC 7748, section 6.1 (Bob).
inline constexpr char kExaminerPrivate[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
inline constexpr char kExaminerPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

// Opens a sealed package or live item and answers its entries by name.
inline std::map<std::string, QByteArray> openSealed(const QByteArray& sealed, const QString& scratch)
{
    const evidence_test::OpenedEnvelope opened =
        evidence_test::openEnvelope(sealed, QByteArray::fromHex(kExaminerPrivate), evidence::kEnvelopeKdfLabel,
                                    evidence::kEnvelopeKeyCheckLabel);
    QFile out(scratch);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(opened.plaintext);
    out.close();
    std::map<std::string, QByteArray> entries;
    auto stream = codecs::openFileForReading(scratch.toStdString());
    codecs::ZipArchive archive = codecs::listZipArchive(*stream, true);
    for (codecs::ArchiveEntry& e : archive.entries()) {
        if (!e.isFile)
            continue;
        auto content = codecs::entryContent(e);
        QByteArray bytes;
        while (content && content->remaining() > 0) {
            std::uint8_t buffer[65536];
            const std::size_t n = content->read(std::span<std::uint8_t>(buffer, sizeof buffer));
            if (n == 0)
                break;
            bytes.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(n));
        }
        entries[e.name] = bytes;
    }
    stream->close();
    return entries;
}

}  // namespace controllertest
