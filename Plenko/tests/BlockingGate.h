// Holds back the work handed to the blocking pool (Blocking::run) while it lives: the pool runs
// one item at a time, and that one waits until release(). A test that needs work still to be
// running when a call returns holds it with a gate, since work that ends before it is awaited
// resumes its caller at once.
#pragma once

#include <QSemaphore>

#include "Blocking.h"

namespace TestEnv {

class BlockingGate {
  public:
    BlockingGate() : m_width(Blocking::queue().maxThreadCount()) {
        Blocking::queue().setMaxThreadCount(1);
        Blocking::queue().start([this] {
            m_started.release();
            m_open.acquire();
        });
        m_started.acquire();
    }
    ~BlockingGate() {
        release();
        Blocking::queue().setMaxThreadCount(m_width);
    }
    BlockingGate(const BlockingGate&) = delete;
    BlockingGate& operator=(const BlockingGate&) = delete;

    // Lets the held work run.
    void release() {
        if (m_released) return;
        m_released = true;
        m_open.release();
    }

  private:
    int m_width;
    bool m_released = false;
    QSemaphore m_started;
    QSemaphore m_open;
};

}  // namespace TestEnv
