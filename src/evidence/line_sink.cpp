#include "evidence/line_sink.h"

#include "base/errors.h"
#include "evidence/background.h"
#include "platform/append_only_file.h"

#include <optional>

namespace evidence {
namespace {

class FileLineSink final : public LineSink {
public:
    FileLineSink(std::shared_ptr<platform::AppendOnlyFile> file, QString path)
        : m_file(std::move(file))
        , m_path(std::move(path))
        , m_size(m_file->size())
    {
    }

    base::Future<void> appendLine(std::string line) override
    {
        try {
            writeLine(line);
            return base::Future<void>::ready();
        } catch (...) {
            return base::Future<void>::failed(std::current_exception());
        }
    }

    base::Future<void> sync() override
    {
        return runInBackground([file = m_file] { file->dataSync(); });
    }

    base::Future<void> close() override
    {
        m_closed = true;
        return runInBackground([file = m_file] {
            file->dataSync();
            file->close();
        });
    }

private:
    void writeLine(std::string& line)
    {
        if (m_closed)
            throw base::StateError(QStringLiteral("日志已关闭：") + m_path);
        // A torn line from an earlier failure goes first; writing after it would
        // glue this record to half of another.
        if (m_tornAt) {
            m_file->truncate(*m_tornAt);
            m_tornAt.reset();
        }
        line += '\n';
        std::size_t written = 0;
        try {
            while (written < line.size()) {
                const std::size_t count = m_file->writeSome({line.data() + written, line.size() - written});
                if (count == 0)
                    throw base::FileSystemError(QStringLiteral("write"), m_path, QStringLiteral("no bytes written"));
                written += count;
            }
        } catch (...) {
            if (written > 0) {
                m_tornAt = m_size;
                try {
                    m_file->truncate(m_size);
                    m_tornAt.reset();
                } catch (const std::exception&) {
                    // Retried before the next line, which fails while it cannot.
                }
            }
            throw;
        }
        m_size += line.size();
    }

    std::shared_ptr<platform::AppendOnlyFile> m_file;
    QString m_path;
    std::uint64_t m_size = 0;            // the end of the last whole line
    std::optional<std::uint64_t> m_tornAt;
    bool m_closed = false;
};

}  // namespace

std::unique_ptr<LineSink> openEventLog(const QString& path)
{
    return makeFileLineSink(platform::openAppendOnlyFile(path), path);
}

std::unique_ptr<LineSink> makeFileLineSink(std::unique_ptr<platform::AppendOnlyFile> file, const QString& path)
{
    return std::make_unique<FileLineSink>(std::move(file), path);
}

}  // namespace evidence
