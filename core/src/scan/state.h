// Process-wide scan state: the running and cancel flags, and the
// progress record that "progress" reports. Everything here lives for the whole process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace scan {

// True while a scan thread exists; set by cv_scan_start, cleared by the scan as its last change.
extern std::atomic<bool> RUNNING;
// Set by cv_scan_cancel, cleared by mark_started; polled by every stage of a scan.
extern std::atomic<bool> CANCEL;

// After a scan has reported its end, its thread still gives the write-ahead log's space
// back on its connection. begin_upkeep and end_upkeep bracket that work (end_upkeep closes
// the connection, lets go of the scan lock and clears RUNNING); stop_upkeep, called by a new start,
// interrupts it and waits until the old thread has let go.
void begin_upkeep(sqlite3* c);
void end_upkeep(db::Conn& conn);
void stop_upkeep();

struct Progress {
    std::string state = "idle";  // idle, running, done, cancelled, error
    std::string phase;           // walking, finishing, last-used, hashing
    std::string root;
    uint64_t files = 0, dirs = 0, bytes = 0, errors = 0;
    uint64_t hashed = 0, to_hash = 0;
    std::string current;
    double started = 0, elapsed = 0;
    // The failure text when state is "error"; on "done", the disks of roots that are not
    // connected ("NAME isn't connected"), the other roots being scanned.
    std::string message;
    std::vector<std::string> away;  // the names of those disks, sorted
};

// The progress record and its mutex. Hot loops only try the lock (try_lock) and skip
// their sample when it is held; everyone else takes it briefly.
std::mutex& progress_mutex();
Progress& progress_unlocked();  // caller holds progress_mutex()

nlohmann::json progress_json(const Progress& p);
// Copies and serialises the record under the mutex.
nlohmann::json progress_snapshot();

// Resets the record for a new scan (state running, phase walking) and clears CANCEL.
void mark_started();
// Sets the phase and refreshes "elapsed" under the mutex.
void set_phase(const std::string& name);

}  // namespace scan
