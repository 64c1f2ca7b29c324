#include "support/manual_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace testsupport {

ManualLoop::ManualLoop()
    : m_now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1))
    , m_wallStart(std::chrono::system_clock::now())
    , m_wallOrigin(m_now)
{
    m_previous = base::setCurrentLoop(this);
}

ManualLoop::~ManualLoop()
{
    base::setCurrentLoop(m_previous);
}

void ManualLoop::post(base::Work work)
{
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(work));
    }
    m_wake.notify_all();
    if (auto* app = QCoreApplication::instance()) {
        if (auto* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
            dispatcher->wakeUp();
    }
}

base::TimerId ManualLoop::startTimer(std::chrono::milliseconds delay, base::Work fire)
{
    std::lock_guard lock(m_mutex);
    const base::TimerId id = m_nextTimer++;
    m_timers.emplace(id, Timer{m_now + std::max(delay, std::chrono::milliseconds(0)), std::move(fire)});
    return id;
}

void ManualLoop::cancelTimer(base::TimerId id)
{
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

base::MonotonicTime ManualLoop::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

base::WallTime ManualLoop::wallNow() const
{
    std::lock_guard lock(m_mutex);
    return m_wallStart + std::chrono::duration_cast<base::WallTime::duration>(m_now - m_wallOrigin);
}

void ManualLoop::setWallTime(base::WallTime time)
{
    std::lock_guard lock(m_mutex);
    m_wallStart = time;
    m_wallOrigin = m_now;
}

std::size_t ManualLoop::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

std::optional<std::chrono::milliseconds> ManualLoop::timeToNextTimer() const
{
    std::lock_guard lock(m_mutex);
    std::optional<base::MonotonicTime> next;
    for (const auto& [id, timer] : m_timers) {
        if (!next || timer.due < *next)
            next = timer.due;
    }
    if (!next)
        return std::nullopt;
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(*next - m_now));
}

bool ManualLoop::runOnePosted()
{
    base::Work work;
    {
        std::lock_guard lock(m_mutex);
        if (m_posted.empty())
            return false;
        work = std::move(m_posted.front());
        m_posted.pop_front();
    }
    work();
    return true;
}

int ManualLoop::runUntilIdle()
{
    int steps = 0;
    for (;;) {
        bool ran = false;
        if (QCoreApplication::instance()) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        while (runOnePosted()) {
            ++steps;
            ran = true;
        }
        if (!ran) {
            std::lock_guard lock(m_mutex);
            if (m_posted.empty())
                return steps;
        }
    }
}

bool ManualLoop::fireNextDueTimer()
{
    base::Work fire;
    {
        std::lock_guard lock(m_mutex);
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.due <= m_now && (next == m_timers.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_timers.end())
            return false;
        fire = std::move(next->second.fire);
        m_timers.erase(next);
    }
    fire();
    return true;
}

void ManualLoop::advance(std::chrono::milliseconds duration)
{
    runUntilIdle();
    const base::MonotonicTime target = now() + duration;
    for (;;) {
        base::MonotonicTime nextDue = target;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [id, timer] : m_timers)
                nextDue = std::min(nextDue, timer.due);
            m_now = std::max(m_now, std::min(nextDue, target));
        }
        bool fired = false;
        while (fireNextDueTimer()) {
            fired = true;
            runUntilIdle();
        }
        if (!fired && now() >= target)
            break;
    }
    runUntilIdle();
}

bool ManualLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit)
{
    return pumpUntil(done, realLimit, false);
}

bool ManualLoop::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit,
                           bool jumpTimers)
{
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        runUntilIdle();
        while (fireNextDueTimer())
            runUntilIdle();
        if (done())
            return true;
        if (jumpTimers) {
            base::MonotonicTime nextDue{};
            bool any = false;
            {
                std::lock_guard lock(m_mutex);
                for (const auto& [id, timer] : m_timers) {
                    if (!any || timer.due < nextDue)
                        nextDue = timer.due;
                    any = true;
                }
                if (any)
                    m_now = std::max(m_now, nextDue);
            }
            if (any)
                continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // Nothing to run now: sleep until a real event comes (a socket, a
        // process, work posted from a thread, which wakes the dispatcher) or
        // 20 ms pass (less when the limit is nearer), then look again.
        // QCoreApplication::processEvents(flags, ms) ignores WaitForMoreEvents
        // and would spin; the dispatcher itself blocks, and a timer bounds it.
        const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                                     std::chrono::milliseconds(1), std::chrono::milliseconds(20));
        QAbstractEventDispatcher* dispatcher =
            QCoreApplication::instance() ? QAbstractEventDispatcher::instance() : nullptr;
        if (dispatcher) {
            QTimer bound;
            bound.setSingleShot(true);
            bound.setTimerType(Qt::PreciseTimer);
            bound.start(wait);
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } else {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, wait, [this] { return !m_posted.empty(); });
        }
    }
}

}  // namespace testsupport
