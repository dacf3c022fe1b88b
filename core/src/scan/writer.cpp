#include "scan/writer.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "db/paths.h"
#include "db/remove_paths.h"
#include "db/schema.h"
#include "scan/run.h"
#include "scan/state.h"
#include "scan/stored.h"
#include "util/trace.h"
#include "util/utf8.h"

namespace scan {
namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
    int64_t bytes = 0, files = 0;
};

// The last-used phase looks up files of at least this length.
constexpr uint64_t LAST_USED_MIN = 262144;

util::Status run_range(sqlite3* c, const std::string& sql, const RootRange& r) {
    db::Stmt st(c, sql);
    if (!st.ok()) return st.status();
    if (auto s = st.bind_all({r.lo, r.hi, r.root}); !s) return s;
    return st.run();
}

// The page cache (and sorter threads) under which a root's rows are written, put back at
// the end. Each page the cache has not held before is fresh memory, and the faults that
// fill it cost more than reading a page again from the log or the file: with the
// connection's large cache they took about half of the writer's time. So the cache stays
// small enough that its buffers are used again:
// - the bulk path appends every row, so few pages are written at once, and full pages go
//   to the log beside the inserts. SQLite's sorter sorts runs the size of the page cache
//   on its worker threads and merges them: small runs fit the processor's caches and keep
//   the threads busy, where one run of everything is sorted on the writer's thread alone;
// - a rescan changes rows all over the table's indexes: the cache must hold the index
//   pages that a few percent of changed rows touch, or the same pages go to the log again
//   and again. On 500,000 files 16 and 32 MiB did alike (about half the time of the large
//   cache) and 8 MiB or less did not; 32 MiB leaves room for larger trees.
class WriteSettings {
  public:
    enum class Path { bulk, difference };
    explicit WriteSettings(sqlite3* c) : m_c(c) {}
    util::Status set(Path path) {
        for (auto [name, value] : {std::pair{"cache_size", &m_cache}, std::pair{"threads", &m_threads}}) {
            db::Stmt st(m_c, std::string("PRAGMA ") + name);
            if (!st.ok()) return st.status();
            auto row = st.step();
            if (!row) return row.status();
            if (!*row) return util::Status::fail(std::string("PRAGMA ") + name + " gave no value");
            *value = st.as_i64(0);
        }
        m_set = true;
        return db::exec(m_c, path == Path::bulk ? BULK_WRITE_SETTINGS : "PRAGMA cache_size=-32768;");
    }
    util::Status restore() {
        if (!m_set) return {};
        m_set = false;
        return db::exec(m_c, "PRAGMA cache_size=" + std::to_string(m_cache) +
                                 "; PRAGMA threads=" + std::to_string(m_threads) + ";");
    }
    ~WriteSettings() { (void)restore(); }

  private:
    sqlite3* m_c;
    int64_t m_cache = 0, m_threads = 0;
    bool m_set = false;
};

// Device and file number of a file with several links, as one key.
struct LinkKey {
    size_t operator()(const std::pair<int64_t, uint64_t>& k) const {
        return std::hash<uint64_t>{}(k.second * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(k.first));
    }
};

