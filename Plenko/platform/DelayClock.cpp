/*
 * Runs each wait as its own QTimer, filed under its ticket in m_timers; firing and cancelling both
 * take the entry out, so whichever comes first ends the wait.
 */
#include "DelayClock.h"

#include <QTimer>

DelayClock& DelayClock::system() {
    static TimerClock* clock = new TimerClock();  // lives as long as the process
    return *clock;
}

TimerClock::~TimerClock() {
    qDeleteAll(m_timers);
}

DelayClock::Ticket TimerClock::after(std::chrono::milliseconds delay, std::function<void()> fire) {
    const Ticket ticket = ++m_next;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, ticket, fire = std::move(fire)] {
        // deleteLater() because this runs inside the timer's own timeout signal, where deleting
        // the sender is unsafe.
        if (QTimer* t = m_timers.take(ticket)) t->deleteLater();
        fire();
    });
    m_timers.insert(ticket, timer);
    timer->start(delay);
    return ticket;
}

void TimerClock::cancel(Ticket ticket) {
    if (QTimer* t = m_timers.take(ticket)) {
        t->stop();
        t->deleteLater();
    }
}
