// Trash records sent from a process of its own, for the tests of several processes on one index.
//   trash_writer <index> <fd>
// Opens the index and sends a trash record (batch "w-<n>", nothing of it in the file list)
// every 2 ms until the pipe <fd> reaches its end, then 20 more. Writes the batch of every
// record answered {"ok":true} to standard output, one a line, and another answer to standard
// error; exits with 0, or 3 when the index does not open.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "corvane.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int fd = std::atoi(argv[2]);
    // A line a record, so that what a writer killed midway was told is written reaches the test.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (cv_open(argv[1]) != 0) return 3;
    int after_end = -1;  // records left to send once the pipe has ended
    for (int n = 0; after_end != 0; ++n) {
        if (after_end < 0) {
            pollfd p{fd, POLLIN, 0};
            char byte;
            if (::poll(&p, 1, 0) > 0 && ::read(fd, &byte, 1) <= 0) after_end = 20;
        }
        if (after_end > 0) --after_end;
        const std::string batch = "w-" + std::to_string(n);
        const nlohmann::json request{
            {"op", "trash_record"},
            {"batch", batch},
            {"items",
             {{{"original", "/w/" + batch}, {"path", ""}, {"trashed", "/T/" + batch}, {"size", 1}}}}};
        char* reply = cv_query(request.dump().c_str());
        const std::string text = reply ? reply : "(none)";
        cv_free(reply);
        if (text == R"({"ok":true})")
            std::printf("%s\n", batch.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", batch.c_str(), text.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fflush(stdout);
    return 0;
}
