// One-shot waits on a monotonic clock. Timed behaviour (the toast's dismissal, the Browse
// page's debounce) waits through this interface, so tests can move time by hand instead of
// sleeping.
#pragma once

#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>

class QTimer;

class DelayClock {
  public:
    using Ticket = quint64;

    virtual ~DelayClock() = default;

    // Calls `fire` once, on the GUI thread, when `delay` has passed; the ticket cancels it.
    virtual Ticket after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Drops a wait that has not fired; unknown or fired tickets are ignored.
    virtual void cancel(Ticket ticket) = 0;

    // The application's clock: precise single-shot timers of the event loop.
    static DelayClock& system();
};

// DelayClock over QTimer. GUI thread only.
class TimerClock final : public QObject, public DelayClock {
  public:
    explicit TimerClock(QObject* parent = nullptr) : QObject(parent) {}
    ~TimerClock() override;

    Ticket after(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel(Ticket ticket) override;

  private:
    Ticket m_next = 0;
    QHash<Ticket, QTimer*> m_timers;
};
