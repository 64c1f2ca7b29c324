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

    std::vector<base::Future<void>> appendLines(std::vector<std::string>& lines) override
    {
        std::vector<base::Future<void>> results;
        results.reserve(lines.size());
        std::size_t next = 0;
        if (!m_closed && !m_tornAt && lines.size() > 1) {
            // One write for all of them; where that fails, the lines it carried whole are
            // written, the one it tore fails as its own write would have (and is cut back), and
            // the rest go one by one.
            std::string joined;
            std::size_t total = 0;
            for (const std::string& line : lines)
                total += line.size() + 1;
            joined.reserve(total);
            for (const std::string& line : lines) {
                joined += line;
                joined += '\n';
            }
            std::size_t written = 0;
            std::exception_ptr failure;
            try {
                writeAll(joined, written);
            } catch (...) {
                failure = std::current_exception();
            }
            for (; next < lines.size() && written >= lines[next].size() + 1; ++next) {
                written -= lines[next].size() + 1;
                m_size += lines[next].size() + 1;
                results.push_back(base::Future<void>::ready());
            }
            if (failure) {
                if (written > 0)
                    cutBack();
                results.push_back(base::Future<void>::failed(failure));
                ++next;
            }
        }
        for (; next < lines.size(); ++next)
            results.push_back(appendLine(std::move(lines[next])));
        return results;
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
            writeAll(line, written);
        } catch (...) {
            if (written > 0)
                cutBack();
            throw;
        }
        m_size += line.size();
    }

    // Writes all of `bytes`; `written` counts what went out, also when a write fails.
    void writeAll(const std::string& bytes, std::size_t& written)
    {
        while (written < bytes.size()) {
            const std::size_t count = m_file->writeSome({bytes.data() + written, bytes.size() - written});
            if (count == 0)
                throw base::FileSystemError(QStringLiteral("write"), m_path, QStringLiteral("no bytes written"));
            written += count;
        }
    }

    // Cuts a torn line off after the last whole one.
    void cutBack()
    {
        m_tornAt = m_size;
        try {
            m_file->truncate(m_size);
            m_tornAt.reset();
        } catch (const std::exception&) {
            // Retried before the next line, which fails while it cannot.
        }
    }

    std::shared_ptr<platform::AppendOnlyFile> m_file;
    QString m_path;
    std::uint64_t m_size = 0;            // the end of the last whole line
    std::optional<std::uint64_t> m_tornAt;
    bool m_closed = false;
};

}  // namespace

std::vector<base::Future<void>> LineSink::appendLines(std::vector<std::string>& lines)
{
    std::vector<base::Future<void>> results;
    results.reserve(lines.size());
    for (std::string& line : lines) {
        results.push_back(appendLine(std::move(line)));
        if (!results.back().isReady())
            break;
    }
    return results;
}

std::unique_ptr<LineSink> openEventLog(const QString& path)
{
    return makeFileLineSink(platform::openAppendOnlyFile(path), path);
}

std::unique_ptr<LineSink> makeFileLineSink(std::unique_ptr<platform::AppendOnlyFile> file, const QString& path)
{
    return std::make_unique<FileLineSink>(std::move(file), path);
}

}  // namespace evidence
