#include "core/text_template.h"

#include <map>

namespace core {
namespace {

void appendLiteral(std::vector<TextPiece>& pieces, QStringView text)
{
    if (!pieces.empty() && !pieces.back().isPlaceholder)
        pieces.back().literal += text;
    else
        pieces.push_back(TextPiece{false, text.toString(), 0});
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

}  // namespace

std::vector<TextPiece> splitTextPieces(QStringView text)
{
    std::vector<TextPiece> pieces;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c == u'{' && i + 1 < size && text[i + 1] == u'{') {
            appendLiteral(pieces, u"{");
            i += 2;
            continue;
        }
        if (c == u'}' && i + 1 < size && text[i + 1] == u'}') {
            appendLiteral(pieces, u"}");
            i += 2;
            continue;
        }
        if (c == u'{') {
            qsizetype end = i + 1;
            while (end < size && isAsciiDigit(text[end]))
                ++end;
            if (end > i + 1 && end < size && text[end] == u'}') {
                // A number beyond int is no placeholder: no slot can hold it.
                bool ok = false;
                const int number = text.sliced(i + 1, end - i - 1).toInt(&ok);
                if (ok) {
                    pieces.push_back(TextPiece{true, {}, number});
                    i = end + 1;
                    continue;
                }
            }
        }
        appendLiteral(pieces, text.sliced(i, 1));
        ++i;
    }
    return pieces;
}

namespace {

template <typename ValueOf>
QString renderWith(const std::vector<TextPiece>& pieces, ValueOf valueOf)
{
    QString result;
    for (const TextPiece& piece : pieces)
        result += piece.isPlaceholder ? valueOf(piece.number) : piece.literal;
    return result;
}

}  // namespace

QString renderTextPieces(const std::vector<TextPiece>& pieces, const QStringList& values)
{
    return renderWith(pieces, [&values](int number) { return values.value(number); });
}

QString renderTextTemplate(QStringView pattern, const QStringList& values)
{
    return renderTextPieces(splitTextPieces(pattern), values);
}

TextTemplate TextTemplate::fromPieces(const QString& key, const std::vector<TextPiece>& pieces,
                                      const QString& translation)
{
    TextTemplate result;
    result.key = key;
    result.translation = splitTextPieces(translation);

    QString pattern;
    bool seenPlaceholder = false;
    for (const TextPiece& piece : pieces) {
        if (piece.isPlaceholder) {
            pattern += u"(.*?)";
            result.placeholders.push_back(piece.number);
            seenPlaceholder = true;
            result.suffix.clear();
        } else {
            pattern += QRegularExpression::escape(piece.literal);
            result.literalLength += piece.literal.size();
            if (seenPlaceholder)
                result.suffix = piece.literal;
            else
                result.prefix = piece.literal;
        }
    }
    // \A...\z: with "^...$", "$" would also match before a final line feed.
    result.expression = QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                           QRegularExpression::DotMatchesEverythingOption);
    return result;
}

std::optional<QString> TextTemplate::apply(const QString& text) const
{
    if (!text.startsWith(prefix) || !text.endsWith(suffix)
        || text.size() < prefix.size() + suffix.size())
        return std::nullopt;
    if (!expression.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    // Slots by number rather than a list as long as the highest number: "{9999999}"
    // in a table must not allocate millions of empty values. A number that
    // appears twice in the key keeps its last capture.
    std::map<int, QString> values;
    for (std::size_t group = 0; group < placeholders.size(); ++group)
        values[placeholders[group]] = match.captured(static_cast<int>(group) + 1);
    return renderWith(translation, [&values](int number) {
        const auto found = values.find(number);
        return found == values.end() ? QString() : found->second;
    });
}

}  // namespace core
