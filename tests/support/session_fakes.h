#pragma once

// Scripted stand-ins for what a running session talks to: its session log and
// the relay's delivery queue and client. Header-only, because they implement
// interfaces of libraries that vq_test_support does not link.

#include "base/errors.h"
#include "base/future.h"
#include "base/json.h"
#include "core/relay_interfaces.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

// A session log that records each appended info event and fails on demand.
class FakeSessionLog {
public:
    struct Append {
        QString kind;
        base::Json data;
    };

    // The next `count` appends fail with a state error after being recorded as attempts.
    void failNext(int count = 1) { m_failuresLeft = count; }
    // Appends complete only when release() is called.
    void holdAppends(bool hold) { m_hold = hold; }
    void release()
    {
        std::vector<base::Completer<void>> held = std::move(m_held);
        m_held.clear();
        for (const auto& completer : held)
            completer.complete();
    }

    base::Future<void> append(const QString& kind, const base::Json& data)
    {
        ++m_attempts;
        if (m_failuresLeft > 0) {
            --m_failuresLeft;
            return base::Future<void>::failed(
                std::make_exception_ptr(base::StateError(QStringLiteral("证据已封存，不再记录"))));
        }
        m_appends.push_back({kind, data});
        if (!m_hold)
            return base::Future<void>::ready();
        base::Completer<void> completer;
        m_held.push_back(completer);
        return completer.future();
    }

    // Binds the log as the session's append hook.
    auto hook()
    {
        return [this](const QString& kind, const base::Json& data) { return append(kind, data); };
    }

    const std::vector<Append>& appends() const { return m_appends; }
    std::vector<QString> kinds() const
    {
        std::vector<QString> kinds;
        for (const Append& a : m_appends)
            kinds.push_back(a.kind);
        return kinds;
    }
    int attempts() const { return m_attempts; }

private:
    std::vector<Append> m_appends;
    std::vector<base::Completer<void>> m_held;
    int m_failuresLeft = 0;
    int m_attempts = 0;
    bool m_hold = false;
};

// The relay's delivery queue: no delivery, or one that is held until the test
// (or a forced close of the client) finishes or fails it.
class FakeRelayQueue final : public core::RelayDeliveryQueue {
public:
    // Starts a delivery that runs until finishDelivery() or failDelivery().
    void holdDelivery() { m_delivery.emplace(); }
    void finishDelivery()
    {
        if (m_delivery && !m_delivery->isCompleted())
            m_delivery->complete();
    }
    void failDelivery(const QString& message)
    {
        if (m_delivery && !m_delivery->isCompleted())
            m_delivery->fail(base::Error(message));
    }
    bool isDelivering() const { return m_delivery && !m_delivery->isCompleted(); }

    std::optional<base::Future<void>> draining() const override
    {
        if (!m_delivery)
            return std::nullopt;
        return m_delivery->future();
    }
    void stopRelayQueue() noexcept override
    {
        ++m_stops;
        if (m_calls)
            m_calls->push_back(QStringLiteral("stopRelayQueue"));
    }

    int stops() const { return m_stops; }
    // Where stopRelayQueue() is logged beside the client's close, to check their order.
    void recordCallsIn(std::vector<QString>* calls) { m_calls = calls; }

private:
    std::optional<base::Completer<void>> m_delivery;
    std::vector<QString>* m_calls = nullptr;
    int m_stops = 0;
};

// The relay client: records its close, which ends a held delivery of `queue`
// as aborting its request in flight would.
class FakeRelayClient final : public core::RelayConnection {
public:
    explicit FakeRelayClient(std::shared_ptr<FakeRelayQueue> queue = nullptr, std::vector<QString>* calls = nullptr)
        : m_queue(std::move(queue))
        , m_calls(calls)
    {
    }

    void closeRelayClient() noexcept override
    {
        ++m_closes;
        if (m_calls)
            m_calls->push_back(QStringLiteral("closeRelayClient"));
        if (m_queue)
            m_queue->finishDelivery();
    }
    int closes() const { return m_closes; }

private:
    std::shared_ptr<FakeRelayQueue> m_queue;
    std::vector<QString>* m_calls;
    int m_closes = 0;
};

// A secure random source that gives scripted bytes, or fails.
class ScriptedRandomSource {
public:
    explicit ScriptedRandomSource(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    static ScriptedRandomSource failing() { return ScriptedRandomSource(std::nullopt); }

    QByteArray operator()(qsizetype count)
    {
        if (!m_bytes || m_bytes->size() < m_taken + count)
            throw base::Error(QStringLiteral("the secure random source failed"));
        const QByteArray bytes = m_bytes->mid(m_taken, count);
        m_taken += count;
        return bytes;
    }

private:
    explicit ScriptedRandomSource(std::optional<QByteArray> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    std::optional<QByteArray> m_bytes;
    qsizetype m_taken = 0;
};

}  // namespace testsupport
