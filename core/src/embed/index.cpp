#include "embed/index.h"

#include <mutex>

#include "db/sqlite.h"
#include "embed/f16.h"
#include "embed/search.h"

namespace embed {

std::atomic<uint64_t> EPOCH{0};
std::atomic<uint64_t> RESETS{0};

namespace {

// The cached snapshot and the epoch it was built or last patched for. Held only to read or
// replace the pair, and by a store while it patches.
struct Cached {
    std::mutex mutex;
    uint64_t epoch = 0;             // guarded by mutex
    std::shared_ptr<Index> handle;  // guarded by mutex; readers get it through reader()
};

Cached& cached() {
    static Cached c;
    return c;
}

// A reader's snapshot, made from a hold on the index taken under the cache's mutex, which it
// gives back under that mutex again. A store, under the same mutex, then sees from the use
// count whether any reader still holds the index: a count read without that order could come
// before a reader's last read of it.
std::shared_ptr<const Index> reader(std::shared_ptr<Index> held) {
    Index* raw = held.get();
    return {raw, [hold = std::move(held)](const Index*) mutable {
                std::shared_ptr<Index> last;  // the last holder frees the index after the lock
                std::lock_guard lock(cached().mutex);
                if (hold.use_count() == 1) last = std::move(hold);
                hold.reset();
            }};
}

util::Result<std::shared_ptr<Index>> load(sqlite3* c) {
    db::Stmt st(c, "SELECT path, coalesce(cache_key, ''), coalesce(modality, 0), vec FROM embed");
    if (!st.ok()) return util::err(st.error());
    auto idx = std::make_shared<Index>();
    std::vector<uint16_t> halves;
    // The vector is a blob of halves, or NULL.
    auto read = st.walk([&](const db::Stmt& r) -> util::Status {
        auto row = r.row<std::string, std::string, int64_t>();
        if (!row) return row.status();
        auto& [path, key, modality] = *row;
        if (modality < 0 || modality > 255)
            return util::Status::fail("embed.modality out of range: " + std::to_string(modality));
        halves.clear();
        if (!r.is_null(3)) {
            const void* blob = sqlite3_column_blob(r.raw(), 3);
            halves = halves_from_bytes(blob, static_cast<size_t>(sqlite3_column_bytes(r.raw(), 3)));
        }
        idx->put({std::move(path), std::move(key), halves, static_cast<uint8_t>(modality)});
        return {};
    });
    if (!read) return read;
    return idx;
}

}  // namespace

const Entry* Index::get(std::string_view path) const {
    auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : &entries[it->second];
}

Index::Index(const Index& other)
    : entries(other.entries), by_path(other.by_path), dims(other.dims), m_blocks(other.m_blocks) {}

std::span<const uint16_t> Index::keep(std::span<const uint16_t> v) {
    if (v.empty()) return {};
    constexpr size_t BLOCK = size_t{1} << 20;  // halves: 2 MiB
    if (v.size() > m_free) {
        size_t size = std::max(BLOCK, v.size());
        m_blocks.emplace_back(new uint16_t[size]);
        m_next = m_blocks.back().get();
        m_free = size;
    }
    uint16_t* at = m_next;
    std::copy(v.begin(), v.end(), at);
    m_next += v.size();
    m_free -= v.size();
    return {at, v.size()};
}

void Index::put(const Entry& entry) {
    Entry e{entry.path, entry.key, keep(entry.vec), entry.modality};
    if (!e.vec.empty()) ++dims[{e.modality, e.vec.size()}];
    auto it = by_path.find(e.path);
    if (it != by_path.end()) {
        Entry& old = entries[it->second];
        if (!old.vec.empty()) {
            auto d = dims.find({old.modality, old.vec.size()});
            if (--d->second == 0) dims.erase(d);
        }
        old = std::move(e);
        return;
    }
    by_path.emplace(e.path, entries.size());
    entries.push_back(std::move(e));
}

int64_t Index::count(uint8_t modality, size_t length) const {
    auto it = dims.find({modality, length});
    return it == dims.end() ? 0 : it->second;
}

util::Result<std::shared_ptr<const Index>> index(sqlite3* c) {
    uint64_t e = EPOCH.load();
    auto& slot = cached();
    std::shared_ptr<Index> held;
    {
        std::lock_guard lock(slot.mutex);
        if (slot.handle && slot.epoch == e) held = slot.handle;
    }
    if (held) return reader(std::move(held));
    // Built outside the lock: two threads may build at once, and the later one's wins.
    auto built = load(c);
    if (!built) return util::err(built.message());
    std::shared_ptr<Index> replaced;  // freed after the lock
    {
        std::lock_guard lock(slot.mutex);
        slot.epoch = e;
        replaced = std::exchange(slot.handle, std::move(built).value());
        held = slot.handle;
    }
    return reader(std::move(held));
}

util::Result<int64_t> store(sqlite3* c, const nlohmann::json& items) {
    uint64_t e0 = EPOCH.load();
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    db::Stmt st(c, "INSERT OR REPLACE INTO embed(path, cache_key, modality, vec) VALUES(?,?,?,?)");
    if (!st.ok()) return util::err(st.error());

    struct Kept {
        std::string path, key;
        std::vector<uint16_t> vec;
        uint8_t modality;
    };
    std::vector<Kept> kept;
    if (items.is_array()) {
        for (const auto& item : items) {
            if (!item.is_object()) continue;
            auto p = item.find("path");
            if (p == item.end() || !p->is_string() || p->get_ref<const std::string&>().empty()) continue;
            Kept e;
            e.path = p->get<std::string>();
            if (auto k = item.find("key"); k != item.end() && k->is_string()) e.key = k->get<std::string>();
            auto m = item.find("modality");
            e.modality = m == item.end() ? uint8_t{0} : modality_from(*m).value_or(0);
            auto v = item.find("vec");
            if (v != item.end()) e.vec = to_halves(vector_from(*v));
            st.reset();
            db::Param vec = nullptr;
            if (!e.vec.empty()) vec = db::Blob(halves_to_bytes(e.vec));
            if (auto s = st.bind_all({e.path, e.key, static_cast<int64_t>(e.modality), std::move(vec)}); !s)
                return util::err(s.message());
            if (auto s = st.run(); !s) return util::err(s.message());
            kept.push_back(std::move(e));
        }
    }
    if (auto s = tx.commit(); !s) return util::err(s.message());

    uint64_t o = EPOCH.fetch_add(1);
    auto& slot = cached();
    std::lock_guard lock(slot.mutex);
    if (slot.handle && slot.epoch == e0) {
        // Only the cache holds the snapshot (readers take and give back theirs under this
        // lock): patch it in place; otherwise patch a copy so that readers keep the one they have.
        if (slot.handle.use_count() != 1) slot.handle = std::make_shared<Index>(*slot.handle);
        for (const auto& e : kept) slot.handle->put({e.path, e.key, e.vec, e.modality});
        slot.epoch = o + 1;
    }
    return static_cast<int64_t>(kept.size());
}

void index_reset() {
    EPOCH.fetch_add(1);
    {
        auto& slot = cached();
        std::lock_guard lock(slot.mutex);
        slot.handle.reset();
    }
    clear_background();
    RESETS.fetch_add(1);
}

}  // namespace embed
