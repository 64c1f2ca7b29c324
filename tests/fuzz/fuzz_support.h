#pragma once

// Shared pieces of the fuzz targets of the readers of outside data.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace fuzz {

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Runs one read. Refusing with an exception is the expected answer to most
// inputs; a crash, a hang or a sanitizer report is what the fuzzer looks for.
template <typename Read>
bool refusesOrReads(Read&& read)
{
    try {
        read();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A property the target checks; breaking it ends the run as a crash would.
inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

// Splits the input at each occurrence of `separator`, into at most `parts`
// pieces (the last one keeps the rest), so that one input can stand for
// several files.
inline QList<QByteArray> splitInput(const QByteArray& input, const QByteArray& separator, int parts)
{
    QList<QByteArray> pieces;
    qsizetype from = 0;
    while (pieces.size() + 1 < parts) {
        const qsizetype at = input.indexOf(separator, from);
        if (at < 0)
            break;
        pieces.append(input.mid(from, at - from));
        from = at + separator.size();
    }
    pieces.append(input.mid(from));
    return pieces;
}

}  // namespace fuzz
