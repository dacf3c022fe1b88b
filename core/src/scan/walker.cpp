#include "scan/walker.h"

#include <sys/resource.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "bulk/list.h"
#include "db/paths.h"
#include "kind/kind.h"
#include "scan/state.h"
#include "scan/volume.h"
#include "util/utf8.h"

namespace scan {
namespace {

bool ends_with_photoslibrary(std::string_view name) {
    constexpr std::string_view suffix = ".photoslibrary";
    if (name.size() < suffix.size()) return false;
    auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// Adds up everything inside a package: regular files only, hidden names included, no
// link dedup and no rules; unreadable folders are left out silently.
void package_total(tbb::task_group& tg, const std::string& path, Ctx& ctx, std::atomic<uint64_t>& alloc,
                   std::atomic<uint64_t>& logical) {
    if (ctx.stopping()) return;
    auto listing = bulk::list(path);
    if (!listing) return;
    uint64_t a = 0, l = 0;
    for (auto& e : *listing) {
        if (!e.meta) continue;
        if (e.meta->kind == bulk::Kind::file) {
            a += e.meta->alloc;
            l += e.meta->logical;
        } else if (e.meta->kind == bulk::Kind::folder) {
            tg.run([&tg, &ctx, &alloc, &logical, p = child_path(path, e.name)] {
                package_total(tg, p, ctx, alloc, logical);
            });
        }
    }
    alloc.fetch_add(a, std::memory_order_relaxed);
    logical.fetch_add(l, std::memory_order_relaxed);
}

// Whether `name` is one a disk's own Trash has at the top of its file system: ".Trash", shared
// by its users, or ".Trash-UID", a user's own.
bool is_volume_trash_name(std::string_view name) {
    if (name == ".Trash") return true;
    constexpr std::string_view own = ".Trash-";
    if (!name.starts_with(own) || name.size() == own.size()) return false;
    return std::all_of(name.begin() + own.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string child_path(const std::string& folder, std::string_view name) {
    std::string p;
    p.reserve(folder.size() + 1 + name.size());
    if (folder != "/") p = folder;
    p += '/';
    p += name;
    return p;
}

bool walk_order(std::string_view a, bool a_dir, std::string_view b, bool b_dir) {
    const size_t n = std::min(a.size(), b.size());
    if (n)
        if (int c = std::memcmp(a.data(), b.data(), n)) return c < 0;
    // One is the start of the other: compare what follows, a folder's "/" included.
    auto at = [](std::string_view s, bool dir, size_t i) {
        return i < s.size()           ? static_cast<int>(static_cast<unsigned char>(s[i]))
               : i == s.size() && dir ? '/'
                                      : -1;
    };
    for (size_t i = n;; ++i) {
        const int x = at(a, a_dir, i), y = at(b, b_dir, i);
        if (x != y) return x < y;
        if (x < 0) return false;
    }
}

bool Ctx::stopping() const {
    return CANCEL.load(std::memory_order_relaxed) || abort.load(std::memory_order_relaxed);
}

std::unordered_map<std::string, std::vector<std::string>> other_mounts_below(const std::string& root,
                                                                             int64_t file_system) {
    std::unordered_map<std::string, std::vector<std::string>> out;
    const std::string prefix = root == "/" ? "/" : root + "/";
    for (const auto& [at, dev] : bulk::mount_points()) {
        if (dev == file_system || at.size() <= prefix.size() || !at.starts_with(prefix)) continue;
        const size_t slash = at.rfind('/');
        out[slash == 0 ? "/" : at.substr(0, slash)].push_back(at.substr(slash + 1));
    }
    return out;
}

std::optional<std::string_view> Ctx::crossing(int64_t dev, const std::string& path) {
    if (!volume || dev == *volume) return std::nullopt;
    std::lock_guard lock(m_devices_mutex);
    for (const auto& [known, why] : m_devices)
        if (known == dev) return why;
    std::optional<std::string_view> why;
    if (!file_system || bulk::file_system_of(path, bulk::Link::no_follow) != file_system)
        why = "other volume";
    else if (bulk::is_snapshot(path))
        why = "btrfs snapshot: its files share their space with the subvolume it was taken of";
    m_devices.emplace_back(dev, why);
    return why;
}

std::string escaped_path(const std::string& folder, std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        size_t n = 1;
        while (n <= 4 && !(i + n <= name.size() && util::valid_utf8(name.substr(i, n)))) ++n;
        if (n <= 4) {
            out.append(name.substr(i, n));
            i += n;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(name[i]));
            out += buf;
            ++i;
        }
    }
    return child_path(folder, out);
}

Walk::Walk(Ctx& ctx, std::string root, size_t threads, size_t hold)
    : m_ctx(ctx), m_threads(std::max<size_t>(threads, 1)), m_hold(hold) {
    m_done.emplace_back();
    m_state.push_back(0);
    m_where.push_back(m_pending.insert(Task{std::move(root), 0, false, true}).first);
}

Walk::~Walk() {
    stop();
}

bool Walk::start() {
    for (size_t i = 0; i < m_threads; ++i) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    return !m_workers.empty();
}

void Walk::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    for (auto& t : m_workers) t.join();
    m_workers.clear();
}

std::unique_ptr<Listing> Walk::take(uint32_t slot) {
    if (slot < m_taken.size() && m_taken[slot]) return std::move(m_taken[slot]);
    bool wake_spent;
    {
        std::unique_lock lock(m_mutex);
        // What is given back goes first: the workers may be waiting for the hold to shrink.
        wake_spent = return_spent();
        if (m_state[slot] != 1 && m_state[slot] != 2) {
            // The folder wanted next is listed even when the workers hold all they may.
            const auto from = std::chrono::steady_clock::now();
            m_wanted = slot;
            // Unless a worker lists it already, one is woken for it.
            if (m_where[slot] != m_pending.end()) m_work.notify_one();
            m_ready.wait(lock, [&] { return m_state[slot] == 1; });
            m_wanted = UINT32_MAX;
            m_waited += std::chrono::steady_clock::now() - from;
        }
        // Every listing made since the last visit comes over now, the one wanted among them.
        for (uint32_t s : m_fresh) {
            if (m_state[s] != 1) continue;
            m_state[s] = 2;
            if (m_taken.size() <= s) m_taken.resize(m_state.size());
            m_taken[s] = std::move(m_done[s]);
        }
        m_fresh.clear();
    }
    if (wake_spent) m_work.notify_one();
    return std::move(m_taken[slot]);
}

std::optional<std::chrono::steady_clock::time_point> Walk::listed_at() {
    std::lock_guard lock(m_mutex);
    return m_listed;
}

bool Walk::return_spent() {
    if (m_given.empty()) return false;
    const size_t was = m_held;
    for (auto& l : m_given) {
        m_held -= l->entries.size();
        m_spent.push_back(std::move(l));
    }
    m_given.clear();
    // Below the hold again, every worker may go on listing ahead.
    if (was >= m_hold && m_held < m_hold) m_work.notify_all();
    return m_spent.size() >= SPENT_BATCH;
}

void Walk::give_back(std::unique_ptr<Listing> listing) {
    m_given.push_back(std::move(listing));
    if (m_given.size() < SPENT_BATCH) return;
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        wake = return_spent();
    }
    // One worker frees them.
    if (wake) m_work.notify_one();
}

void Walk::work() {
    // The single writer is the slower end of the walk: listing workers that take a core from
    // it only fill the hold sooner. Lowered (never raised) priority needs no privilege; when
    // it cannot be set the worker runs as it is.
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, std::min(nice + WORKER_NICENESS, 19));
    std::unique_lock lock(m_mutex);
    // The folder the writer waits for, listed even when the workers hold all they may;
    // otherwise the first in path order.
    const auto next = [&]() -> std::optional<std::set<Task, ByWalkOrder>::iterator> {
        if (m_wanted != UINT32_MAX && m_state[m_wanted] == 0 && m_where[m_wanted] != m_pending.end())
            return m_where[m_wanted];
        if (!m_pending.empty() && m_held < m_hold) return m_pending.begin();
        return std::nullopt;
    };
    for (;;) {
        m_work.wait(lock, [&] { return m_stop || m_spent.size() >= SPENT_BATCH || next(); });
        if (m_stop) return;
        if (m_spent.size() >= SPENT_BATCH) {
            // Listings the writer is done with are freed here, not on its thread.
            std::vector<std::unique_ptr<Listing>> spent;
            spent.swap(m_spent);
            lock.unlock();
            spent.clear();
            lock.lock();
            continue;
        }
        const auto at = next();
        if (!at) continue;
        m_where[(*at)->slot] = m_pending.end();
        Task t = std::move(m_pending.extract(*at).value());
        ++m_busy;
        lock.unlock();
        std::unique_ptr<Listing> listing = list(t);
        std::vector<Task> found;
        const std::string base = t.path == "/" ? "" : t.path;
        for (const WalkEntry& e : listing->entries)
            if (e.type != WalkEntry::Type::file)
                found.push_back(Task{base + "/" + e.name, 0, e.type == WalkEntry::Type::library});
        lock.lock();
        size_t k = 0;
        for (WalkEntry& e : listing->entries) {
            if (e.type == WalkEntry::Type::file) continue;
            e.slot = static_cast<uint32_t>(m_state.size());
            m_state.push_back(0);
            m_done.emplace_back();
            found[k].slot = e.slot;
            m_where.push_back(m_pending.insert(std::move(found[k++])).first);
        }
        m_held += listing->entries.size();
        m_done[t.slot] = std::move(listing);
        m_state[t.slot] = 1;
        m_fresh.push_back(t.slot);
        if (--m_busy == 0 && m_pending.empty()) m_listed = std::chrono::steady_clock::now();
        const bool wanted = t.slot == m_wanted;
        // Woken outside the lock, so that those woken do not wait for it at once.
        lock.unlock();
        if (wanted) m_ready.notify_one();
        for (size_t i = 0; i < std::min(found.size(), m_threads - 1); ++i) m_work.notify_one();
        lock.lock();
    }
}

