/*
 * Counts running ffmpeg slots and parks the coroutines that find none free. Entering takes a slot
 * or queues the caller under the mutex; leaving hands the slot to the first waiter by posting its
 * resumption to the thread it waited on.
 */
#include "FFmpegGate.h"

#include <QMetaObject>
#include <QObject>

#include "ResumeLater.h"

namespace ResumeLater {

// A QObject belongs to the thread that creates it, so one per thread directs queued calls to that
// thread's event loop.
QObject* contextOfThisThread() {
    static thread_local QObject context;
    return &context;
}

void on(QObject* context, std::coroutine_handle<> caller) {
    QMetaObject::invokeMethod(
        context, [caller] { caller.resume(); }, Qt::QueuedConnection);
}

}  // namespace ResumeLater

FFmpegGate::Slot& FFmpegGate::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        m_gate = other.m_gate;
        other.m_gate = nullptr;
    }
    return *this;
}

void FFmpegGate::Slot::release() {
    // The pointer is cleared before leaving, so a second release does nothing.
    if (m_gate) std::exchange(m_gate, nullptr)->leave();
}

bool FFmpegGate::Entry::await_suspend(std::coroutine_handle<> caller) {
    std::lock_guard lock(m_gate->m_mutex);
    if (m_gate->m_holders < m_gate->m_slots) {
        ++m_gate->m_holders;
        return false;  // go on at once
    }
    m_gate->m_waiters.push_back(Waiter{caller, ResumeLater::contextOfThisThread()});
    return true;
}

FFmpegGate& FFmpegGate::shared() {
    static FFmpegGate gate(2);
    return gate;
}

void FFmpegGate::leave() {
    Waiter next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_holders = std::max(0, m_holders - 1);
            return;
        }
        // m_holders stays as it is here: the slot changes hands and is never counted as free.
        next = m_waiters.front();
        m_waiters.pop_front();
    }
    // The slot passes to the waiter; it resumes from its own event loop, after the holder
    // has returned.
    ResumeLater::on(next.context, next.caller);
}

int FFmpegGate::holders() const {
    std::lock_guard lock(m_mutex);
    return m_holders;
}

int FFmpegGate::waiting() const {
    std::lock_guard lock(m_mutex);
    return int(m_waiters.size());
}
