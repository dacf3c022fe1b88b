// cvq: a developer's command line to the core library.
//
//   cvq --db PATH [--scan ROOT ...] [--opts JSON] [--wait] [REQUEST_JSON ...]
//
// Opens the index, optionally starts a scan of the given roots (merged into --opts) and,
// with --wait, polls "progress" until the scan ends; then sends each request and prints
// each reply on its own line exactly as the core wrote it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: cvq --db PATH [--scan ROOT ...] [--opts JSON] [--wait] [REQUEST_JSON ...]\n");
    return 2;
}

std::string ask(const std::string& request) {
    char* r = cv_query(request.c_str());
    std::string text = r ? r : "";
    cv_free(r);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string db;
    std::vector<std::string> roots, requests;
    std::string opts_text;
    bool wait = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--db" && i + 1 < argc) {
            db = argv[++i];
        } else if (a == "--scan" && i + 1 < argc) {
            roots.push_back(argv[++i]);
        } else if (a == "--opts" && i + 1 < argc) {
            opts_text = argv[++i];
        } else if (a == "--wait") {
            wait = true;
        } else if (a == "--help" || a == "-h") {
            return usage();
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "cvq: unknown option %s\n", a.c_str());
            return usage();
        } else {
            requests.push_back(a);
        }
    }
    if (db.empty()) return usage();

    if (int rc = cv_open(db.c_str()); rc != 0) {
        // The core keeps why in its "recovery" reply.
        const auto report = nlohmann::json::parse(ask(R"({"op":"recovery"})"), nullptr, false);
        std::string why;
        if (report.is_object() && report.contains("ok") && report["ok"].is_object())
            why = report["ok"].value("open_failed", std::string());
        std::fprintf(stderr, "cvq: cannot open index %s (cv_open returned %d%s%s)\n", db.c_str(), rc,
                     why.empty() ? "" : ": ", why.c_str());
        return 1;
    }

    if (!roots.empty() || !opts_text.empty()) {
        nlohmann::json opts = nlohmann::json::object();
        if (!opts_text.empty()) {
            opts = nlohmann::json::parse(opts_text, nullptr, false);
            if (!opts.is_object()) {
                std::fprintf(stderr, "cvq: --opts is not a JSON object\n");
                return 2;
            }
        }
        if (!roots.empty()) opts["roots"] = roots;
        int rc = cv_scan_start(opts.dump().c_str());
        if (rc != 0) {
            std::fprintf(stderr, "cvq: scan not started (cv_scan_start returned %d)\n", rc);
            return 1;
        }
        if (wait) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                auto p = nlohmann::json::parse(ask(R"({"op":"progress"})"), nullptr, false);
                const auto state = p.is_object() ? p["ok"].value("state", "") : "";
                if (state != "running") {
                    std::fprintf(stderr, "cvq: scan %s%s%s\n", state.c_str(), state == "error" ? ": " : "",
                                 state == "error" ? p["ok"].value("message", "").c_str() : "");
                    if (state == "error") return 1;
                    break;
                }
            }
        }
    }

    for (const auto& r : requests) std::printf("%s\n", ask(r).c_str());
    return 0;
}
