#include "core/atomic_file.h"

#include "base/errors.h"

#include <QFileInfo>

#include <thread>

namespace core {

QString atomicTempName(const QString& file)
{
    return platform::atomicTempName(file);
}

void createFolderChain(const QString& folder, FileAccess access)
{
    platform::createFolderChain(folder, access);
}

void syncFolder(const QString& folder)
{
    platform::syncFolder(folder);
}

void writeBytesAtomic(const QString& file, const QByteArray& bytes, FileAccess access)
{
    const QString folder = QFileInfo(file).path();
    platform::createFolderChain(folder, access);
    platform::replaceFileAtomically(file, bytes, access);
    try {
        platform::syncFolder(folder);
    } catch (const base::FileSystemError&) {
        // The content is whole on the disk either way; only the new name could
        // still be lost to a power cut, so a failure here is not the write's.
    }
}

void writeTextAtomic(const QString& file, const QString& text, FileAccess access)
{
    writeBytesAtomic(file, text.toUtf8(), access);
}

base::Future<void> writeBytesAtomicAsync(QString file, QByteArray bytes, FileAccess access)
{
    base::Completer<void> completer;
    base::Loop& loop = base::currentLoop();
    std::thread([completer, &loop, file = std::move(file), bytes = std::move(bytes), access] {
        std::exception_ptr failure;
        try {
            writeBytesAtomic(file, bytes, access);
        } catch (...) {
            failure = std::current_exception();
        }
        loop.post([completer, failure] {
            if (failure)
                completer.fail(failure);
            else
                completer.complete();
        });
    }).detach();
    return completer.future();
}

base::Future<void> writeTextAtomicAsync(QString file, QString text, FileAccess access)
{
    return writeBytesAtomicAsync(std::move(file), text.toUtf8(), access);
}

QByteArray readWholeFile(const QString& file)
{
    return platform::readWholeFile(file);
}

std::optional<QByteArray> readRegularFileAtMost(const QString& file, qint64 limit)
{
    return platform::readRegularFileAtMost(file, limit);
}

base::Future<std::optional<QByteArray>> readRegularFileAtMostAsync(QString file, qint64 limit)
{
    base::Completer<std::optional<QByteArray>> completer;
    base::Loop& loop = base::currentLoop();
    std::thread([completer, &loop, file = std::move(file), limit] {
        std::exception_ptr failure;
        std::optional<QByteArray> bytes;
        try {
            bytes = readRegularFileAtMost(file, limit);
        } catch (...) {
            failure = std::current_exception();
        }
        loop.post([completer, failure, bytes = std::move(bytes)] {
            if (failure)
                completer.fail(failure);
            else
                completer.complete(bytes);
        });
    }).detach();
    return completer.future();
}

QString readTextFile(const QString& file)
{
    return QString::fromUtf8(readWholeFile(file));
}

}  // namespace core
