// The work list's three phases, its second tier with cursors, and the re-check set.
#include "meaning/pending.h"

#include <algorithm>
#include <unordered_set>

#include "db/generation.h"
#include "db/paths.h"
#include "embed/index.h"
#include "embed/scope.h"
#include "kind/kind.h"
#include "util/home.h"

namespace meaning {
namespace {

// The second tier and the scan generation it was built for. Held only to read or replace
// the pair; the list itself is built outside it.
struct Tier2Slot {
    std::mutex mutex;
    uint64_t generation = 0;             // guarded by mutex
    std::shared_ptr<const Tier2> value;  // guarded by mutex
};

Tier2Slot& tier2_slot() {
    static Tier2Slot s;
    return s;
}

// The re-check set; locked only for short copies, inserts and removals.
struct Dirty {
    std::mutex mutex;
    std::unordered_set<std::string> paths;  // guarded by mutex
};

Dirty& dirty() {
    static Dirty d;
    return d;
}

// Empties the re-check set and rewinds the cursors once for every reset of the vector
// index since the last call; every entry point of the work list calls it first.
void follow_resets() {
    static std::atomic<uint64_t> seen{0};
    const uint64_t now = embed::RESETS.load();
    if (seen.exchange(now) == now) return;
    clear_recheck_set();
    recheck();
}

void forget_dirty(const std::string& path) {
    auto& d = dirty();
    std::lock_guard lock(d.mutex);
    d.paths.erase(path);
}

// One work-list call: the scope, the index, what was asked for and what was emitted so far.
class WorkList {
  public:
    WorkList(const embed::Scope& scope, const embed::Index& index, const std::vector<uint8_t>& modalities,
             size_t limit)
        : m_scope(scope), m_index(index), m_modalities(modalities), m_limit(limit) {
        m_images = std::find(modalities.begin(), modalities.end(), 1) != modalities.end();
        m_audio = std::find(modalities.begin(), modalities.end(), 2) != modalities.end();
    }

    bool full() const { return m_items.size() >= m_limit; }
    bool emitted(const std::string& path) const { return m_emitted.count(path) != 0; }
    nlohmann::json take() { return std::move(m_items); }

    // Appends the file's work item and returns true, or returns false when it needs nothing
    // (out of scope, a modality not asked for, already emitted, or stored under its key).
    bool offer(const FileRow& f) {
        if (!m_scope.contains(f.path)) return false;
        uint8_t m = modality_of(f.kind, f.path, f.logical, m_images, m_audio);
        if (std::find(m_modalities.begin(), m_modalities.end(), m) == m_modalities.end()) return false;
        if (emitted(f.path)) return false;
        std::string key = cache_key(f.logical, f.kind, f.path, f.visual, m, f.modified);
        // A stored failure (empty vector) counts too: it is not offered again for this version.
        const embed::Entry* e = m_index.get(f.path);
        if (e && e->key == key && e->modality == m) return false;
        m_emitted.insert(f.path);
        auto [title, text] = doc_text(f.path, f.kind, f.logical, f.visual, f.modified);
        m_items.push_back({{"key", std::move(key)},
                           {"modality", m},
                           {"path", f.path},
                           {"text", std::move(text)},
                           {"title", std::move(title)}});
        return true;
    }

  private:
    const embed::Scope& m_scope;
    const embed::Index& m_index;
    const std::vector<uint8_t>& m_modalities;
    size_t m_limit;
    bool m_images = false, m_audio = false;
    std::unordered_set<std::string> m_emitted;
    nlohmann::json m_items = nlohmann::json::array();
};

// The FileRow of one row of `st` after binding `key`, nothing when no row matches.
template <class Key>
util::Result<std::optional<FileRow>> read_row(db::Stmt& st, const Key& key) {
    st.reset();
    if (auto s = st.bind(1, key); !s) return util::err(s.message());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return std::optional<FileRow>();
    auto row = file_row(st);
    if (!row) return util::err(row.message());
    return std::optional<FileRow>(std::move(row).value());
}

std::vector<const decide::Cand*> by_size(const std::vector<std::shared_ptr<const decide::Cand>>& candidates) {
    std::vector<const decide::Cand*> out;
    for (const auto& c : candidates)
        if (c->verdict != decide::Verdict::Keep) out.push_back(c.get());
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->size > b->size; });
    return out;
}

}  // namespace

