#include "core/legal_notices.h"

#include "base/diagnostics.h"
#include "core/data_folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <optional>

namespace core {
namespace {

QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

NoticeCoverage notice(const char* name, const char* file, const char* linked, const char* shipped)
{
    return NoticeCoverage{QString::fromUtf8(name), QString::fromLatin1(file), words(linked), words(shipped)};
}

std::vector<LegalNoticeSource>& sources()
{
    static std::vector<LegalNoticeSource> registered;
    return registered;
}

bool g_builtInRegistered = false;

// Loaded texts by asset path; a failed load is retried at the next listing.
QHash<QString, QString>& loadedTexts()
{
    static QHash<QString, QString> texts;
    return texts;
}

std::optional<QString> loadNotice(const QString& file)
{
    const QString path = QStringLiteral(":/assets/licenses/") + file;
    if (auto found = loadedTexts().find(path); found != loadedTexts().end())
        return *found;
    QFile notice(path);
    if (!notice.open(QIODevice::ReadOnly)) {
        base::logDiagnostic(QStringLiteral("license %1: %2").arg(file, notice.errorString()));
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(notice.readAll());
    loadedTexts().insert(path, text);
    return text;
}

// Whether a file below `folder` matches one of the patterns, whose "*" stays
// within one folder of the path.
bool shipsAny(const QString& folder, const QStringList& patterns)
{
    std::vector<QRegularExpression> expressions;
    for (const QString& pattern : patterns)
        expressions.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern));
    const QDir root(folder);
    QDirIterator files(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString relative = root.relativeFilePath(files.next());
        for (const QRegularExpression& expression : expressions) {
            if (expression.match(relative).hasMatch())
                return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<NoticeCoverage>& builtInNoticeCoverage()
{
    // The test framework is not shipped; the C and C++ runtime of the system is
    // not a component of the program.
    static const std::vector<NoticeCoverage> coverage = {
        notice("Qt 6 (The Qt Company; LGPL-3.0)", "Qt6-LICENSE.txt", "libQt6*.so*", ""),
        notice("OpenSSL 3 (The OpenSSL Project; Apache-2.0)", "OpenSSL-LICENSE.txt", "libcrypto.so* libssl.so*", ""),
        notice("zlib (Jean-loup Gailly and Mark Adler)", "zlib-LICENSE.txt", "libz.so*", ""),
        notice("JSON for Modern C++ (Niels Lohmann; MIT)", "nlohmann-json-LICENSE.txt", "", ""),
        notice("libjpeg-turbo (BSD-style, IJG and zlib licences)", "libjpeg-turbo-LICENSE.txt",
               "libturbojpeg.so* libjpeg.so*", ""),
        notice("X Window System client libraries (X.Org; MIT)", "X11-LICENSE.txt",
               "libX11.so* libX11-xcb.so* libxcb.so* libXext.so* libXRes.so* libXfixes.so* libXss.so* libXinerama.so* "
               "libXrandr.so* libXi.so*",
               ""),
        notice("PulseAudio client library (LGPL-2.1)", "PulseAudio-LICENSE.txt", "libpulse.so* libpulse-simple.so*", ""),
        notice("GLib and GIO (LGPL-2.1)", "GLib-LICENSE.txt", "libglib-2.0.so* libgio-2.0.so* libgobject-2.0.so*", ""),
        notice("sherpa-onnx speech toolkit (Next-gen Kaldi; Apache-2.0)", "sherpa-onnx-LICENSE.txt", "",
               "runtime/speech/libsherpa-onnx-c-api.so*"),
        notice("ONNX Runtime (Microsoft; MIT)", "onnxruntime-LICENSE.txt", "", "runtime/speech/libonnxruntime.so*"),
        notice("Silero VAD voice model (Silero Team; MIT)", "silero-vad-LICENSE.txt", "", "speech/vad-silero-v5/*"),
        notice("Moonshine speech recognition model (Useful Sensors; MIT)", "moonshine-LICENSE.txt", "",
               "speech/moonshine-tiny-en/*.onnx"),
        notice("Llama 2 tokenizer vocabulary (Meta; Llama 2 Community License)", "llama2-vocabulary-NOTICE.txt", "",
               "speech/moonshine-tiny-en/tokens.txt"),
        notice("llama.cpp model server (The ggml authors; MIT)", "llama.cpp-LICENSE.txt", "",
               "runtime/llama-server runtime/*/llama-server runtime/*libllama*.so* runtime/*libggml*.so* "
               "runtime/*libmtmd*.so*"),
    };
    return coverage;
}

void addLegalNoticeSource(LegalNoticeSource source)
{
    sources().push_back(std::move(source));
}

void forEachLegalNotice(const std::function<bool(const LegalNotice&)>& consumer)
{
    bool listening = true;
    const auto forward = [&](const LegalNotice& notice) {
        listening = consumer(notice);
        return listening;
    };
    // A copy: a consumer may register more sources.
    const std::vector<LegalNoticeSource> current = sources();
    for (const LegalNoticeSource& source : current) {
        source(forward);
        if (!listening)
            return;
    }
}

std::vector<LegalNotice> allLegalNotices()
{
    std::vector<LegalNotice> notices;
    forEachLegalNotice([&](const LegalNotice& notice) {
        notices.push_back(notice);
        return true;
    });
    return notices;
}

void registerLegalNotices(const QString& dataFolder)
{
    if (g_builtInRegistered)
        return;
    g_builtInRegistered = true;
    addLegalNoticeSource([dataFolder](const std::function<bool(const LegalNotice&)>& consumer) {
        for (const NoticeCoverage& entry : builtInNoticeCoverage()) {
            const bool linkedOrBuiltIn = !entry.linkedLibraries.isEmpty() || entry.shippedFiles.isEmpty();
            if (!linkedOrBuiltIn && !shipsAny(dataFolder, entry.shippedFiles))
                continue;
            const std::optional<QString> text = loadNotice(entry.file);
            if (!text)
                continue;
            if (!consumer(LegalNotice{entry.packageName, *text}))
                return;
        }
    });
}

void registerLegalNotices()
{
    registerLegalNotices(QDir(programFolder()).filePath(QStringLiteral("data")));
}

void resetLegalNotices()
{
    sources().clear();
    loadedTexts().clear();
    g_builtInRegistered = false;
}

}  // namespace core
