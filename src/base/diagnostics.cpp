#include "base/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace base {
namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

DiagnosticSink& sink()
{
    static DiagnosticSink instance;
    return instance;
}

}  // namespace

void logDiagnostic(const QString& line)
{
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void setDiagnosticSink(DiagnosticSink replacement)
{
    std::lock_guard lock(sinkMutex());
    sink() = std::move(replacement);
}

}  // namespace base
