#include "host/command_line.h"

#include <QStringDecoder>

#include <limits>

namespace host {

StartOptions parseCommandLine(const QList<QByteArray>& argv)
{
    StartOptions options;
    for (qsizetype i = 1; i < argv.size(); ++i)
        options.arguments.append(argumentText(argv[i]));
    if (argv.size() >= 4 && argv[1] == "--watchdog") {
        options.mode = StartMode::Watchdog;
        options.watchdogPid = leadingProcessId(argv[2]);
        options.watchdogMarkerDir = argv[3];
    } else if (argv.size() >= 2 && argv[1] == "--self-check") {
        options.mode = StartMode::SelfCheck;
    }
    return options;
}

Edition editionOfProgramPath(const QString& programPath)
{
    return programPath.contains(QLatin1String("Examiner"), Qt::CaseSensitive) ? Edition::Examiner
                                                                                : Edition::Candidate;
}

QString windowTitle(Edition edition, bool selfCheck)
{
    if (selfCheck)
        return QStringLiteral("Varnoquin Self Check");
    return edition == Edition::Examiner ? QStringLiteral("Varnoquin Examiner") : QStringLiteral("Varnoquin");
}

QString instanceName(Edition edition)
{
    return edition == Edition::Examiner ? QStringLiteral("Varnoquin.Examiner.SingleInstance")
                                        : QStringLiteral("Varnoquin.Candidate.SingleInstance");
}

QByteArray utf16ToUtf8(QStringView text)
{
    qsizetype length = text.size();
    if (length > kMaxTextUnits) {
        length = kMaxTextUnits;
        // Cutting between the halves of a pair would leave an unpaired surrogate, which
        // would reject the whole text; leave the pair out instead.
        if (text[length - 1].isHighSurrogate() && text[length].isLowSurrogate())
            --length;
    }
    const QStringView kept = text.first(length);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QChar unit = kept[i];
        if (unit.isHighSurrogate()) {
            if (i + 1 >= kept.size() || !kept[i + 1].isLowSurrogate())
                return {};
            ++i;
        } else if (unit.isLowSurrogate()) {
            return {};
        }
    }
    return kept.toUtf8();
}

QString utf8ToUtf16(const QByteArray& utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray argumentText(const QByteArray& raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder(raw);
    if (decoder.hasError())
        return {};
    return utf16ToUtf8(text);
}

std::uint32_t leadingProcessId(const QByteArray& text)
{
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace host
