// A DelayClock that tests move by hand: nothing fires until advance() passes its due time.
#pragma once

#include <QMap>
#include <chrono>
#include <functional>

#include "DelayClock.h"

// Waits fire when the test advances time past them, in order of their due time.
class ManualClock final : public DelayClock {
  public:
    Ticket after(std::chrono::milliseconds delay, std::function<void()> fire) override {
        const Ticket t = ++m_next;
        m_waits.insert(t, Wait{m_now + delay, std::move(fire)});
        return t;
    }
    void cancel(Ticket ticket) override { m_waits.remove(ticket); }

    void advance(std::chrono::milliseconds by) {
        m_now += by;
        for (bool fired = true; fired;) {
            fired = false;
            for (auto it = m_waits.begin(); it != m_waits.end(); ++it) {
                if (it->due <= m_now) {
                    auto fire = std::move(it->fire);
                    m_waits.erase(it);
                    fire();
                    fired = true;
                    break;
                }
            }
        }
    }
    int pending() const { return int(m_waits.size()); }

  private:
    struct Wait {
        std::chrono::milliseconds due;
        std::function<void()> fire;
    };
    std::chrono::milliseconds m_now{0};
    Ticket m_next = 0;
    QMap<Ticket, Wait> m_waits;
};