namespace {

void sort_listing(Listing& out) {
    std::sort(out.entries.begin(), out.entries.end(), [](const WalkEntry& a, const WalkEntry& b) {
        return walk_order(a.name, a.type != WalkEntry::Type::file, b.name, b.type != WalkEntry::Type::file);
    });
}

}  // namespace

void Walk::list_library(const Task& t, Listing& out) {
    // The pictures and videos under a photo library's originals folder are members: size
    // 0 (the library's row holds their space), not counted in any total.
    auto listing = bulk::list(t.path);
    if (!listing) {
        out.skips.push_back(SkipItem{t.path, listing.message()});
        return;
    }
    const int64_t dir = db::fnv1a(t.path);
    std::string path = t.path + "/";
    const size_t base = path.size();
    for (auto& e : *listing) {
        if (m_ctx.stopping()) return;
        if (e.name.starts_with('.') || !e.meta || !util::valid_utf8(e.name)) continue;
        if (e.meta->kind == bulk::Kind::file) {
            path.resize(base);
            path += e.name;
            FileFacts f = file_facts(path, base, *e.meta, false, dir);
            if (f.kind != "image" && f.kind != "video") continue;
            f.size = 0;
            f.member = true;
            out.entries.push_back(WalkEntry{std::move(e.name), WalkEntry::Type::file, 0, e.meta->nlink, f});
        } else if (e.meta->kind == bulk::Kind::folder) {
            out.entries.push_back(WalkEntry{std::move(e.name), WalkEntry::Type::library});
        }
    }
}

