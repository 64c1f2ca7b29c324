#include "evidence/relay_pending_queue.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "evidence/relay_client.h"
#include "core/local_secret.h"
#include "platform/data_protection.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <utility>

namespace evidence {
namespace {

QString invalidFrame() { return QStringLiteral("Invalid local relay queue frame"); }

base::FileSystemError fileError(const char* operation, const QFile& file)
{
    return base::FileSystemError(QString::fromLatin1(operation), file.fileName(), file.errorString());
}

}  // namespace

QString relayPendingFile(const QString& runFolder)
{
    return QDir::cleanPath(runFolder) + QStringLiteral(".relay-pending");
}

RelayPendingQueue::RelayPendingQueue(QString spillFile, Sender sender, ErrorReporter reportError,
                                     std::shared_ptr<platform::DataProtection> protection)
    : m_spillFile(std::move(spillFile))
    , m_sender(std::move(sender))
    , m_reportError(std::move(reportError))
    , m_protection(std::move(protection))
{
}

RelayPendingQueue::~RelayPendingQueue()
{
    // Whoever took the reports may be gone by now.
    m_reportError = nullptr;
    stopRetryTimer();
    closeSpillFile();
}

std::int64_t RelayPendingQueue::pendingCount() const
{
    return static_cast<std::int64_t>(m_memory.size()) + m_spilledCount + (m_inFlight ? 1 : 0);
}

void RelayPendingQueue::enqueueRelayItem(const QString& kind, base::Json payload)
{
    if (m_closed)
        return;
    try {
        RelayItem item{kind, std::move(payload)};
        if (m_spilledCount > 0 || m_memory.size() >= kMemoryCapacity)
            spill(item);
        else
            m_memory.push_back(std::move(item));
        if (!m_drainTask) {
            base::Future<void> drain = drainRelayQueue(shared_from_this());
            // A loop that ended before its first wait has already cleared its slot.
            if (!drain.isReady())
                m_drainTask = drain;
        }
    } catch (...) {
        report(kind, std::current_exception());
    }
}

void RelayPendingQueue::close()
{
    m_closed = true;
    m_memory.clear();
    stopRetryTimer();
    closeSpillFile();
}

base::Future<void> RelayPendingQueue::waitToRetry(std::chrono::milliseconds delay)
{
    base::Completer<void> wake;
    m_retryWake = wake;
    std::weak_ptr<RelayPendingQueue> weak = weak_from_this();
    m_retryTimer = base::currentLoop().startTimer(delay, [weak, wake] {
        if (const std::shared_ptr<RelayPendingQueue> queue = weak.lock()) {
            queue->m_retryTimer.reset();
            queue->m_retryWake.reset();
        }
        wake.complete();
    });
    return wake.future();
}

void RelayPendingQueue::stopRetryTimer()
{
    if (m_retryTimer && base::hasCurrentLoop())
        base::currentLoop().cancelTimer(*m_retryTimer);
    m_retryTimer.reset();
    if (std::optional<base::Completer<void>> wake = std::exchange(m_retryWake, std::nullopt))
        wake->complete();
}

void RelayPendingQueue::spill(const RelayItem& item)
{
    base::Json frame = base::Json::array();
    frame.push_back(base::toJson(item.kind));
    frame.push_back(item.payload);
    const QByteArray blob = core::protectLocalSecret(*m_protection, base::compactJsonBytes(frame));
    if (!m_spillHandle) {
        auto file = std::make_unique<QFile>(m_spillFile);
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // open() lets the umask narrow the mode; set it exactly.
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate, ownerOnly) || !file->setPermissions(ownerOnly))
            throw fileError("open", *file);
        m_spillHandle = std::move(file);
    }
    QByteArray bytes(4, '\0');
    qToLittleEndian(static_cast<quint32>(blob.size()), bytes.data());
    bytes += blob;
    if (!m_spillHandle->seek(m_writePosition))
        throw fileError("seek", *m_spillHandle);
    if (m_spillHandle->write(bytes) != bytes.size() || !m_spillHandle->flush())
        throw fileError("write", *m_spillHandle);
    m_writePosition += bytes.size();
    ++m_spilledCount;
}

