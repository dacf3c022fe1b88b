// Trash requests from a process of its own, for the tests of several processes on one index.
//
//   history_process record <index> <fd> <root> <name> <batches> <acked>
//     Waits until the pipe <fd> reaches its end (so that several processes start together),
//     opens the index and sends, for each i below <batches>, a "trash_record" of batch
//     "<name>-<i>" for <root>/<name>/b<i>/f0 and f1, then a "rule_add" that excludes
//     <root>/<name>/x<i>. Each batch and rule acknowledged is written to the file <acked> as a
//     line "trash <batch>" or "rule <pattern>"; each error reply goes to standard error. Exits
//     with the number of error replies (at most 100), 101 when the index does not open, 102
//     when <acked> cannot be written.
//
//   history_process stop-in-removal <index> <fd> <request>
//     Opens the index and runs the request in the file <request> (a "trash_record"); at the
//     first row the request deletes from `files`, writes one byte to <fd> and waits there to
//     be killed. Exits with 5 when the request ended without deleting a row, 6 when the
//     request failed, 3 when the index or the request could not be read.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "corvane.h"
#include "db/schema.h"
#include "query/query.h"

using nlohmann::json;

namespace {

// Sends a request; true when the reply holds "ok", else the reply goes to standard error.
bool sent(const json& request) {
    char* reply = cv_query(request.dump().c_str());
    const std::string text = reply ? reply : "";
    cv_free(reply);
    json j = json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("ok")) return true;
    std::fprintf(stderr, "%s -> %s\n", request.value("op", "").c_str(), text.c_str());
    return false;
}

int record(const std::string& index, int fd, const std::string& root, const std::string& name, int batches,
           const std::string& acked) {
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::close(fd);
    std::FILE* out = std::fopen(acked.c_str(), "w");
    if (!out) return 102;
    if (cv_open(index.c_str()) != 0) return 101;
    int errors = 0;
    const std::string mine = root + "/" + name;
    for (int i = 0; i < batches; ++i) {
        const std::string batch = name + "-" + std::to_string(i);
        const std::string folder = mine + "/b" + std::to_string(i);
        json items = json::array();
        for (const char* f : {"f0", "f1"})
            items.push_back(
                {{"original", folder + "/" + f}, {"trashed", "/trash/" + batch + "/" + f}, {"size", 4096}});
        if (sent({{"op", "trash_record"}, {"batch", batch}, {"source", "manual"}, {"items", items}}))
            std::fprintf(out, "trash %s\n", batch.c_str());
        else
            ++errors;
        const std::string pattern = mine + "/x" + std::to_string(i);
        if (sent({{"op", "rule_add"}, {"kind", "exclude"}, {"pattern", pattern}}))
            std::fprintf(out, "rule %s\n", pattern.c_str());
        else
            ++errors;
        std::fflush(out);
    }
    std::fclose(out);
    return errors < 100 ? errors : 100;
}

int g_signal = -1;

void on_change(void*, int op, const char*, const char* table, sqlite3_int64) {
    if (op == SQLITE_DELETE && std::strcmp(table, "files") == 0) {
        const char byte = 1;
        if (::write(g_signal, &byte, 1) != 1) std::_Exit(4);
        for (;;) ::pause();
    }
}

int stop_in_removal(const std::string& index, int fd, const std::string& request_file) {
    std::ifstream in(request_file);
    std::stringstream text;
    text << in.rdbuf();
    const json request = json::parse(text.str(), nullptr, false);
    auto conn = db::open(index);
    if (!conn || !request.is_object()) return 3;
    g_signal = fd;
    sqlite3_update_hook(conn->get(), on_change, nullptr);
    const query::Outcome out = query::handle(conn->get(), query::find_op("trash_record"), request);
    if (!out) {
        std::fprintf(stderr, "%s\n", out.message().c_str());
        return 6;
    }
    return 5;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc == 8)
        return record(argv[2], std::atoi(argv[3]), argv[4], argv[5], std::atoi(argv[6]), argv[7]);
    if (mode == "stop-in-removal" && argc == 5) return stop_in_removal(argv[2], std::atoi(argv[3]), argv[4]);
    return 2;
}
