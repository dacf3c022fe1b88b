// Times one scan through the C interface: prints the seconds until the scan reports its
// end ("done", "cancelled" or "error") and the seconds until its thread has finished the
// upkeep that follows, with the final state. Polls every millisecond, so the figures are
// not rounded to a polling interval.
//
//   bench_scan DB ROOT [OPTIONS_JSON]
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "corvane.h"
#include "scan/state.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_scan DB ROOT [OPTIONS_JSON]\n");
        return 2;
    }
    if (cv_open(argv[1]) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    nlohmann::json opts =
        argc > 3 ? nlohmann::json::parse(argv[3], nullptr, false) : nlohmann::json::object();
    if (!opts.is_object()) {
        std::fprintf(stderr, "the options are not a JSON object\n");
        return 2;
    }
    opts["roots"] = {argv[2]};
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    if (cv_scan_start(opts.dump().c_str()) != 0) {
        std::fprintf(stderr, "scan not started\n");
        return 1;
    }
    std::string state;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = scan::progress_snapshot().value("state", "");
        if (state != "running") break;
    }
    const auto done = Clock::now();
    while (scan::RUNNING.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto ended = Clock::now();
    auto s = [&](Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); };
    std::printf("%.4f %.4f %s\n", s(done), s(ended), state.c_str());
    return state == "done" ? 0 : 1;
}
