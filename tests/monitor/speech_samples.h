#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <vector>

namespace speechsamples {

inline QString speechDataDir()
{
    return QStringLiteral(VQ_DIST_DIR "/data");
}

inline QString vadModel()
{
    return speechDataDir() + QStringLiteral("/speech/vad-silero-v5/silero_vad_v5.onnx");
}

inline QString speechLibraries()
{
    return speechDataDir() + QStringLiteral("/runtime/speech");
}

inline QString recognizerFolder()
{
    return speechDataDir() + QStringLiteral("/speech/moonshine-tiny-en");
}

inline bool speechFilesPresent()
{
    return QFile::exists(vadModel()) && QFile::exists(speechLibraries() + QStringLiteral("/libsherpa-onnx-c-api.so"))
           && QFile::exists(recognizerFolder() + QStringLiteral("/tokens.txt"));
}

// The share of the words of `said` that `heard` holds, compared in lower case
// without punctuation.
inline double wordsHeard(const QString& said, const QString& heard)
{
    auto words = [](const QString& text) {
        QString cleaned;
        for (const QChar c : text.toLower())
            cleaned.append(c.isLetterOrNumber() || c == QLatin1Char('\'') ? c : QLatin1Char(' '));
        return cleaned.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    const QStringList expected = words(said);
    const QStringList got = words(heard);
    if (expected.isEmpty())
        return 0;
    int found = 0;
    for (const QString& word : expected)
        found += got.contains(word) ? 1 : 0;
    return static_cast<double>(found) / static_cast<double>(expected.size());
}

// The process ids of this process's living children that run the speech worker.
inline std::vector<qint64> speechWorkerChildren()
{
    std::vector<qint64> found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, the fields after it do not.
        const QString line = QString::fromLocal8Bit(stat.readAll());
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        const QString name = line.mid(line.indexOf(QLatin1Char('(')) + 1, close - line.indexOf(QLatin1Char('(')) - 1);
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (name == QLatin1String("vqspeech") && rest.size() > 1 && rest[0] != QLatin1String("Z") && rest[1] == self)
            found.push_back(pid);
    }
    return found;
}

// A steady sine tone as 16 kHz samples.
inline std::vector<float> toneSamples(double hertz, double seconds, float amplitude = 0.3f)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / 16000.0));
    return samples;
}

// Spoken English from espeak-ng as 16 kHz samples in -1..1; empty when it cannot run.
inline std::vector<float> spokenSamples(const QString& text)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        return {};
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // espeak-ng writes a plain 44-byte header, mono 16-bit, at 22050 Hz.
    if (bytes.size() < 44)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::uint32_t rate = b[24] | (b[25] << 8) | (b[26] << 16) | (std::uint32_t(b[27]) << 24);
    std::vector<float> source;
    for (qsizetype i = 44; i + 1 < bytes.size(); i += 2)
        source.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)) / 32768.0f);
    std::vector<float> samples;
    const double step = static_cast<double>(rate) / 16000.0;
    for (double position = 0; position + 1 < static_cast<double>(source.size()); position += step) {
        const auto index = static_cast<std::size_t>(position);
        const double fraction = position - static_cast<double>(index);
        samples.push_back(static_cast<float>(source[index] * (1 - fraction) + source[index + 1] * fraction));
    }
    return samples;
}

}  // namespace speechsamples
