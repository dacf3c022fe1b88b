// Starting and cancelling scans from the C interface.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "corvane.h"
#include "db/index_file.h"
#include "db/paths.h"
#include "ffi/slots.h"
#include "scan/opts.h"
#include "scan/run.h"
#include "scan/state.h"

namespace {

struct ScanJob {
    std::string path;
    scan::Opts opts;
};

void* scan_thread(void* arg) {
    std::unique_ptr<ScanJob> job(static_cast<ScanJob*>(arg));
    scan::run(std::move(job->path), std::move(job->opts));
    return nullptr;
}

}  // namespace

extern "C" {

int32_t cv_scan_start(const char* options_json) {
    std::optional<std::string> path;
    scan::Opts opts;
    try {
        path = ffi::db_path();
        if (!path) return -1;
        opts = scan::Opts::parse(options_json);
    } catch (...) {
        return -1;
    }
    scan::stop_upkeep();
    if (scan::RUNNING.exchange(true)) return 1;
    // An index that is not read gets no scan lock beside its name: the scan ends at once, with why.
    if (auto why = db::unreadable_reason(*path)) {
        scan::mark_started();
        {
            std::lock_guard lock(scan::progress_mutex());
            scan::progress_unlocked().state = "error";
            scan::progress_unlocked().message = std::move(*why);
        }
        scan::RUNNING.store(false);
        return 0;
    }
    // A scan of another process on the same index counts as running too.
    if (!scan::lock_index(*path)) {
        scan::RUNNING.store(false);
        return 1;
    }
    scan::mark_started();

    int rc = 0;
    try {
        auto job = std::make_unique<ScanJob>(ScanJob{std::move(*path), std::move(opts)});
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 8u << 20);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        rc = pthread_create(&tid, &attr, scan_thread, job.get());
        pthread_attr_destroy(&attr);
        if (rc == 0) job.release();
    } catch (...) {
        rc = ENOMEM;
    }
    if (rc != 0) {
        // No thread, no scan: say so in the progress record instead of leaving the
        // running flag set, which would answer "already running" for ever.
        std::lock_guard lock(scan::progress_mutex());
        auto& p = scan::progress_unlocked();
        p.state = "error";
        p.message = std::string("cannot start the scan: ") + std::strerror(rc);
        scan::release_index_lock();
        scan::RUNNING.store(false);
    }
    return 0;
}

void cv_scan_cancel(void) {
    scan::CANCEL.store(true, std::memory_order_relaxed);
}

}  // extern "C"
