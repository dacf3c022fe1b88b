#include "scan/writer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "db/paths.h"
#include "db/remove_paths.h"
#include "db/schema.h"
#include "scan/run.h"
#include "scan/state.h"
#include "scan/stored.h"
#include "util/trace.h"

namespace scan {
namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
    int64_t bytes = 0, files = 0;
};

// The last-used phase looks up files of at least this length.
constexpr uint64_t LAST_USED_MIN = 262144;

const char* const DROP_FILE_INDEXES =
    "DROP INDEX IF EXISTS files_path; DROP INDEX IF EXISTS files_parent; DROP INDEX IF EXISTS files_dir;"
    "DROP INDEX IF EXISTS files_size; DROP INDEX IF EXISTS files_logical; DROP INDEX IF EXISTS files_kind;"
    "DROP INDEX IF EXISTS files_cat; DROP INDEX IF EXISTS files_name; DROP INDEX IF EXISTS files_real;";

util::Status run_range(sqlite3* c, const std::string& sql, const RootRange& r) {
    db::Stmt st(c, sql);
    if (!st.ok()) return st.status();
    if (auto s = st.bind_all({r.lo, r.hi, r.root}); !s) return s;
    return st.run();
}

// The settings under which the bulk path builds the file indexes. SQLite's sorter sorts
// runs the size of the page cache on its worker threads and merges them: small runs fit
// the processor's caches and keep the threads busy, where one run of everything is sorted
// on the writer's thread alone. The page cache is small only for these statements.
class SorterSettings {
  public:
    explicit SorterSettings(sqlite3* c) : m_c(c) {}
    util::Status set() {
        for (auto [name, value] : {std::pair{"cache_size", &m_cache}, std::pair{"threads", &m_threads}}) {
            db::Stmt st(m_c, std::string("PRAGMA ") + name);
            if (!st.ok()) return st.status();
            auto row = st.step();
            if (!row) return row.status();
            if (!*row) return util::Status::fail(std::string("PRAGMA ") + name + " gave no value");
            *value = st.as_i64(0);
        }
        m_set = true;
        return db::exec(m_c, "PRAGMA cache_size=-4096; PRAGMA threads=8;");
    }
    util::Status restore() {
        if (!m_set) return {};
        m_set = false;
        return db::exec(m_c, "PRAGMA cache_size=" + std::to_string(m_cache) +
                                 "; PRAGMA threads=" + std::to_string(m_threads) + ";");
    }
    ~SorterSettings() { (void)restore(); }

  private:
    sqlite3* m_c;
    int64_t m_cache = 0, m_threads = 0;
    bool m_set = false;
};

// Frees the walk's spent items on a thread of its own: their texts were allocated by the
// walker threads, and giving each back took a part of the single writer's time. Frees
// them on the caller's thread when no thread can be started.
class Reaper {
  public:
    Reaper() {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~Reaper() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    void take(std::vector<Batch>&& round) {
        if (!m_thread.joinable()) {
            round.clear();
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_rounds.push_back(std::move(round));
        }
        m_wake.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_done || !m_rounds.empty(); });
            if (m_rounds.empty()) return;
            std::vector<std::vector<Batch>> rounds;
            rounds.swap(m_rounds);
            lock.unlock();
            rounds.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::vector<Batch>> m_rounds;  // m_mutex
    bool m_done = false;                       // m_mutex
    std::thread m_thread;
};

class Writer {
  public:
    Writer(sqlite3* c, const RootRange& r, Channel& ch, int64_t scan_id, Ctx& ctx, StoredRows* stored,
           std::future<util::Status>* loaded)
        : m_c(c), m_r(r), m_ch(ch), m_scan(scan_id), m_ctx(ctx), m_stored(stored), m_loaded(loaded) {}

    WriterResult run() {
        bool ended = false;
        util::Status s = write(ended);
        if (!s) {
            m_ctx.abort.store(true, std::memory_order_relaxed);
            std::vector<Batch> rest;
            if (!ended)
                while (m_ch.receive(rest)) {
                }
            return {WriterResult::State::Error, s.message()};
        }
        if (m_cancelled) return {WriterResult::State::Cancelled, {}};
        return {WriterResult::State::Done, {}, m_ctx.files.load(), m_ctx.bytes.load(), std::move(m_usage)};
    }

