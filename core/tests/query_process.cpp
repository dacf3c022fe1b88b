// Requests from a process of its own, for the tests of several processes on one index.
//   query_process <index> <request>...
// Opens the index, sends each request through cv_query and writes each reply on a line of
// standard output. Exits with 0 when every reply is {"ok": ...}, 1 when one is not, 3 when
// the index does not open.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "corvane.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (cv_open(argv[1]) != 0) return 3;
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        char* reply = cv_query(argv[i]);
        const std::string text = reply ? reply : "";
        cv_free(reply);
        std::printf("%s\n", text.c_str());
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object() || !j.contains("ok")) status = 1;
    }
    std::fflush(stdout);
    return status;
}
