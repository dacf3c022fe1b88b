// The Stop button's message to a worker: the job's Stop action sets the flag on the GUI thread
// and the worker (the Trash loop between two moves, a shrink engine's tasks on other threads)
// reads it. Shared by reference between the two; once set it stays set, so a run that needs a
// fresh flag makes a new one.
#pragma once

#include <QMutex>
#include <QMutexLocker>

class StopFlag final {
  public:
    void set() {
        QMutexLocker locker(&m_lock);
        m_value = true;
    }

    bool value() const {
        QMutexLocker locker(&m_lock);
        return m_value;
    }

  private:
    mutable QMutex m_lock;
    bool m_value = false;  // guarded by m_lock
};
