// One scan in a process of its own, for the tests of several processes on one index.
//   scan_process <index> <root> <fd> [hold]
// Waits until the pipe <fd> reaches its end (so that several processes start together),
// opens the index, scans <root> and exits with 0 when the scan ended "done", 10 when
// cv_scan_start answered that a scan is already running, and 1 otherwise (the final
// progress record on standard error). With "hold", the walk stops for good at the listing of
// a folder named "hold" and "held" is written to standard output: the scan is under way, its
// row "running", for a test to end the process there.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bulk/list.h"
#include "corvane.h"

namespace {

nlohmann::json progress() {
    char* reply = cv_query(R"({"op":"progress"})");
    nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
    cv_free(reply);
    return j.is_object() && j.contains("ok") ? j["ok"] : j;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "hold")) return 2;
    if (argc == 5)
        bulk::set_fail_hook([](std::string_view path) {
            if (path.ends_with("/hold")) {
                // The walk starts while the scan's row is written: "held" once it is there.
                for (;;) {
                    char* reply = cv_query(R"({"op":"scans"})");
                    const nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
                    cv_free(reply);
                    if (j.is_object() && j.contains("ok") && j["ok"].is_array() && !j["ok"].empty() &&
                        j["ok"][0].value("state", "") == "running")
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                std::fputs("held\n", stdout);
                std::fflush(stdout);
                for (;;) ::pause();
            }
            return 0;
        });
    const int fd = std::atoi(argv[3]);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::close(fd);
    if (cv_open(argv[1]) != 0) return 3;
    const nlohmann::json opts{{"roots", {argv[2]}}, {"last_used", false}, {"dupes", false}};
    const int started = cv_scan_start(opts.dump().c_str());
    if (started == 1) return 10;
    if (started != 0) return 4;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    nlohmann::json p = progress();
    while (p.value("state", "") == "running" && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        p = progress();
    }
    // The scan thread may still be giving the log's space back: the index is whole at any
    // point of that, so the process ends without waiting for the thread.
    if (p.value("state", "") == "done") std::_Exit(0);
    std::fprintf(stderr, "%s\n", p.dump().c_str());
    std::fflush(stderr);
    std::_Exit(1);
}
