#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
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

inline bool speechFilesPresent()
{
    return QFile::exists(vadModel()) && QFile::exists(speechLibraries() + QStringLiteral("/libsherpa-onnx-c-api.so"));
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
