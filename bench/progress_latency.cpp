// "progress" latency while a long write holds the write connection.
//
// One thread takes the write connection (as a long write request does) and keeps a big
// insert transaction running on it; meanwhile the main thread polls {"op":"progress"}
// 1000 times and reports the median and 99th percentile of the reply time. The poll must
// never wait for the connection, so both figures should stay in microseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "db/sqlite.h"
#include "ffi/slots.h"

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "/tmp/bench_progress.sqlite";
    std::remove(path.c_str());
    if (cv_open(path.c_str()) != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }

    std::atomic<bool> holding{false}, stop{false};
    std::thread writer([&] {
        std::lock_guard lock(ffi::write_db().mutex);
        sqlite3* c = ffi::write_db().conn.get();
        holding = true;
        db::Tx tx(c);
        db::Stmt st(c, "INSERT INTO meta(k, v) VALUES(?, ?)");
        for (int64_t i = 0; !stop; ++i) {
            st.reset();
            (void)st.bind_all({"bench" + std::to_string(i), std::string(200, 'x')});
            (void)st.run();
        }
    });
    while (!holding) std::this_thread::yield();

    std::vector<double> us;
    us.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        char* r = cv_query(R"({"op":"progress"})");
        auto t1 = std::chrono::steady_clock::now();
        cv_free(r);
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    writer.join();

    std::sort(us.begin(), us.end());
    std::printf("progress polls: 1000 while the write connection is held\n");
    std::printf("p50 %.1f us, p99 %.1f us, max %.1f us\n", us[499], us[989], us.back());
    std::remove(path.c_str());
    return 0;
}
