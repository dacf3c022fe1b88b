// The core's requests: any text given to cv_query gets a JSON reply and leaves the index
// usable. The index is a fresh one in a temporary folder with a small scanned tree, so that
// the operations have rows to read and change.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "corvane.h"

namespace {

std::string reply_of(const std::string& request) {
    char* reply = cv_query(request.c_str());
    if (!reply) std::abort();
    std::string text(reply);
    cv_free(reply);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/corvane-query-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    static const fs::path base(folder);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    });
    for (const char* name : {"tree/a/one.txt", "tree/a/two.txt", "tree/b/three.log", "tree/b/c/four.jpg"}) {
        fs::create_directories((base / name).parent_path());
        std::ofstream(base / name) << std::string(5000, 'x');
    }
    ::setenv("HOME", folder, 1);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    if (cv_open((base / "index.sqlite").c_str()) != 0) std::abort();
    const nlohmann::json opts{{"roots", {(base / "tree").string()}}, {"last_used", false}, {"dupes", true}};
    if (cv_scan_start(opts.dump().c_str()) != 0) std::abort();
    while (nlohmann::json::parse(reply_of(R"({"op":"progress"})"))["ok"]["state"] == "running")
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    // "export" writes a file where the request says: not for a fuzzer running as root.
    const nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
    if (parsed.is_object() && parsed.contains("op") && parsed["op"] == "export") return 0;
    const nlohmann::json reply = nlohmann::json::parse(reply_of(request), nullptr, false);
    if (!reply.is_object() || !(reply.contains("ok") || reply.contains("error"))) std::abort();
    // The index still answers.
    if (!nlohmann::json::parse(reply_of(R"({"op":"progress"})")).contains("ok")) std::abort();
    return 0;
}