void sample(Ctx& ctx, const std::string& path) {
    std::unique_lock lock(progress_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    auto& p = progress_unlocked();
    p.current = path;
    p.files = ctx.files.load(std::memory_order_relaxed);
    p.dirs = ctx.dirs.load(std::memory_order_relaxed);
    p.bytes = ctx.bytes.load(std::memory_order_relaxed);
    p.errors = ctx.errors.load(std::memory_order_relaxed);
    p.elapsed = db::now() - p.started;
}

class Writer {
  public:
    Writer(sqlite3* c, const RootRange& r, Walk& walk, int64_t scan_id, Ctx& ctx, std::string db_path)
        : m_c(c), m_r(r), m_walk(walk), m_scan(scan_id), m_ctx(ctx), m_db_path(std::move(db_path)) {}

    WriterResult run() {
        util::Status s = write();
        publish();
        if (!s) {
            m_ctx.abort.store(true, std::memory_order_relaxed);
            return {WriterResult::State::Error, s.message()};
        }
        if (m_cancelled) return {WriterResult::State::Cancelled, {}};
        WriterResult done{
            WriterResult::State::Done, {}, m_ctx.files.load(), m_ctx.bytes.load(), std::move(m_usage)};
        if (m_ctx.opts.last_used) {
            done.folders.reserve(m_folders.size());
            for (DirItem& f : m_folders) done.folders.push_back({std::move(f.path), f.parent});
            done.seen = std::move(m_seen);
        }
        return done;
    }

  private:
    // Chooses how the root's rows are written. With rows under the root the walk is
    // compared with them and only what changed is written, so unchanged rows keep their
    // ids and duplicate memberships. An index with no file rows at all gets the bulk path:
    // rows first, indexes after.
    util::Status prepare_target() {
        if (m_r.by_difference) {
            m_diff = true;
            if (auto s = m_settings.set(WriteSettings::Path::difference); !s) return s;
            return m_stored.start(m_db_path, m_r);
        }
        if (auto s = m_settings.set(WriteSettings::Path::bulk); !s) return s;
        if (auto s = db::exec(m_c, "DELETE FROM dup_members; DELETE FROM dup_groups;"); !s) return s;
        auto unique_path = db::has_index(m_c, "sqlite_autoindex_files_1");
        if (!unique_path) return unique_path.status();
        if (*unique_path) {
            m_target = "files_new";
            return db::exec(m_c, std::string("DROP TABLE IF EXISTS files_new; CREATE TABLE files_new(") +
                                     db::FILES_COLUMNS + ");");
        }
        return db::exec(m_c, DROP_FILE_INDEXES);
    }

    // The stored row of `path`, when there is one: the rows before it in path order were
    // not walked again and go. The row returned stays valid until m_stored.next().
    util::Result<const StoredFile*> stored_row(std::string_view path) {
        for (;;) {
            const StoredFile* h = m_stored.head();
            if (!h) {
                if (auto s = m_stored.status(); !s) return util::err(s.message());
                return nullptr;
            }
            const int c = h->path.compare(path);
            if (c == 0) return h;
            if (c > 0) return nullptr;
            if (auto s = drop(*h); !s) return util::err(s.message());
            m_stored.next();
        }
    }

    util::Status drop(const StoredFile& f) {
        m_loose.push_back(f.id);
        m_drop->reset();
        if (auto s = m_drop->bind(1, f.id); !s) return s;
        return m_drop->run();
    }

    // One walked file, at m_path: a new row, an update of a row whose values differ, or
    // nothing. A file the last-used phase looks up is kept with its row's id and usage.
    util::Status put_file(size_t name_at, const FileFacts& f) {
        const bool usage = m_ctx.opts.last_used && f.logical >= LAST_USED_MIN && !f.dataless;
        const StoredFile* old = nullptr;
        if (m_diff) {
            auto found = stored_row(m_path);
            if (!found) return found.status();
            old = *found;
        }
        if (m_ctx.opts.last_used)
            m_seen.push_back({m_number, f.accessed, !old || m_r.replaced || old->accessed != f.accessed});
        if (!m_diff) {
            // The bulk path fills an empty table: its rows take the ids 1, 2, ... in the order
            // they are inserted (checked at each statement).
            Pending& p = m_pending[m_held++];
            p.path.assign(m_path);
            p.name_at = name_at;
            p.facts = f;
            p.id = m_next_id++;
            if (usage) m_usage.push_back({p.id, m_path});
            return m_held == m_pending.size() ? flush() : util::Status{};
        }
        if (!old) {
            if (auto s = insert_file(*m_insert, m_path, name_at, f, m_scan); !s) return s;
            if (usage) m_usage.push_back({sqlite3_last_insert_rowid(m_c), m_path});
            return {};
        }
        const lastused::Usage held{old->has_last_used ? std::optional(old->last_used) : std::nullopt,
                                   old->has_use_count ? std::optional(old->use_count) : std::nullopt};
        if (!m_r.replaced && old->same(f)) {
            if (usage) m_usage.push_back({old->id, m_path, held, old->usage_odd, held});
        } else {
            const bool changed = m_r.replaced || old->content_changed(f);
            if (changed) m_loose.push_back(old->id);
            db::Stmt& update = !m_r.replaced && old->same_place(f) ? *m_update_facts : *m_update;
            if (auto s = update_file(update, m_path, name_at, f, m_scan, old->id); !s) return s;
            // The update emptied the row's usage; a file whose bytes stayed keeps what it had.
            if (usage) m_usage.push_back({old->id, m_path, {}, false, changed ? lastused::Usage{} : held});
        }
        m_stored.next();
        return {};
    }

    // The folder whose listing is in `slot`, at m_path, and everything below it, in path
    // order. `number` is its folder number; a folder inside a photo library has none
    // (its pictures are members, counted nowhere).
    util::Status folder(uint32_t slot, uint32_t number, bool library) {
        if (m_ctx.stopping()) return {};
        std::unique_ptr<Listing> listing = m_walk.take(slot);
        for (const SkipItem& k : listing->skips) {
            m_skip->reset();
            if (auto s = m_skip->bind_all({k.path, k.reason, m_scan}); !s) return s;
            if (auto s = m_skip->run(); !s) return s;
        }
        const size_t base = m_path.size();
        Totals sum;
        for (WalkEntry& e : listing->entries) {
            m_path.resize(base);
            m_path += '/';
            m_path += e.name;
            if (e.type == WalkEntry::Type::file) {
                FileFacts& f = e.facts;
                if (!library) {
                    // Of several links to one file, the first in path order holds its space.
                    if (e.nlink > 1 && !m_links.emplace(f.dev, f.ino).second) f.size = 0;
                    m_bytes += f.size;
                    if (m_files++ % 512 == 0) {
                        publish();
                        sample(m_ctx, m_path);
                    }
                    sum.bytes += static_cast<int64_t>(f.size);
                    sum.files += 1;
                }
                m_number = number;
                if (auto s = put_file(base + 1, f); !s) return s;
            } else if (e.type == WalkEntry::Type::folder) {
                const auto id = static_cast<uint32_t>(m_folders.size());
                m_folders.push_back(DirItem{m_path, id, number});
                m_direct.emplace_back();
                if (auto s = folder(e.slot, id, false); !s) return s;
            } else {
                if (auto s = folder(e.slot, 0, true); !s) return s;
            }
            if (m_ctx.stopping()) break;
        }
        m_path.resize(base);
        if (!library) {
            for (const Unnamed& u : listing->unnamed) {
                if (u.nlink > 1 && !m_links.emplace(u.dev, u.ino).second) continue;
                m_bytes += u.bytes;
                sum.bytes += static_cast<int64_t>(u.bytes);
            }
            m_direct[number].bytes += sum.bytes;
            m_direct[number].files += sum.files;
        }
        m_walk.give_back(std::move(listing));
        return {};
    }

    // Writes the rows of the bulk path held so far: a whole batch in one statement.
    util::Status flush() {
        if (m_held == 0) return {};
        const bool whole = m_held == m_pending.size();
        sqlite3_stmt* st = (whole ? *m_batch : *m_single).raw();
        for (size_t k = 0; k < m_held; ++k) {
            const Pending& p = m_pending[k];
            if (k == 0 || !whole) sqlite3_reset(st);
            bind_file(st, whole ? static_cast<int>(k) : 0, p.path, p.name_at, p.facts, m_scan);
            if (!whole)
                if (auto s = inserted(*m_single, p.id); !s) return s;
        }
        const int64_t last = m_pending[m_held - 1].id;
        m_held = 0;
        return whole ? inserted(*m_batch, last) : util::Status{};
    }

    // Runs an insert whose last row must get the id `last`: the last-used phase finds its
    // rows by the ids counted here.
    util::Status inserted(db::Stmt& insert, int64_t last) {
        if (auto s = insert.run(); !s) return s;
        if (sqlite3_last_insert_rowid(m_c) != last)
            return util::Status::fail("the index gave new file rows other ids than expected");
        return {};
    }

    // The counts so far, for the progress and the scan's totals.
    void publish() {
        m_ctx.files.store(m_files, std::memory_order_relaxed);
        m_ctx.bytes.store(m_bytes, std::memory_order_relaxed);
    }

    // The duplicate memberships of rows that went and of files whose bytes may have changed.
    util::Status drop_memberships() {
        db::Stmt members(m_c, "DELETE FROM dup_members WHERE file_id = ? RETURNING group_id");
        if (!members.ok()) return members.status();
        std::vector<int64_t> groups;
        for (int64_t id : m_loose) {
            members.reset();
            if (auto s = members.bind(1, id); !s) return s;
            if (auto s = members.walk([&](const db::Stmt& r) { groups.push_back(r.as_i64(0)); }); !s)
                return s;
        }
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        return db::prune_some_groups(m_c, groups);
    }

    util::Status write() {
        // The write lock from the start: the way the rows are written was chosen before this
        // transaction, and another connection must not change the table's rows until it ends.
        db::Tx tx(m_c, "BEGIN IMMEDIATE");
        if (!tx.begun()) return tx.begun();
        auto t0 = Clock::now();
        const auto cpu0 = util::thread_cpu_time();
        // The bulk path replaces the whole table: decided on rows that another writer may have
        // added since, it would drop them. Nothing is written when the answer changed.
        RootRange now = m_r;
        if (auto s = decide_mode(m_c, now); !s) return s;
        if (now.whole != m_r.whole || now.by_difference != m_r.by_difference)
            return util::Status::fail("The index changed while the scan started: scan again");
        if (auto s = prepare_target(); !s) return s;
        if (auto s = run_range(m_c, "DELETE FROM skipped WHERE (path >= ?1 AND path < ?2) OR path = ?3", m_r);
            !s)
            return s;
        if (m_r.replaced)
            for (const char* table : {"hash_cache", "ilvo", "vision", "media_cache", "embed"})
                if (auto s = run_range(m_c,
                                       std::string("DELETE FROM ") + table +
                                           " WHERE (path >= ?1 AND path < ?2) OR path = ?3",
                                       m_r);
                    !s)
                    return s;
        util::trace("prepare", t0);

        m_folders.push_back({m_r.root, 0, 0});
        m_direct.emplace_back();
        db::Stmt ins(m_c, insert_file_sql(m_target));
        if (!ins.ok()) return ins.status();
        db::Stmt batch(m_c, m_diff ? std::string("SELECT 1") : insert_files_sql(m_target, BULK_ROWS));
        if (!batch.ok()) return batch.status();
        db::Stmt single(m_c, m_diff ? std::string("SELECT 1") : insert_files_sql(m_target, 1));
        if (!single.ok()) return single.status();
        m_batch = &batch;
        m_single = &single;
        m_pending.resize(m_diff ? 0 : BULK_ROWS);
        db::Stmt upd(m_c, m_diff ? update_file_sql() : std::string("SELECT 1"));
        if (!upd.ok()) return upd.status();
        db::Stmt upd_facts(m_c, m_diff ? update_facts_sql() : std::string("SELECT 1"));
        if (!upd_facts.ok()) return upd_facts.status();
        db::Stmt drop(m_c, m_diff ? "DELETE FROM files WHERE id = ?" : "SELECT 1");
        if (!drop.ok()) return drop.status();
        db::Stmt skip(m_c, "INSERT OR REPLACE INTO skipped(path, reason, scan_id) VALUES(?,?,?)");
        if (!skip.ok()) return skip.status();
        m_insert = &ins;
        m_update = &upd;
        m_update_facts = &upd_facts;
        m_drop = &drop;
        m_skip = &skip;

        m_path = m_r.root == "/" ? std::string() : m_r.root;
        if (auto s = folder(0, 0, false); !s) return s;
        if (CANCEL.load(std::memory_order_relaxed)) {
            m_cancelled = true;
            return {};  // the guard rolls the root back
        }
        if (m_ctx.stopping()) return util::Status::fail("the walk stopped");
        if (auto s = flush(); !s) return s;
        if (m_diff) {
            // Rows after the last walked path were not walked again either.
            for (const StoredFile* h; (h = m_stored.head());) {
                if (auto s = this->drop(*h); !s) return s;
                m_stored.next();
            }
            if (auto s = m_stored.status(); !s) return s;
            if (auto s = drop_memberships(); !s) return s;
        }
        util::trace("writer: file rows", t0);
        util::trace("writer: of which on the processor", util::thread_cpu_time() - cpu0);
        util::trace("writer: of which waiting for listings", m_walk.waited());
        auto t1 = Clock::now();
        if (auto s = folder_rows(); !s) return s;
        util::trace("writer: folder rollups + rows", t1);

        set_phase("finishing");
        if (!m_diff) {
            auto t2 = Clock::now();
            if (m_target == "files_new")
                if (auto s = db::exec(m_c, "DROP TABLE files; ALTER TABLE files_new RENAME TO files;"); !s)
                    return s;
            if (auto s = db::exec(m_c, "CREATE UNIQUE INDEX IF NOT EXISTS files_path ON files(path);"); !s)
                return s;
            if (auto s = db::exec(m_c, db::FILES_INDEXES); !s) return s;
            if (auto s = m_settings.restore(); !s) return s;
            util::trace("build indexes", t2);
        }
        auto t3 = Clock::now();
        if (auto s = tx.commit(); !s) return s;
        util::trace("commit", t3);
        return {};
    }

    util::Status folder_rows() {
        // Totals by folder number: a parent's number is below its children's, so going down
        // from the highest number adds each folder up before its parent.
        const size_t n = m_folders.size();
        std::vector<Totals>& totals = m_direct;
        for (size_t id = n; id-- > 1;) {
            const DirItem& f = m_folders[id];
            totals[f.parent].bytes += totals[id].bytes;
            totals[f.parent].files += totals[id].files;
        }
        // Rows are written in path order: each insert then lands next to the last one in the
        // path and parent indexes, and the stored rows are met in the same order.
        std::vector<size_t> by_path(m_folders.size());
        for (size_t i = 0; i < by_path.size(); ++i) by_path[i] = i;
        std::sort(by_path.begin(), by_path.end(),
                  [&](size_t a, size_t b) { return m_folders[a].path < m_folders[b].path; });
        db::Stmt row(m_c,
                     "INSERT OR REPLACE INTO folders(path,parent,name,size,file_count,depth,scan_id) "
                     "VALUES(?,?,?,?,?,?,?)");
        if (!row.ok()) return row.status();
        // A folder whose place is as stored gets its totals written in place: a replace would
        // delete the row and insert it again, through its path and parent indexes too.
        db::Stmt totals_row(m_c, "UPDATE folders SET size=?2, file_count=?3, scan_id=?4 WHERE path=?1");
        if (!totals_row.ok()) return totals_row.status();
        db::Stmt hist(m_c, "INSERT OR REPLACE INTO folder_history(scan_id,path,size) VALUES(?,?,?)");
        if (!hist.ok()) return hist.status();
        FolderStream folders;
        if (m_diff)
            if (auto s = folders.start(m_db_path, m_r); !s) return s;
        db::Stmt drop(m_c, "DELETE FROM folders WHERE path = ?");
        if (!drop.ok()) return drop.status();
        const auto drop_folder = [&](const std::string& path) {
            drop.reset();
            if (auto s = drop.bind(1, path); !s) return s;
            return drop.run();
        };
        const int64_t root_depth = depth_of(m_r.root);
        // The volume root has no parent: giving it "/" would list it among its own children.
        const std::string root_parent = m_r.root == "/" ? "" : db::parent_of(m_r.root);
        for (size_t i : by_path) {
            const DirItem& f = m_folders[i];
            const Totals& t = totals[f.id];
            const int64_t depth = depth_of(f.path);
            const std::string_view path = f.path, name = path.substr(path.rfind('/') + 1),
                                   parent = f.id == 0 ? std::string_view(root_parent)
                                                      : path.substr(0, std::max<size_t>(path.rfind('/'), 1));
            const StoredFolder* old = nullptr;
            if (m_diff)
                for (;;) {
                    auto h = folders.head();
                    if (!h) return h.status();
                    if (!*h || (*h)->path > f.path) break;
                    if ((*h)->path == f.path) {
                        old = *h;
                        break;
                    }
                    if (auto s = drop_folder((*h)->path); !s) return s;
                    folders.next();
                }
            const bool placed = old && old->parent == parent && old->name == name && old->depth == depth;
            const bool same = placed && old->size == t.bytes && old->file_count == t.files;
            if (old) folders.next();
            if (placed && !same) {
                sqlite3_stmt* st = totals_row.raw();
                sqlite3_reset(st);
                sqlite3_bind_text(st, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
                sqlite3_bind_int64(st, 2, t.bytes);
                sqlite3_bind_int64(st, 3, t.files);
                sqlite3_bind_int64(st, 4, m_scan);
                if (auto s = totals_row.run(); !s) return s;
            } else if (!same) {
                sqlite3_stmt* st = row.raw();
                sqlite3_reset(st);
                // Bound in place: the texts outlive the statement's run.
                for (auto [at, text] : {std::pair{1, path}, std::pair{2, parent}, std::pair{3, name}})
                    sqlite3_bind_text(st, at, text.data() ? text.data() : "", static_cast<int>(text.size()),
                                      SQLITE_STATIC);
                sqlite3_bind_int64(st, 4, t.bytes);
                sqlite3_bind_int64(st, 5, t.files);
                sqlite3_bind_int64(st, 6, depth);
                sqlite3_bind_int64(st, 7, m_scan);
                if (auto s = row.run(); !s) return s;
            }
            if (depth - root_depth <= 3 && (t.bytes >= 10485760 || depth == root_depth)) {
                hist.reset();
                if (auto s = hist.bind_all({m_scan, f.path, t.bytes}); !s) return s;
                if (auto s = hist.run(); !s) return s;
            }
        }
        if (!m_diff) return {};
        for (;;) {
            auto h = folders.head();
            if (!h) return h.status();
            if (!*h) return {};
            if (auto s = drop_folder((*h)->path); !s) return s;
            folders.next();
        }
    }

    sqlite3* m_c;
    const RootRange& m_r;
    Walk& m_walk;
    int64_t m_scan;
    Ctx& m_ctx;
    const std::string m_db_path;
    std::string m_target = "files";
    bool m_cancelled = false;
    bool m_diff = false;
    WriteSettings m_settings{m_c};
    StoredStream m_stored;
    std::vector<int64_t> m_loose;  // ids whose duplicate memberships go
    std::vector<UsageRow> m_usage;
    // A file row of the bulk path waiting for its batch.
    struct Pending {
        std::string path;
        size_t name_at = 0;
        FileFacts facts;
        int64_t id = 0;
    };
    std::vector<Pending> m_pending;  // BULK_ROWS of them; the first m_held hold rows
    size_t m_held = 0;
    int64_t m_next_id = 1;
    db::Stmt* m_batch = nullptr;   // inserts BULK_ROWS rows
    db::Stmt* m_single = nullptr;  // inserts one, for the last rows
    db::Stmt* m_insert = nullptr;
    db::Stmt* m_update = nullptr;
    db::Stmt* m_update_facts = nullptr;
    db::Stmt* m_drop = nullptr;
    db::Stmt* m_skip = nullptr;
    uint64_t m_files = 0, m_bytes = 0;   // counted here, published to m_ctx now and then
    std::string m_path;                  // the path being written
    std::vector<DirItem> m_folders;      // by folder number, the root first
    uint32_t m_number = 0;               // the number of the folder of the file put_file() takes
    std::vector<lastused::Seen> m_seen;  // each file's access time, for the last-used phase
    std::vector<Totals> m_direct;        // by folder number: the files right in it
    std::unordered_set<std::pair<int64_t, uint64_t>, LinkKey> m_links;  // files with several links seen
};

}  // namespace

const char* const BULK_WRITE_SETTINGS = "PRAGMA cache_size=-4096; PRAGMA threads=8;";
const char* const DROP_FILE_INDEXES =
    "DROP INDEX IF EXISTS files_path; DROP INDEX IF EXISTS files_parent; DROP INDEX IF EXISTS files_dir;"
    "DROP INDEX IF EXISTS files_size; DROP INDEX IF EXISTS files_logical; DROP INDEX IF EXISTS files_kind;"
    "DROP INDEX IF EXISTS files_cat; DROP INDEX IF EXISTS files_name; DROP INDEX IF EXISTS files_real;";

WriterResult writer(sqlite3* c, const RootRange& range, Walk& walk, int64_t scan_id, Ctx& ctx,
                    const std::string& db_path) {
    return Writer(c, range, walk, scan_id, ctx, db_path).run();
}

}  // namespace scan