void Walk::unnamed_space(const std::string& path, const bulk::Meta& m, Listing& out) {
    if (m.kind == bulk::Kind::file) {
        out.unnamed.push_back(Unnamed{m.dev, m.ino, std::max<uint32_t>(m.nlink, 1), m.alloc});
    } else if (m.kind == bulk::Kind::folder && !m_ctx.crossing(m.dev, path)) {
        std::atomic<uint64_t> alloc{0}, logical{0};
        tbb::task_group inner;
        inner.run_and_wait([&] { package_total(inner, path, m_ctx, alloc, logical); });
        inner.wait();
        out.unnamed.push_back(Unnamed{m.dev, m.ino, 1, alloc.load()});
    }
}

std::unique_ptr<Listing> Walk::list(const Task& t) {
    auto out = std::make_unique<Listing>();
    if (m_ctx.stopping()) return out;
    if (t.library) {
        list_library(t, *out);
        sort_listing(*out);
        return out;
    }
    const auto mounts = m_ctx.other_mounts.find(t.path);
    const bulk::NameList* leave = mounts == m_ctx.other_mounts.end() ? nullptr : &mounts->second;
    auto listing = bulk::list(t.path, t.root ? bulk::Link::follow : bulk::Link::no_follow, leave);
    if (!listing) {
        m_ctx.errors.fetch_add(1, std::memory_order_relaxed);
        out->skips.push_back(SkipItem{t.path, listing.message()});
        return out;
    }
    const int64_t dir = db::fnv1a(t.path);
    std::string path = t.path == "/" ? std::string() : t.path;
    path += '/';
    const size_t base = path.size();
    out->entries.reserve(listing->size());
    // Whether the folder is the top of a file system, asked only when it holds a Trash's name.
    std::optional<bool> volume_top;
    const auto at_volume_top = [&] {
        if (!volume_top) volume_top = is_volume_top(t.path);
        return *volume_top;
    };
    for (auto& e : *listing) {
        if (m_ctx.stopping()) return out;
        if (!m_ctx.opts.include_hidden && e.name.starts_with('.')) continue;
        if (!util::valid_utf8(e.name)) {
            // Never indexed under a re-encoded name: that could name another real file. Its
            // space still counts in this folder's totals.
            m_ctx.errors.fetch_add(1, std::memory_order_relaxed);
            out->skips.push_back(SkipItem{escaped_path(t.path, e.name), "name is not valid UTF-8"});
            if (e.meta) unnamed_space(child_path(t.path, e.name), *e.meta, *out);
            continue;
        }
        path.resize(base);
        path += e.name;
        if (leave && std::find(leave->begin(), leave->end(), e.name) != leave->end()) {
            out->skips.push_back(SkipItem{path, "other volume"});
            continue;
        }
        if (!e.meta) {
            m_ctx.errors.fetch_add(1, std::memory_order_relaxed);
            out->skips.push_back(SkipItem{path, e.meta.message()});
            continue;
        }
        const bulk::Meta& m = *e.meta;
        if (m.kind == bulk::Kind::file && m_ctx.own &&
            m_ctx.own->holds(t.path, e.name, static_cast<dev_t>(m.dev), static_cast<ino_t>(m.ino))) {
            unnamed_space(path, m, *out);
        } else if (m.kind == bulk::Kind::file) {
            out->entries.push_back(WalkEntry{std::move(e.name), WalkEntry::Type::file, 0, m.nlink,
                                             file_facts(path, base, m, false, dir)});
        } else if (m.kind == bulk::Kind::folder) {
            if (const auto why = m_ctx.crossing(m.dev, path)) {
                out->skips.push_back(SkipItem{path, std::string(*why)});
            } else if (is_volume_trash_name(e.name) && at_volume_top()) {
                // What was trashed on this disk: never a file of the user's to propose again.
                out->skips.push_back(SkipItem{path, "the disk's Trash"});
            } else if (std::find(m_ctx.system_skip.begin(), m_ctx.system_skip.end(), path) !=
                       m_ctx.system_skip.end()) {
                out->skips.push_back(SkipItem{path, "excluded by rule"});
            } else if (!m_ctx.root_excluded && m_ctx.rules && m_ctx.rules->exclude.matches(path)) {
                out->skips.push_back(SkipItem{path, "excluded by rule"});
            } else if (kind::is_package_dir(e.name)) {
                std::atomic<uint64_t> alloc{0}, logical{0};
                tbb::task_group inner;
                inner.run_and_wait([&] { package_total(inner, path, m_ctx, alloc, logical); });
                inner.wait();
                const bool library = ends_with_photoslibrary(e.name);
                FileFacts f = file_facts(path, base, m, true, dir, std::pair{alloc.load(), logical.load()});
                if (library)
                    out->entries.push_back(WalkEntry{e.name + "/originals", WalkEntry::Type::library});
                out->entries.push_back(WalkEntry{std::move(e.name), WalkEntry::Type::file, 0, 1, f});
            } else {
                m_ctx.dirs.fetch_add(1, std::memory_order_relaxed);
                out->entries.push_back(WalkEntry{std::move(e.name), WalkEntry::Type::folder});
            }
        }
    }
    sort_listing(*out);
    return out;
}

}  // namespace scan
