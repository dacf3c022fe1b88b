// The core in a process of its own, driven a line at a time, for the tests of two processes on
// one index.
//   core_process <index>
// Opens the index (exits with 3 when it does not open), then reads commands from standard input,
// one a line, and answers each with one line on standard output:
//   q <request>      the reply of cv_query
//   scan <options>   starts a scan, waits for it to end and answers its last progress
//   open <path>      the code cv_open answers
//   pid              the process id
// At the end of its input, or at "exit", it ends normally.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "corvane.h"

namespace {

std::string query(const std::string& request) {
    char* reply = cv_query(request.c_str());
    std::string text = reply ? reply : "";
    cv_free(reply);
    return text;
}

std::string scan(const std::string& options) {
    if (cv_scan_start(options.c_str()) != 0) return R"({"error":"the scan did not start"})";
    for (;;) {
        const std::string text = query(R"({"op":"progress"})");
        const auto p = nlohmann::json::parse(text, nullptr, false);
        if (!p.is_object() || !p.contains("ok") || p["ok"]["state"] != "running") return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (cv_open(argv[1]) != 0) return 3;
    for (std::string line; std::getline(std::cin, line);) {
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space),
                          rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::string answer;
        if (word == "exit") break;
        if (word == "q")
            answer = query(rest);
        else if (word == "scan")
            answer = scan(rest);
        else if (word == "open")
            answer = std::to_string(cv_open(rest.c_str()));
        else if (word == "pid")
            answer = std::to_string(::getpid());
        else
            answer = "unknown command: " + word;
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    return 0;
}
