#pragma once

#include "base/future.h"
#include "channel/method_channel.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace host {

// Answers method calls whose work takes long: the UI thread queues each request, one
// worker thread serves them in order, and each result is answered on the UI thread. The
// worker holds the lock only to take a request or hand in a result, so a slow request
// never blocks the UI thread. Destroying the worker waits for the request in progress;
// calls still waiting then stay unanswered.
template <typename Payload, typename Result>
class DeferredReplyWorker {
public:
    using Compute = std::function<Result(const Payload&)>;
    // Runs on the worker thread before the first request; what it returns serves every
    // request and is destroyed on that thread at the end (a per-thread resource lives in it).
    using MakeCompute = std::function<Compute()>;
    using MakeReply = std::function<channel::MethodResult(Result)>;

    DeferredReplyWorker(MakeCompute makeCompute, MakeReply makeReply)
        : m_makeReply(std::move(makeReply))
        , m_thread([this, makeCompute = std::move(makeCompute)] { run(makeCompute); })
    {
    }

    ~DeferredReplyWorker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    DeferredReplyWorker(const DeferredReplyWorker&) = delete;
    DeferredReplyWorker& operator=(const DeferredReplyWorker&) = delete;

    // UI thread. The reply comes once the worker has computed the result.
    base::Future<channel::MethodResult> submit(Payload payload)
    {
        base::Completer<channel::MethodResult> reply;
        {
            const std::lock_guard lock(m_mutex);
            const std::uint64_t id = ++m_counter;
            m_pending.emplace(id, reply);
            m_requests.emplace_back(id, std::move(payload));
        }
        m_wake.notify_all();
        return reply.future();
    }

private:
    void run(const MakeCompute& makeCompute)
    {
        Compute compute = makeCompute();
        for (;;) {
            std::pair<std::uint64_t, Payload> request;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_requests.empty(); });
                if (m_stop)
                    return;
                request = std::move(m_requests.front());
                m_requests.pop_front();
            }
            Result result = compute(request.second);
            {
                const std::lock_guard lock(m_mutex);
                m_results.emplace_back(request.first, std::move(result));
            }
            QMetaObject::invokeMethod(&m_context, [this] { deliver(); }, Qt::QueuedConnection);
        }
    }

    // UI thread.
    void deliver()
    {
        std::vector<std::pair<base::Completer<channel::MethodResult>, Result>> answers;
        {
            const std::lock_guard lock(m_mutex);
            for (auto& [id, result] : m_results) {
                const auto pending = m_pending.find(id);
                if (pending == m_pending.end())
                    continue;
                answers.emplace_back(std::move(pending->second), std::move(result));
                m_pending.erase(pending);
            }
            m_results.clear();
        }
        for (auto& [reply, result] : answers)
            reply.complete(m_makeReply(std::move(result)));
    }

    QObject m_context;  // on the UI thread: deliveries are posted to it
    MakeReply m_makeReply;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::uint64_t m_counter = 0;
    std::map<std::uint64_t, base::Completer<channel::MethodResult>> m_pending;
    std::deque<std::pair<std::uint64_t, Payload>> m_requests;
    std::vector<std::pair<std::uint64_t, Result>> m_results;
    std::thread m_thread;  // last: it starts once everything above exists
};

}  // namespace host
