#include "base/loop.h"

#include "base/errors.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <unordered_map>

namespace base {
namespace {

std::atomic<Loop*> g_currentLoop{nullptr};

}  // namespace

Loop& currentLoop()
{
    Loop* loop = g_currentLoop.load(std::memory_order_acquire);
    if (!loop)
        throw StateError(QStringLiteral("no event loop is running"));
    return *loop;
}

bool hasCurrentLoop()
{
    return g_currentLoop.load(std::memory_order_acquire) != nullptr;
}

Loop* setCurrentLoop(Loop* loop)
{
    return g_currentLoop.exchange(loop, std::memory_order_acq_rel);
}

struct QtLoop::Impl {
    QObject context;
    TimerId nextId = 1;
    std::unordered_map<TimerId, QTimer*> timers;
};

QtLoop::QtLoop()
    : m_impl(new Impl)
{
}

QtLoop::~QtLoop()
{
    for (auto& [id, timer] : m_impl->timers)
        delete timer;
    delete m_impl;
}

void QtLoop::post(Work work)
{
    QMetaObject::invokeMethod(&m_impl->context, std::move(work), Qt::QueuedConnection);
}

TimerId QtLoop::startTimer(std::chrono::milliseconds delay, Work fire)
{
    const TimerId id = m_impl->nextId++;
    auto* timer = new QTimer(&m_impl->context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &m_impl->context, [this, id, fire = std::move(fire)] {
        auto found = m_impl->timers.find(id);
        if (found == m_impl->timers.end())
            return;
        found->second->deleteLater();
        m_impl->timers.erase(found);
        fire();
    });
    m_impl->timers.emplace(id, timer);
    timer->start(std::max<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0)));
    return id;
}

void QtLoop::cancelTimer(TimerId id)
{
    auto found = m_impl->timers.find(id);
    if (found == m_impl->timers.end())
        return;
    found->second->stop();
    found->second->deleteLater();
    m_impl->timers.erase(found);
}

MonotonicTime QtLoop::now() const
{
    return std::chrono::steady_clock::now();
}

WallTime QtLoop::wallNow() const
{
    return std::chrono::system_clock::now();
}

}  // namespace base
