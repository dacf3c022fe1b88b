#include "scan/state.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "db/paths.h"
#include "scan/run.h"

namespace scan {

std::atomic<bool> RUNNING{false};
std::atomic<bool> CANCEL{false};

namespace {

std::mutex UPKEEP_MUTEX;
sqlite3* UPKEEP_CONN = nullptr;      // UPKEEP_MUTEX
std::atomic<bool> UPKEEPING{false};  // from the end's report until RUNNING is cleared

}  // namespace

void begin_upkeep(sqlite3* c) {
    std::lock_guard lock(UPKEEP_MUTEX);
    UPKEEP_CONN = c;
    UPKEEPING.store(true);
}

void end_upkeep(db::Conn& conn) {
    {
        std::lock_guard lock(UPKEEP_MUTEX);
        UPKEEP_CONN = nullptr;
    }
    // The connection closes while the scan lock keeps recoveries out: closing folds the log
    // into the file and removes it by name, which must still be this file's. The lock is let go
    // before RUNNING is cleared, so that the next start in this process finds it free.
    conn.reset();
    release_index_lock();
    RUNNING.store(false);
    UPKEEPING.store(false);
}

void stop_upkeep() {
    while (UPKEEPING.load()) {
        {
            std::lock_guard lock(UPKEEP_MUTEX);
            if (UPKEEP_CONN) sqlite3_interrupt(UPKEEP_CONN);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::mutex& progress_mutex() {
    static std::mutex m;
    return m;
}

Progress& progress_unlocked() {
    static Progress p;
    return p;
}

nlohmann::json progress_json(const Progress& p) {
    return nlohmann::json{{"state", p.state},     {"phase", p.phase},     {"root", p.root},
                          {"files", p.files},     {"dirs", p.dirs},       {"bytes", p.bytes},
                          {"errors", p.errors},   {"hashed", p.hashed},   {"to_hash", p.to_hash},
                          {"current", p.current}, {"started", p.started}, {"elapsed", p.elapsed},
                          {"message", p.message}, {"away", p.away}};
}

nlohmann::json progress_snapshot() {
    std::lock_guard lock(progress_mutex());
    return progress_json(progress_unlocked());
}

void mark_started() {
    CANCEL.store(false, std::memory_order_relaxed);
    std::lock_guard lock(progress_mutex());
    Progress p;
    p.state = "running";
    p.phase = "walking";
    p.started = db::now();
    progress_unlocked() = std::move(p);
}

void set_phase(const std::string& name) {
    std::lock_guard lock(progress_mutex());
    auto& p = progress_unlocked();
    p.phase = name;
    p.elapsed = db::now() - p.started;
}

}  // namespace scan