RelayItem RelayPendingQueue::readSpilledFrame()
{
    if (!m_spillHandle)
        throw base::FormatError(invalidFrame());
    QFile& file = *m_spillHandle;
    if (!file.seek(m_readPosition))
        throw fileError("seek", file);
    const QByteArray lengthBytes = file.read(4);
    if (lengthBytes.size() != 4)
        throw base::FormatError(invalidFrame());
    const std::int64_t length = qFromLittleEndian<quint32>(lengthBytes.constData());
    if (length == 0 || length > m_writePosition - m_readPosition - 4)
        throw base::FormatError(invalidFrame());
    const QByteArray blob = file.read(length);
    if (blob.size() != length)
        throw fileError("read", file);
    const base::Json frame = base::parseJson(core::unprotectLocalSecret(*m_protection, blob));
    if (!frame.is_array() || frame.size() != 2 || !frame[0].is_string())
        throw base::FormatError(invalidFrame());
    RelayItem item{QString::fromStdString(frame[0].get<std::string>()), frame[1]};
    m_readPosition += length + 4;
    if (--m_spilledCount == 0)
        closeSpillFile();
    return item;
}

void RelayPendingQueue::closeSpillFile()
{
    std::unique_ptr<QFile> handle = std::move(m_spillHandle);
    m_spilledCount = 0;
    m_writePosition = 0;
    m_readPosition = 0;
    if (!handle)
        return;
    handle->close();
    const bool closed = handle->error() == QFileDevice::NoError;
    const QString closeReason = handle->errorString();
    if (!QFile::remove(m_spillFile) && QFile::exists(m_spillFile)) {
        report(QStringLiteral("queue"),
               std::make_exception_ptr(base::FileSystemError(QStringLiteral("remove"), m_spillFile,
                                                             QStringLiteral("the spill file could not be deleted"))));
    } else if (!closed) {
        report(QStringLiteral("queue"), std::make_exception_ptr(
                                            base::FileSystemError(QStringLiteral("close"), m_spillFile, closeReason)));
    }
}

void RelayPendingQueue::report(const QString& what, const std::exception_ptr& error) noexcept
{
    try {
        if (m_reportError)
            m_reportError(what, error);
    } catch (...) {
        // A broken reporter must not stop the queue.
    }
}

base::Task<void> RelayPendingQueue::drainRelayQueue(std::shared_ptr<RelayPendingQueue> queue)
{
    while (!queue->m_closed) {
        if (queue->m_memory.empty() && queue->m_spilledCount == 0)
            break;
        std::optional<RelayItem> item;
        if (!queue->m_memory.empty()) {
            item = std::move(queue->m_memory.front());
            queue->m_memory.pop_front();
        } else {
            try {
                item = queue->readSpilledFrame();
            } catch (...) {
                queue->report(QStringLiteral("queue"), std::current_exception());
                queue->closeSpillFile();
                continue;
            }
        }
        queue->m_inFlight = true;
        base::Future<void> delivering = deliver(queue, std::move(*item));
        co_await delivering;
        queue->m_inFlight = false;
    }
    queue->m_drainTask.reset();
}

base::Task<void> RelayPendingQueue::deliver(std::shared_ptr<RelayPendingQueue> queue, RelayItem item)
{
    std::chrono::milliseconds delay = kFirstRetryDelay;
    for (int localFailures = 0;;) {
        std::exception_ptr failure;
        try {
            base::Future<void> sending = queue->m_sender(item);
            co_await sending;
            queue->m_inOutage = false;
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        const RelayFailure kind = classifyRelayFailure(failure);
        if (kind == RelayFailure::Local)
            ++localFailures;
        if (kind == RelayFailure::Refused || localFailures >= kLocalAttempts) {
            base::logDiagnostic(QStringLiteral("relay: dropped a live item (%1) after %2: %3")
                                    .arg(item.kind,
                                         kind == RelayFailure::Refused ? QStringLiteral("the relay refused it")
                                                                       : QStringLiteral("it could not be sent"),
                                         base::errorMessage(failure)));
            queue->report(item.kind, failure);
            co_return;
        }
        // One report per outage: the log shows when the relay went away, not every attempt.
        if (kind == RelayFailure::Transient && !queue->m_inOutage) {
            queue->m_inOutage = true;
            queue->report(item.kind, failure);
        }
        if (queue->m_closed)
            co_return;
        base::Future<void> waiting = queue->waitToRetry(delay);
        co_await waiting;
        if (queue->m_closed)
            co_return;
        delay = std::min(delay * 2, kLongestRetryDelay);
    }
}

std::shared_ptr<RelayPendingQueue> relayPendingQueue(const QString& runFolder, RelayPendingQueue::Sender sender,
                                                     RelayPendingQueue::ErrorReporter reportError)
{
    return std::make_shared<RelayPendingQueue>(relayPendingFile(runFolder), std::move(sender), std::move(reportError),
                                               core::currentUserProtection());
}

}  // namespace evidence
