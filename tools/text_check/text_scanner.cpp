#include "text_scanner.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <optional>
#include <stdexcept>

namespace textcheck {
namespace {

class Reader {
public:
    explicit Reader(const QString& text, qsizetype at)
        : m_text(text)
        , m_at(at)
    {
    }

    qsizetype position() const { return m_at; }

    void skipSpace()
    {
        while (m_at < m_text.size()) {
            if (m_text[m_at].isSpace()) {
                ++m_at;
            } else if (m_text.mid(m_at, 2) == u"//") {
                while (m_at < m_text.size() && m_text[m_at] != u'\n')
                    ++m_at;
            } else if (m_text.mid(m_at, 2) == u"/*") {
                const qsizetype end = m_text.indexOf(u"*/", m_at + 2);
                m_at = end < 0 ? m_text.size() : end + 2;
            } else {
                return;
            }
        }
    }

    bool take(QStringView token)
    {
        skipSpace();
        if (QStringView(m_text).sliced(m_at).startsWith(token)) {
            m_at += token.size();
            return true;
        }
        return false;
    }

    // One or more adjacent literals, each optionally inside QStringLiteral().
    std::optional<QString> literals()
    {
        std::optional<QString> joined;
        for (;;) {
            const qsizetype start = m_at;
            std::optional<QString> piece;
            if (take(u"QStringLiteral")) {
                if (take(u"(")) {
                    piece = literal();
                    if (piece && !take(u")"))
                        piece.reset();
                }
            } else {
                piece = literal();
            }
            if (!piece) {
                m_at = start;
                return joined;
            }
            joined = joined.value_or(QString()) + *piece;
        }
    }

private:
    std::optional<QString> literal()
    {
        skipSpace();
        for (const QStringView prefix : {u"u8\"", u"u\"", u"\""}) {
            if (QStringView(m_text).sliced(m_at).startsWith(prefix)) {
                m_at += prefix.size();
                std::optional<QString> text = body(prefix.size() == 1 || prefix.startsWith(u"u8"));
                if (text) {
                    for (const QStringView suffix : {u"_s", u"_L1"}) {
                        if (QStringView(m_text).sliced(m_at).startsWith(suffix))
                            m_at += suffix.size();
                    }
                }
                return text;
            }
        }
        return std::nullopt;
    }

    // The literal's text up to its closing quote, escapes decoded. In a narrow
    // literal "\x" gives bytes of UTF-8; in a u"" literal it gives code units.
    std::optional<QString> body(bool narrow)
    {
        QString out;
        QByteArray pendingBytes;
        auto flushBytes = [&] {
            out += QString::fromUtf8(pendingBytes);
            pendingBytes.clear();
        };
        while (m_at < m_text.size()) {
            const QChar c = m_text[m_at++];
            if (c == u'"') {
                flushBytes();
                return out;
            }
            if (c == u'\n')
                return std::nullopt;
            if (c != u'\\') {
                flushBytes();
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                return std::nullopt;
            const QChar e = m_text[m_at++];
            auto hexRun = [&](int maxDigits) {
                qsizetype end = m_at;
                while (end < m_text.size() && end - m_at < maxDigits && isHex(m_text[end]))
                    ++end;
                const uint value = m_text.sliced(m_at, end - m_at).toUInt(nullptr, 16);
                m_at = end;
                return value;
            };
            switch (e.unicode()) {
            case u'n': flushBytes(); out += u'\n'; break;
            case u't': flushBytes(); out += u'\t'; break;
            case u'r': flushBytes(); out += u'\r'; break;
            case u'0': flushBytes(); out += QChar(u'\0'); break;
            case u'x':
                if (narrow) {
                    pendingBytes += char(hexRun(2));
                } else {
                    flushBytes();
                    out += QChar(char16_t(hexRun(4)));
                }
                break;
            case u'u': flushBytes(); appendCodePoint(out, hexRun(4)); break;
            case u'U': flushBytes(); appendCodePoint(out, hexRun(8)); break;
            default: flushBytes(); out += e; break;  // \" \' \\ \?
            }
        }
        return std::nullopt;
    }

    static bool isHex(QChar c)
    {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }

    static void appendCodePoint(QString& out, uint codePoint)
    {
        const char32_t value = codePoint;
        out += QString::fromUcs4(&value, 1);
    }

    const QString& m_text;
    qsizetype m_at;
};

}  // namespace

std::vector<CodeText> scanSourceText(const QString& text, const QString& fileName)
{
    static const QRegularExpression start(QStringLiteral("\\bTextPair(?:\\s+[A-Za-z_]\\w*)?\\s*(?:=\\s*)?([({])"));
    std::vector<CodeText> found;
    auto matches = start.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QStringView close = match.captured(1) == u"(" ? u")" : u"}";
        Reader reader(text, match.capturedEnd());
        const std::optional<QString> en = reader.literals();
        if (!en || !reader.take(u","))
            continue;
        const std::optional<QString> zh = reader.literals();
        if (!zh || !reader.take(close))
            continue;
        const qsizetype line = QStringView(text).first(match.capturedStart()).count(u'\n') + 1;
        found.push_back(CodeText{*en, *zh, QStringLiteral("%1:%2").arg(fileName).arg(line)});
    }
    return found;
}

std::vector<CodeText> scanSourceFolder(const QString& folder)
{
    std::vector<CodeText> found;
    QDirIterator files(folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    QStringList paths;
    while (files.hasNext())
        paths.append(files.next());
    paths.sort();
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
        const std::vector<CodeText> texts = scanSourceText(QString::fromUtf8(file.readAll()), path);
        found.insert(found.end(), texts.begin(), texts.end());
    }
    return found;
}

}  // namespace textcheck