util::Result<nlohmann::json> pending(sqlite3* c,
                                     const std::vector<std::shared_ptr<const decide::Cand>>& candidates,
                                     int64_t limit, const std::vector<uint8_t>& modalities) {
    follow_resets();
    auto idx = embed::index(c);
    if (!idx) return util::err(idx.message());
    auto sc = embed::scope(c);
    if (!sc) return util::err(sc.message());
    WorkList work(*sc, **idx, modalities, static_cast<size_t>(std::max<int64_t>(limit, 0)));

    // Phase 1: the clean-up candidates, largest first.
    for (const decide::Cand* cand : by_size(candidates)) {
        if (work.full()) break;
        work.offer({cand->path, cand->kind, cand->logical, cand->modified, cand->visual});
    }
    if (work.full()) return work.take();

    // Phase 2: files whose photo notes changed.
    std::vector<std::string> recheck_paths;
    {
        auto& d = dirty();
        std::lock_guard lock(d.mutex);
        recheck_paths.assign(d.paths.begin(), d.paths.end());
    }
    if (!recheck_paths.empty()) {
        db::Stmt st(c, FILE_ROW_SQL + " WHERE f.path = ?");
        if (!st.ok()) return util::err(st.error());
        for (const auto& path : recheck_paths) {
            if (work.full()) break;
            auto row = read_row(st, path);
            if (!row) return util::err(row.message());
            if (!*row) {
                forget_dirty(path);
                continue;
            }
            bool was_emitted = work.emitted(path);
            if (!work.offer(**row) && !was_emitted) forget_dirty(path);
        }
    }

    // Phase 3: the second tier, from the cursor of this set of modalities.
    auto t2 = tier2(c);
    if (!t2) return util::err(t2.message());
    const Tier2& tier = **t2;
    unsigned mask = 0;
    for (uint8_t m : modalities) mask |= (1u << m) & 7u;
    uint64_t start;
    {
        std::lock_guard lock(tier.cursor_mutex);
        start = tier.cursors[mask];
    }
    uint64_t tracked = start;
    if (start < tier.files.size() && !work.full()) {
        db::Stmt st(c, FILE_ROW_SQL + " WHERE f.id = ?");
        if (!st.ok()) return util::err(st.error());
        for (uint64_t p = start; p < tier.files.size() && !work.full(); ++p) {
            auto row = read_row(st, tier.files[p].first);
            if (!row) return util::err(row.message());
            bool needs_nothing = true;
            if (*row) {
                // A file emitted by an earlier phase still needs its vector: it holds the cursor.
                bool was_emitted = work.emitted((*row)->path);
                needs_nothing = !work.offer(**row) && !was_emitted;
            }
            if (p == tracked && needs_nothing) tracked = p + 1;
        }
    }
    {
        std::lock_guard lock(tier.cursor_mutex);
        tier.cursors[mask] = std::max(tier.cursors[mask], tracked);
    }
    return work.take();
}

util::Result<int64_t> eligible(sqlite3* c,
                               const std::vector<std::shared_ptr<const decide::Cand>>& candidates) {
    follow_resets();
    auto sc = embed::scope(c);
    if (!sc) return util::err(sc.message());
    std::unordered_set<int64_t> ids;
    for (const auto& cand : candidates)
        if (cand->verdict != decide::Verdict::Keep && sc->contains(cand->path)) ids.insert(cand->id);
    auto t2 = tier2(c);
    if (!t2) return util::err(t2.message());
    int64_t more = 0;
    for (const auto& [id, path] : (*t2)->files)
        if (!ids.count(id) && sc->contains(path)) ++more;
    return static_cast<int64_t>(ids.size()) + more;
}

util::Result<std::shared_ptr<const Tier2>> tier2(sqlite3* c) {
    follow_resets();
    uint64_t gen = db::index_word(c).key();
    auto& slot = tier2_slot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.value && slot.generation == gen) return slot.value;
    }
    std::string home = util::home();
    while (!home.empty() && home.back() == '/') home.pop_back();
    db::Stmt st(
        c,
        "SELECT f.id, f.path, coalesce(f.kind, ''), f.cat FROM files f\n"
        "             WHERE f.path >= ?1 AND f.path < ?2 AND coalesce(f.kind, '') NOT IN ('app', 'library')\n"
        "               AND f.path NOT LIKE '%/Library/%' AND f.path NOT LIKE '%.app/%'\n"
        "               AND f.path NOT LIKE '%/node_modules/%' AND f.path NOT LIKE '%/.git/%'\n"
        "             ORDER BY coalesce(f.modified, 0) DESC");
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind_all({home + "/", home + "0"}); !s) return util::err(s.message());
    auto value = std::make_shared<Tier2>();
    auto read = st.for_each_row<int64_t, std::string, std::string, std::optional<int64_t>>(
        [&](int64_t id, std::string path, const std::string& kind, std::optional<int64_t> cat) {
            using kind::Category;
            const Category c = cat ? static_cast<Category>(*cat) : kind::category(path, kind);
            // Media, documents, downloads and other: the user's own files.
            const bool users = c == Category::Media || c == Category::Documents || c == Category::Downloads ||
                               c == Category::Other;
            if (users && !kind::regenerable_dir(path)) value->files.emplace_back(id, std::move(path));
        });
    if (!read) return util::err(read.message());
    std::lock_guard lock(slot.mutex);
    slot.generation = gen;
    slot.value = value;
    return std::shared_ptr<const Tier2>(std::move(value));
}

void recheck() {
    auto& slot = tier2_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.value) return;
    std::lock_guard cursors(slot.value->cursor_mutex);
    slot.value->cursors.fill(0);
}

void touch(sqlite3* c, const nlohmann::json& items) {
    follow_resets();
    auto idx = embed::index(c);
    if (!idx || !items.is_array()) return;
    auto& d = dirty();
    std::lock_guard lock(d.mutex);
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        auto p = item.find("path");
        if (p == item.end() || !p->is_string()) continue;
        const embed::Entry* e = (*idx)->get(p->get_ref<const std::string&>());
        if (e && e->modality == 0) d.paths.insert(p->get<std::string>());
    }
}

void clear_recheck_set() {
    auto& d = dirty();
    std::lock_guard lock(d.mutex);
    d.paths.clear();
}

}  // namespace meaning
