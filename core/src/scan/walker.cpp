#include "scan/walker.h"

#include <algorithm>
#include <cstdio>

#include "db/paths.h"
#include "kind/kind.h"
#include "scan/state.h"
#include "util/utf8.h"

namespace scan {
namespace {

std::string child_path(const std::string& folder, std::string_view name) {
    std::string p;
    p.reserve(folder.size() + 1 + name.size());
    if (folder != "/") p = folder;
    p += '/';
    p += name;
    return p;
}

bool ends_with_photoslibrary(std::string_view name) {
    constexpr std::string_view suffix = ".photoslibrary";
    if (name.size() < suffix.size()) return false;
    auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

void sample(Ctx& ctx, uint64_t n, const std::string& path) {
    std::unique_lock lock(progress_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    auto& p = progress_unlocked();
    p.current = path;
    p.files = n;
    p.dirs = ctx.dirs.load(std::memory_order_relaxed);
    p.bytes = ctx.bytes.load(std::memory_order_relaxed);
    p.errors = ctx.errors.load(std::memory_order_relaxed);
    p.elapsed = db::now() - p.started;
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
        } else if (e.meta->kind == bulk::Kind::folder && util::valid_utf8(e.name)) {
            tg.run([&tg, &ctx, &alloc, &logical, p = child_path(path, e.name)] {
                package_total(tg, p, ctx, alloc, logical);
            });
        }
    }
    alloc.fetch_add(a, std::memory_order_relaxed);
    logical.fetch_add(l, std::memory_order_relaxed);
}

// Records the pictures and videos under a photo library's originals folder as members:
// size 0 (the library's row holds their space), not counted in any total.
void walk_library(tbb::task_group& tg, const std::string& path, Ctx& ctx, Channel& channel) {
    if (ctx.stopping()) return;
    Sender ch(channel);
    auto listing = bulk::list(path);
    if (!listing) {
        ch.send(SkipItem{path, listing.message()});
        return;
    }
    for (auto& e : *listing) {
        if (ctx.stopping()) return;
        if (e.name.starts_with('.') || !e.meta || !util::valid_utf8(e.name)) continue;
        if (e.meta->kind == bulk::Kind::file) {
            FileRec rec = file_rec_meta(child_path(path, e.name), *e.meta, false);
            if (rec.kind != "image" && rec.kind != "video") continue;
            rec.size = 0;
            rec.member = true;
            ch.send(std::move(rec));
        } else if (e.meta->kind == bulk::Kind::folder) {
            tg.run(
                [&tg, &ctx, &channel, p = child_path(path, e.name)] { walk_library(tg, p, ctx, channel); });
        }
    }
}

}  // namespace

void Channel::send(Batch&& batch) {
    std::unique_lock lock(m_mutex);
    if (m_items >= m_capacity) {
        ++m_senders_waiting;
        m_not_full.wait(lock, [&] { return m_items < m_capacity; });
        --m_senders_waiting;
    }
    m_items += batch.size();
    m_batches.push_back(std::move(batch));
    const bool wake = m_receiver_waiting && m_items >= m_wake_at;
    lock.unlock();
    if (wake) m_not_empty.notify_one();
}

void Channel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_not_empty.notify_all();
}

bool Channel::receive(std::vector<Batch>& out) {
    out.clear();
    std::unique_lock lock(m_mutex);
    m_receiver_waiting = true;
    m_not_empty.wait(lock, [&] { return m_items >= m_wake_at || m_closed; });
    m_receiver_waiting = false;
    if (m_batches.empty()) return false;
    out.swap(m_batches);
    m_items = 0;
    const bool wake = m_senders_waiting > 0;
    lock.unlock();
    // The channel is empty now: every waiting sender may go on.
    if (wake) m_not_full.notify_all();
    return true;
}

