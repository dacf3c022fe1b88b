#include "lastused/sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "db/paths.h"
#include "db/sqlite.h"

namespace lastused {
namespace {

// The key prefix of the kept sweeps in meta, and the end of its range (';' follows ':').
constexpr std::string_view KEY = "sweeps:";
constexpr std::string_view KEY_END = "sweeps;";

// An access time read by statx and one read by the folder listing may differ in their last bit
// (two conversions of seconds and nanoseconds): a window holds what lies this close to it.
constexpr double SLACK_SECONDS = 1e-3;

bool inside(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.starts_with('/');
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string encoded(const std::vector<Window>& windows) {
    std::string out;
    char buf[64];
    for (const Window& w : windows) {
        std::snprintf(buf, sizeof buf, "%s%.17g %.17g", out.empty() ? "" : " ", w.from, w.to);
        out += buf;
    }
    return out;
}

// The windows written by encoded(); a text that does not read so gives what read before it.
std::vector<Window> decoded(const std::string& text) {
    std::vector<Window> out;
    const char* at = text.c_str();
    for (;;) {
        char* end = nullptr;
        const double from = std::strtod(at, &end);
        if (end == at) break;
        at = end;
        const double to = std::strtod(at, &end);
        if (end == at || to < from) break;
        at = end;
        out.push_back({from, to});
    }
    return out;
}

}  // namespace

bool Sweeps::swept(std::string_view path, double accessed) const {
    for (const auto& [folder, windows] : by_folder) {
        if (!inside(path, folder)) continue;
        for (const Window& w : windows)
            if (accessed >= w.from - SLACK_SECONDS && accessed <= w.to + SLACK_SECONDS) return true;
    }
    return false;
}

Sweeps find_sweeps(const std::vector<Folder>& folders, const std::vector<Seen>& files) {
    Sweeps out;
    const size_t n = folders.size();
    if (n == 0) return out;
    // The files below each folder: a parent's number is below its children's, so going down
    // from the highest number adds each folder up before its parent.
    std::vector<uint64_t> total(n, 0);
    for (const Seen& f : files)
        if (f.folder < n) ++total[f.folder];
    for (size_t id = n; id-- > 1;) total[folders[id].parent] += total[id];
    if (total[0] < SWEEP_MIN_FILES) return out;

    std::vector<std::pair<double, uint32_t>> moved;
    for (const Seen& f : files)
        if (f.moved && f.folder < n) moved.emplace_back(f.accessed, f.folder);
    std::sort(moved.begin(), moved.end());
    // A run shorter than this holds more than the share of no folder large enough.
    const auto shortest = static_cast<size_t>(SWEEP_MIN_FILES * SWEEP_SHARE);
    std::vector<uint64_t> in(n, 0);
    std::vector<bool> covered(n, false);
    for (size_t b = 0; b < moved.size();) {
        size_t e = b + 1;
        while (e < moved.size() && moved[e].first - moved[e - 1].first <= SWEEP_GAP_SECONDS) ++e;
        if (e - b > shortest) {
            std::fill(in.begin(), in.end(), 0);
            for (size_t k = b; k < e; ++k) ++in[moved[k].second];
            for (size_t id = n; id-- > 1;) in[folders[id].parent] += in[id];
            const Window w{moved[b].first, moved[e - 1].first};
            for (size_t id = 0; id < n; ++id) {
                covered[id] = id > 0 && covered[folders[id].parent];
                if (covered[id] || total[id] < SWEEP_MIN_FILES ||
                    static_cast<double>(in[id]) <= SWEEP_SHARE * static_cast<double>(total[id]))
                    continue;
                out.by_folder[folders[id].path].push_back(w);
                covered[id] = true;
            }
        }
        b = e;
    }
    return out;
}

Sweeps joined(Sweeps a, const Sweeps& b) {
    for (const auto& [folder, windows] : b.by_folder) {
        auto& to = a.by_folder[folder];
        for (const Window& w : windows)
            if (std::find(to.begin(), to.end(), w) == to.end()) to.push_back(w);
    }
    return a;
}

Sweeps stored_sweeps(sqlite3* c) {
    Sweeps out;
    db::Stmt st(c, "SELECT k, v FROM meta WHERE k > ?1 AND k < ?2 AND typeof(v) = 'text'");
    if (!st.ok() || !st.bind_all({std::string(KEY), std::string(KEY_END)})) return out;
    (void)st.walk([&](const db::Stmt& r) {
        std::vector<Window> windows = decoded(r.as_text(1));
        if (!windows.empty()) out.by_folder[r.as_text(0).substr(KEY.size())] = std::move(windows);
    });
    return out;
}

util::Status keep_sweeps(sqlite3* c, const std::string& root, const Sweeps& kept, const Sweeps& found,
                         const std::vector<Folder>& folders, const std::vector<Seen>& files) {
    const Sweeps all = joined(kept, found);
    // The sweeps over the root and the folders below it, by the walked folder each is over; one
    // over a folder the walk did not find holds no file any more.
    std::unordered_map<std::string_view, uint32_t> number;
    for (uint32_t id = 0; id < folders.size(); ++id) number.emplace(folders[id].path, id);
    std::vector<const std::vector<Window>*> over(folders.size(), nullptr);
    std::map<std::string, std::vector<bool>> held;
    for (const auto& [folder, windows] : all.by_folder) {
        if (!inside(folder, root)) continue;
        held[folder].assign(windows.size(), false);
        if (const auto it = number.find(folder); it != number.end()) over[it->second] = &windows;
    }
    for (const Seen& f : files) {
        for (uint32_t id = f.folder; id < folders.size(); id = folders[id].parent) {
            if (const std::vector<Window>* windows = over[id]) {
                std::vector<bool>& hit = held[folders[id].path];
                for (size_t k = 0; k < windows->size(); ++k)
                    if (f.accessed >= (*windows)[k].from - SLACK_SECONDS &&
                        f.accessed <= (*windows)[k].to + SLACK_SECONDS)
                        hit[k] = true;
            }
            if (id == 0) break;
        }
    }

    const auto [lo, hi] = db::under_range(root);
    db::Stmt drop(c, "DELETE FROM meta WHERE k = ?1 OR (k >= ?2 AND k < ?3)");
    if (!drop.ok()) return drop.status();
    const std::string key(KEY);
    if (auto s = drop.bind_all({key + root, key + lo, key + hi}); !s) return s;
    if (auto s = drop.run(); !s) return s;
    db::Stmt put(c, "INSERT OR REPLACE INTO meta(k, v) VALUES(?, ?)");
    if (!put.ok()) return put.status();
    for (const auto& [folder, hit] : held) {
        const std::vector<Window>& windows = all.by_folder.at(folder);
        std::vector<Window> still;
        for (size_t k = 0; k < windows.size(); ++k)
            if (hit[k]) still.push_back(windows[k]);
        if (still.empty()) continue;
        put.reset();
        if (auto s = put.bind_all({key + folder, encoded(still)}); !s) return s;
        if (auto s = put.run(); !s) return s;
    }
    return {};
}

}  // namespace lastused
