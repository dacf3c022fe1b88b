// The Stop button's message to a worker: the job's Stop action sets the flag on the GUI thread
// and the worker (the Trash loop between two moves, a shrink engine's tasks on other threads)
// reads it. Shared by reference between the two; once set it stays set, so a run that needs a
// fresh flag makes a new one.
//
// A run of several jobs gives each job a flag of its own within the run's (within()): it reads
// as set once either is set, and it carries back how far the job's worker has come, for the
// run to show while a long encode works.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <memory>
#include <optional>

class StopFlag final {
  public:
    StopFlag() = default;

    // A job's flag within `run`'s.
    static std::shared_ptr<StopFlag> within(std::shared_ptr<const StopFlag> run) {
        auto flag = std::make_shared<StopFlag>();
        flag->m_run = std::move(run);
        return flag;
    }

    void set() {
        QMutexLocker locker(&m_lock);
        m_value = true;
    }

    bool value() const {
        {
            QMutexLocker locker(&m_lock);
            if (m_value) return true;
        }
        return m_run && m_run->value();
    }

    // The worker's share of its work done, from 0 to 1 (clamped); any thread.
    void setProgress(double fraction) {
        QMutexLocker locker(&m_lock);
        m_progress = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    }

    // None until the worker reported.
    std::optional<double> progress() const {
        QMutexLocker locker(&m_lock);
        return m_progress;
    }

  private:
    mutable QMutex m_lock;
    bool m_value = false;                   // guarded by m_lock
    std::optional<double> m_progress;       // guarded by m_lock
    std::shared_ptr<const StopFlag> m_run;  // fixed at creation
};
