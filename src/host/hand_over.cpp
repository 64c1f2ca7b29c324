#include "host/hand_over.h"

#include "host/command_line.h"

namespace host {

namespace {

QByteArray tagBytes()
{
    QByteArray tag(4, '\0');
    for (int i = 0; i < 4; ++i)
        tag[i] = static_cast<char>((kHandOverTag >> (8 * (3 - i))) & 0xff);
    return tag;
}

}  // namespace

QByteArray encodeHandOver(const QByteArray& utf8Argument)
{
    return tagBytes() + utf8Argument;
}

std::optional<QString> decodeHandOver(const QByteArray& message)
{
    if (!message.startsWith(tagBytes()))
        return std::nullopt;
    return QString::fromUtf8(argumentText(message.mid(4)));
}

}  // namespace host