  private:
    // Chooses how the root's rows are written. With rows under the root the walk is
    // compared with them and only what changed is written, so unchanged rows keep their
    // ids and duplicate memberships. An index with no file rows at all gets the bulk path:
    // rows first, indexes after.
    util::Status prepare_target() {
        if (m_r.by_difference) {
            m_diff = true;
            if (!m_stored || !m_loaded) return util::Status::fail("the stored rows were not read");
            if (auto s = m_loaded->get(); !s) return s;
            return {};
        }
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

    // What a rescan found for one walked file: its stored row, and whether that row holds
    // the file's values already.
    struct Match {
        StoredFile* old = nullptr;
        bool same = false;
    };

    // Looks up and compares the files of one round on every core, marking their rows as
    // seen, so that this thread is left with the rows that differ. Fills m_matches by the
    // items' positions in the round.
    void match_round(std::vector<Batch>& batches) {
        m_starts.assign(1, 0);
        for (const auto& b : batches) m_starts.push_back(m_starts.back() + b.size());
        m_matches.assign(m_starts.back(), Match{});
        tbb::parallel_for(tbb::blocked_range<size_t>(0, batches.size()), [&](const auto& r) {
            for (size_t b = r.begin(); b != r.end(); ++b)
                for (size_t i = 0; i < batches[b].size(); ++i)
                    if (const auto* f = std::get_if<FileRec>(&batches[b][i])) {
                        Match& m = m_matches[m_starts[b] + i];
                        m.old = m_stored->files.find(f->path);
                        if (!m.old) continue;
                        m.old->seen = true;
                        m.same = m.old->same(*f);
                    }
        });
    }

    // One walked file: a new row, an update of a row whose values differ, or nothing.
    // A file the last-used phase looks up is kept with its row's id and usage.
    util::Status put_file(const FileRec& f, const Match& m) {
        const bool usage = m_ctx.opts.last_used && f.logical >= LAST_USED_MIN && !f.dataless;
        if (!m.old) {
            if (auto s = insert_file(*m_insert, f, m_scan); !s) return s;
            if (usage) m_usage.push_back({sqlite3_last_insert_rowid(m_c), f.path});
            return {};
        }
        if (m.same) {
            if (usage) {
                const StoredFile& o = *m.old;
                lastused::Usage held{o.has_last_used ? std::optional(o.last_used) : std::nullopt,
                                     o.has_use_count ? std::optional(o.use_count) : std::nullopt};
                m_usage.push_back({o.id, f.path, held, o.usage_odd});
            }
            return {};
        }
        if (m.old->content_changed(f)) m_loose.push_back(m.old->id);
        if (auto s = update_file(*m_update, f, m_scan, m.old->id); !s) return s;
        if (usage) m_usage.push_back({m.old->id, f.path});
        return {};
    }

    // Rows of files the walk did not find again go, and with them the duplicate memberships
    // of those rows and of files whose bytes may have changed.
    util::Status drop_unseen() {
        db::Stmt drop(m_c, "DELETE FROM files WHERE id = ?");
        if (!drop.ok()) return drop.status();
        for (const auto& part : m_stored->files.parts())
            for (const StoredFile& f : part) {
                if (f.seen) continue;
                m_loose.push_back(f.id);
                drop.reset();
                if (auto s = drop.bind(1, f.id); !s) return s;
                if (auto s = drop.run(); !s) return s;
            }
        db::Stmt members(m_c, "DELETE FROM dup_members WHERE file_id = ? RETURNING group_id");
        if (!members.ok()) return members.status();
        std::vector<int64_t> groups;
        for (int64_t id : m_loose) {
            members.reset();
            if (auto s = members.bind(1, id); !s) return s;
            for (;;) {
                auto r = members.step();
                if (!r) return r.status();
                if (!*r) break;
                groups.push_back(members.as_i64(0));
            }
        }
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        return db::prune_some_groups(m_c, groups);
    }

    util::Status write(bool& ended) {
        // The write lock from the start: the way the rows are written was chosen before this
        // transaction, and another connection must not change the table's rows until it ends.
        db::Tx tx(m_c, "BEGIN IMMEDIATE");
        if (!tx.begun()) return tx.begun();
        auto t0 = Clock::now();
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
        util::trace(m_diff ? "wait for stored rows" : "prepare", t0);

        m_folders.push_back({m_r.root, 0, 0});
        m_at.push_back(0);
        db::Stmt ins(m_c, insert_file_sql(m_target));
        if (!ins.ok()) return ins.status();
        db::Stmt upd(m_c, m_diff ? update_file_sql() : std::string("SELECT 1"));
        if (!upd.ok()) return upd.status();
        m_insert = &ins;
        m_update = &upd;
        db::Stmt skip(m_c, "INSERT OR REPLACE INTO skipped(path, reason, scan_id) VALUES(?,?,?)");
        if (!skip.ok()) return skip.status();

        std::vector<Batch> batches;
        while (m_ch.receive(batches)) {
            if (m_diff) match_round(batches);
            size_t at = 0;
            for (auto& batch : batches)
                for (auto& item : batch) {
                    const size_t k = at++;
                    if (auto* f = std::get_if<FileRec>(&item)) {
                        if (auto s = put_file(*f, m_diff ? m_matches[k] : Match{}); !s) return s;
                    } else if (auto* sum = std::get_if<FolderSum>(&item)) {
                        if (sum->folder >= m_direct.size()) m_direct.resize(sum->folder + 1);
                        m_direct[sum->folder].bytes += sum->bytes;
                        m_direct[sum->folder].files += sum->files;
                    } else if (auto* d = std::get_if<DirItem>(&item)) {
                        if (d->id >= m_at.size()) m_at.resize(d->id + 1, NOWHERE);
                        m_at[d->id] = m_folders.size();
                        m_folders.push_back(std::move(*d));
                    } else if (auto* k = std::get_if<SkipItem>(&item)) {
                        skip.reset();
                        if (auto s = skip.bind_all({k->path, k->reason, m_scan}); !s) return s;
                        if (auto s = skip.run(); !s) return s;
                    }
                }
            m_reaper.take(std::move(batches));
            batches.clear();
        }
        ended = true;
        if (CANCEL.load(std::memory_order_relaxed)) {
            m_cancelled = true;
            return {};  // the guard rolls the root back
        }
        if (m_diff)
            if (auto s = drop_unseen(); !s) return s;
        util::trace("writer: file rows", t0);
        auto t1 = Clock::now();
        if (auto s = folder_rows(); !s) return s;
        util::trace("writer: folder rollups + rows", t1);

        set_phase("finishing");
        if (!m_diff) {
            auto t2 = Clock::now();
            if (m_target == "files_new")
                if (auto s = db::exec(m_c, "DROP TABLE files; ALTER TABLE files_new RENAME TO files;"); !s)
                    return s;
            SorterSettings sorter(m_c);
            if (auto s = sorter.set(); !s) return s;
            if (auto s = db::exec(m_c, "CREATE UNIQUE INDEX IF NOT EXISTS files_path ON files(path);"); !s)
                return s;
            if (auto s = db::exec(m_c, db::FILES_INDEXES); !s) return s;
            if (auto s = sorter.restore(); !s) return s;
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
        const size_t n = m_at.size();
        if (std::count(m_at.begin(), m_at.end(), NOWHERE) != 0 || m_folders.size() != n)
            return util::Status::fail("the walk numbered its folders wrongly");
        m_direct.resize(n);
        std::vector<Totals>& totals = m_direct;
        for (size_t id = n; id-- > 1;) {
            const DirItem& f = m_folders[m_at[id]];
            totals[f.parent].bytes += totals[id].bytes;
            totals[f.parent].files += totals[id].files;
        }
        // Rows are written in path order: each insert then lands next to the last one in the
        // path and parent indexes.
        std::vector<size_t> by_path(m_folders.size());
        for (size_t i = 0; i < by_path.size(); ++i) by_path[i] = i;
        std::sort(by_path.begin(), by_path.end(),
                  [&](size_t a, size_t b) { return m_folders[a].path < m_folders[b].path; });
        db::Stmt row(m_c,
                     "INSERT OR REPLACE INTO folders(path,parent,name,size,file_count,depth,scan_id) "
                     "VALUES(?,?,?,?,?,?,?)");
        if (!row.ok()) return row.status();
        db::Stmt hist(m_c, "INSERT OR REPLACE INTO folder_history(scan_id,path,size) VALUES(?,?,?)");
        if (!hist.ok()) return hist.status();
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
            StoredFolder* old = nullptr;
            if (m_diff)
                if (auto it = m_stored->folders.find(f.path); it != m_stored->folders.end())
                    old = &it->second;
            const bool same = old && old->parent == parent && old->name == name && old->size == t.bytes &&
                              old->file_count == t.files && old->depth == depth;
            if (old) old->seen = true;
            if (!same) {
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
        db::Stmt drop(m_c, "DELETE FROM folders WHERE path = ?");
        if (!drop.ok()) return drop.status();
        for (const auto& [path, f] : m_stored->folders) {
            if (f.seen) continue;
            drop.reset();
            if (auto s = drop.bind(1, path); !s) return s;
            if (auto s = drop.run(); !s) return s;
        }
        return {};
    }

    sqlite3* m_c;
    const RootRange& m_r;
    Channel& m_ch;
    int64_t m_scan;
    Ctx& m_ctx;
    std::string m_target = "files";
    bool m_cancelled = false;
    bool m_diff = false;
    StoredRows* m_stored;
    std::future<util::Status>* m_loaded;
    std::vector<int64_t> m_loose;  // ids whose duplicate memberships go
    std::vector<size_t> m_starts;  // where each batch of a round starts among its items
    std::vector<Match> m_matches;  // a rescan's findings for the items of a round
    std::vector<UsageRow> m_usage;
    db::Stmt* m_insert = nullptr;
    db::Stmt* m_update = nullptr;
    static constexpr size_t NOWHERE = ~size_t{0};
    std::vector<DirItem> m_folders;  // in arrival order, the root first
    std::vector<size_t> m_at;        // by folder number: its place in m_folders
    std::vector<Totals> m_direct;    // by folder number: the files right in it
    Reaper m_reaper;
};

}  // namespace

WriterResult writer(sqlite3* c, const RootRange& range, Channel& ch, int64_t scan_id, Ctx& ctx,
                    StoredRows* stored, std::future<util::Status>* loaded) {
    return Writer(c, range, ch, scan_id, ctx, stored, loaded).run();
}

}  // namespace scan
