/*
 * Reshapes path texts without looking them up on the disk, and tells the time from the system
 * clock or from a pinned value. ancestors() climbs by calling parent_of() on each result. The two
 * pin variables are the only state kept between calls.
 */
#include "db/paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "util/home.h"

namespace db {
namespace {

std::atomic<bool> PINNED{false};
std::atomic<double> PINNED_AT{0.0};

}  // namespace

void pin_now(std::optional<double> seconds) {
    PINNED_AT.store(seconds.value_or(0.0));
    // An empty `seconds` clears the flag, and now() follows the system clock again.
    PINNED.store(seconds.has_value());
}

double now() {
    if (PINNED.load(std::memory_order_relaxed)) return PINNED_AT.load(std::memory_order_relaxed);
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    if (ns < 0) return 0.0;
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

std::string expand(std::string_view s) {
    if (s == "~") return util::home();
    if (s.starts_with("~/")) return util::home() + "/" + std::string(s.substr(2));
    return std::string(s);
}

std::optional<std::string> normal_path(std::string_view p) {
    if (!p.starts_with('/')) return std::nullopt;
    std::string out;
    while (!p.empty()) {
        // With only slashes left the search gives npos; min() cuts that to the size, and the empty
        // part ends the loop.
        p.remove_prefix(std::min(p.find_first_not_of('/'), p.size()));
        const std::string_view part = p.substr(0, p.find('/'));
        p.remove_prefix(part.size());
        if (part.empty() || part == ".") continue;
        // "/a/../../b" goes "/a", "", "" and then "/b": with nothing left to take out, the text
        // stays empty.
        if (part == "..")
            out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
        else
            out.append("/").append(part);
    }
    return out.empty() ? "/" : out;
}

std::string parent_of(std::string_view p) {
    auto i = p.rfind('/');
    if (i == std::string_view::npos) return {};
    if (i == 0) return "/";
    return std::string(p.substr(0, i));
}

std::vector<std::string> ancestors(std::string_view p) {
    std::vector<std::string> out;
    if (p == "/") return out;
    std::string q = parent_of(p);
    while (!q.empty()) {
        out.push_back(q);
        // parent_of("/") is "/" again, so without this the loop would not end.
        if (q == "/") break;
        q = parent_of(q);
    }
    return out;
}

std::pair<std::string, std::string> under_range(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    std::string f(folder);
    return {f + "/", f + "0"};
}

bool under_any(std::string_view p, const std::vector<std::string>& folders) {
    // The byte after the folder must be a slash, so "/a/bc" is not below "/a/b".
    for (const std::string& f : folders)
        if (p == f || f == "/" || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/'))
            return true;
    return false;
}

}  // namespace db