bool Ctx::stopping() const {
    return CANCEL.load(std::memory_order_relaxed) || abort.load(std::memory_order_relaxed);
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

void walk(tbb::task_group& tg, const std::string& path, uint32_t folder, Ctx& ctx, Channel& channel,
          bool is_root) {
    if (ctx.stopping()) return;
    Sender ch(channel);
    auto listing = bulk::list(path, is_root ? bulk::Link::follow : bulk::Link::no_follow);
    if (!listing) {
        ctx.errors.fetch_add(1, std::memory_order_relaxed);
        ch.send(SkipItem{path, listing.message()});
        return;
    }
    ch.expect(listing->size() + 1);
    FolderSum sum{folder};
    for (auto& e : *listing) {
        if (ctx.stopping()) return;
        if (!ctx.opts.include_hidden && e.name.starts_with('.')) continue;
        if (!util::valid_utf8(e.name)) {
            // Never indexed under a re-encoded name: that could name another real file.
            ctx.errors.fetch_add(1, std::memory_order_relaxed);
            ch.send(SkipItem{escaped_path(path, e.name), "name is not valid UTF-8"});
            continue;
        }
        std::string p = child_path(path, e.name);
        if (!e.meta) {
            ctx.errors.fetch_add(1, std::memory_order_relaxed);
            ch.send(SkipItem{std::move(p), e.meta.message()});
            continue;
        }
        const bulk::Meta& m = *e.meta;
        if (m.kind == bulk::Kind::file) {
            FileRec rec = file_rec_meta(std::move(p), m, false);
            if (m.nlink > 1) {
                std::lock_guard lock(ctx.links_mutex);
                if (!ctx.links.emplace(m.dev, m.ino).second) rec.size = 0;
            }
            uint64_t n = ctx.files.fetch_add(1, std::memory_order_relaxed);
            ctx.bytes.fetch_add(rec.size, std::memory_order_relaxed);
            if (n % 512 == 0) sample(ctx, n, rec.path);
            sum.bytes += static_cast<int64_t>(rec.size);
            sum.files += 1;
            ch.send(std::move(rec));
        } else if (m.kind == bulk::Kind::folder) {
            if (ctx.volume && m.dev != *ctx.volume) {
                ch.send(SkipItem{std::move(p), "other volume"});
            } else if (std::find(ctx.system_skip.begin(), ctx.system_skip.end(), p) !=
                       ctx.system_skip.end()) {
                ch.send(SkipItem{std::move(p), "excluded by rule"});
            } else if (!ctx.root_excluded && ctx.rules && ctx.rules->exclude.matches(p)) {
                ch.send(SkipItem{std::move(p), "excluded by rule"});
            } else if (kind::is_package_dir(e.name)) {
                std::atomic<uint64_t> alloc{0}, logical{0};
                tbb::task_group inner;
                inner.run_and_wait([&] { package_total(inner, p, ctx, alloc, logical); });
                inner.wait();
                FileRec rec = file_rec_meta(p, m, true, std::pair{alloc.load(), logical.load()});
                ctx.files.fetch_add(1, std::memory_order_relaxed);
                ctx.bytes.fetch_add(rec.size, std::memory_order_relaxed);
                bool library = ends_with_photoslibrary(e.name);
                sum.bytes += static_cast<int64_t>(rec.size);
                sum.files += 1;
                ch.send(std::move(rec));
                if (library)
                    tg.run(
                        [&tg, &ctx, &channel, lp = p + "/originals"] { walk_library(tg, lp, ctx, channel); });
            } else {
                ctx.dirs.fetch_add(1, std::memory_order_relaxed);
                const uint32_t id = ctx.next_folder.fetch_add(1, std::memory_order_relaxed);
                ch.send(DirItem{p, id, folder});
                tg.run([&tg, &ctx, &channel, p = std::move(p), id] { walk(tg, p, id, ctx, channel); });
            }
        }
    }
    if (sum.files) ch.send(std::move(sum));
}

}  // namespace scan
