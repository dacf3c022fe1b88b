#include "scan/state.h"

#include <cstdio>
#include <cstdlib>

#include "db/paths.h"

namespace scan {

std::atomic<bool> RUNNING{false};
std::atomic<bool> CANCEL{false};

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
                          {"message", p.message}};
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
