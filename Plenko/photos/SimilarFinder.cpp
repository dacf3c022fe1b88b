/*
 * Finds groups of pictures, and of videos if asked, that look alike, and keeps the list shown in
 * step with files that go and come back. A search narrows in stages: hashes of all files give
 * candidate pairs, prints, detail prints and pixel digests confirm or drop them, the surviving
 * pairs are joined into groups, and each group gets its facts and the copy to keep. Results
 * already in the media cache are used first and new ones are written back. m_found holds what the
 * search found; publish derives m_groups from it and m_gone. The Search object carries the cancel
 * flag and early results between stages.
 */
#include "SimilarFinder.h"

#include <QMutex>
#include <QStandardPaths>
#include <algorithm>
#include <bit>
#include <limits>
#include <nlohmann/json.hpp>

#include "Blocking.h"
#include "Core.h"
#include "CoreError.h"
#include "Fmt.h"

namespace {

constexpr int kMaxHamming = 12;
// Used for the feature prints and for the detail prints, which may each need a picture decoded.
constexpr int kPrintWidth = 8;
// Steps that decode pictures in full (pixel digests) or read their facts, four at a time: eight
// were faster on eight cores but slower on two.
constexpr int kGroupWidth = 4;
constexpr int kHashWidth = 8;

// The fingerprint of a file: an image's picture and its fingerprint in one call on the blocking
// pool (each return to the GUI thread between the two waited for that thread, which a loaded
// machine leaves idle for a while); a video's frame through `frame`, then the fingerprint.
template <class R>
QCoro::Task<std::optional<R>> fingerprint(FileItem file, std::optional<QImage> (*picture)(const QString&),
                                          QCoro::Task<std::optional<QImage>> (*frame)(FileItem),
                                          std::optional<R> (*make)(const QImage&)) {
    // An image never comes back to the calling thread between its two halves; a video must,
    // because its frame arrives through a task of its own.
    if (file.kind != QStringLiteral("video")) {
        const QString path = file.path;
        QCoro::Task<std::optional<R>> making = Blocking::run([path, picture, make]() -> std::optional<R> {
            const std::optional<QImage> image = picture(path);
            return image ? make(*image) : std::nullopt;
        });
        co_return co_await std::move(making);
    }
    QCoro::Task<std::optional<QImage>> grabbing = frame(file);
    const std::optional<QImage> still = co_await std::move(grabbing);
    // Without a frame there is nothing to measure, so the pool is not bothered.
    if (!still) co_return std::nullopt;
    const QImage image = *still;
    QCoro::Task<std::optional<R>> making = Blocking::run([image, make] { return make(image); });
    co_return co_await std::move(making);
}

std::optional<QImage> hashPicture(const QString& path) {
    return Fingerprints::imageThumbnail(path, Fingerprints::kHashSide);
}

// Hands on the task itself rather than awaiting it, so this is a plain function and not a
// coroutine.
QCoro::Task<std::optional<QImage>> hashFrame(FileItem file) {
    return Fingerprints::cgImage(std::move(file), Fingerprints::kHashSide);
}

std::optional<QImage> printPicture(const QString& path) {
    return Fingerprints::imageThumbnail(path, Fingerprints::kPrintSide);
}

QCoro::Task<std::optional<QImage>> printFrame(FileItem file) {
    return Fingerprints::cgImage(std::move(file), Fingerprints::kPrintSide);
}

// The default `hash` tool, and for videos also the way decodedOf gets its hash.
QCoro::Task<std::optional<quint64>> hashOf(FileItem file) {
    return fingerprint<quint64>(std::move(file), &hashPicture, &hashFrame, &Fingerprints::dHash);
}

// An image through hashImage's one decoding; a video's hash from its frame.
QCoro::Task<Fingerprints::Decoded> decodedOf(FileItem file) {
    if (file.kind == QStringLiteral("video")) {
        QCoro::Task<std::optional<quint64>> hashing = hashOf(std::move(file));
        const std::optional<quint64> hash = co_await std::move(hashing);
        // Only the hash is known for a video; the empty places make the later steps work out a
        // print or detail print themselves if they need one.
        co_return Fingerprints::Decoded{hash, std::nullopt, std::nullopt, std::nullopt};
    }
    const QString path = file.path;
    QCoro::Task<Fingerprints::Decoded> decoding =
        Blocking::run([path] { return Fingerprints::hashImage(path); });
    co_return co_await std::move(decoding);
}

SimilarFinder::Tools withDefaults(SimilarFinder::Tools tools) {
    // `fingerprints` gets its default only together with `hash`. hashAll prefers `fingerprints`,
    // so filling it in beside a caller's own `hash` would mean that hash is never called.
    if (!tools.hash) {
        tools.hash = &hashOf;
        if (!tools.fingerprints) tools.fingerprints = &decodedOf;
    }
    if (!tools.print)
        tools.print = [](FileItem file) {
            return fingerprint<Fingerprints::FeaturePrint>(std::move(file), &printPicture, &printFrame,
                                                           &Fingerprints::featurePrint);
        };
    if (!tools.detail)
        tools.detail = [](FileItem file) {
            return fingerprint<Fingerprints::DetailPrint>(std::move(file), &printPicture, &printFrame,
                                                          &Fingerprints::detailPrint);
        };
    if (!tools.pixels) tools.pixels = Fingerprints::rememberedPixelHash();
    if (!tools.meta) tools.meta = &MediaMeta::read;
    if (!tools.distance) tools.distance = &Fingerprints::distance;
    return tools;
}

// The root of x, halving the path on the way.
int findRoot(QList<int>& parent, int x) {
    // Each step points x at its grandparent, which shortens later walks. With parents 1, 2, 3, 3
    // and x = 0, entry 0 becomes 2, then entry 2 becomes 3, and 3 is returned. The list is changed
    // on the way, so it cannot be const.
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

qint64 pixels(const QHash<qint64, MediaMeta>& meta, qint64 id) {
    const auto m = meta.constFind(id);
    // Unknown or nonsensical sizes count as 0, so such a file loses to one whose size is known
    // when the copy to keep is chosen. A product too large for 64 bits is held at the largest
    // value instead of wrapping to a negative one.
    if (m == meta.constEnd() || m->width <= 0 || m->height <= 0) return 0;
    if (m->width > std::numeric_limits<qint64>::max() / m->height) return std::numeric_limits<qint64>::max();
    return m->width * m->height;
}

// The pixel digests of one search: those the media cache holds beside a file's facts, and
// those the search works out, which are kept to be stored. Safe on any thread.
class PixelDigests {
  public:
    // `early`: digests the hashing step's decodes gave, taken as worked out by this search.
    PixelDigests(const QHash<QString, MediaCache::Row>& cache,
                 std::function<std::optional<QByteArray>(QString)> decode, QHash<QString, QByteArray> early)
        : m_cache(cache), m_decode(std::move(decode)), m_early(std::move(early)) {}

    std::optional<QByteArray> of(const QString& path) {
        // Looked up in order of cost: the cache, then what this search already has, and a decoding
        // last.
        if (std::optional<QByteArray> cached = stored(path)) return cached;
        {
            QMutexLocker held(&m_lock);
            if (const auto it = m_fresh.constFind(path); it != m_fresh.constEnd()) return *it;
            if (const auto it = m_early.constFind(path); it != m_early.constEnd()) {
                // An early digest is copied over only when it is asked for, so fresh() returns,
                // and the search stores, just the digests that were used.
                m_fresh.insert(path, *it);
                return *it;
            }
        }
        // Decoded without the lock, so that several threads can decode at once. Two that ask for
        // the same path at the same moment may both decode it, and the second insert replaces the
        // first. A failed decoding is not noted, so the next call tries again.
        std::optional<QByteArray> digest = m_decode(path);
        if (digest) {
            QMutexLocker held(&m_lock);
            m_fresh.insert(path, *digest);
        }
        return digest;
    }

    std::optional<QByteArray> stored(const QString& path) const {
        const auto row = m_cache.constFind(path);
        return row != m_cache.constEnd() ? MediaCache::decodePixels(row->meta) : std::nullopt;
    }

    QHash<QString, QByteArray> fresh() {
        // The copy is made under the lock, as pool threads may be adding digests.
        QMutexLocker held(&m_lock);
        return m_fresh;
    }

  private:
    const QHash<QString, MediaCache::Row>& m_cache;  // outlives the search's steps
    const std::function<std::optional<QByteArray>(QString)> m_decode;
    const QHash<QString, QByteArray> m_early;
    QMutex m_lock;
    QHash<QString, QByteArray> m_fresh;
};

// One group's details, worked out on the blocking pool.
struct Details {
    SimilarGroup group;
    QHash<QString, MediaMeta> read;  // the facts the cache did not hold, by path
};

// Runs on a pool thread and touches no member of SimilarFinder: everything it needs comes in as an
// argument. `files` must not be empty, since the search for the keeper starts from its first
// entry.
Details readDetails(const QList<FileItem>& files, const QHash<QString, MediaCache::Row>& cache,
                    bool pixelMode, const SimilarFinder::Tools& tools, PixelDigests& digests,
                    const std::atomic<bool>& cancelled) {
    Details out;
    SimilarGroup& g = out.group;
    // The id by which setKeeper finds the group again later.
    g.id = QUuid::createUuid();
    for (const FileItem& f : files) {
        const auto row = cache.constFind(f.path);
        std::optional<MediaMeta> meta =
            row != cache.constEnd() ? MediaCache::decode(row->meta) : std::nullopt;
        if (!meta) {
            // Facts read here are used at once and also returned in `read`, from which searchSteps
            // writes them to the cache.
            meta = tools.meta(f);
            out.read.insert(f.path, *meta);
        }
        g.meta.insert(f.id, *meta);
    }
    // The copy that stays: most pixels, then the largest file; the first on a tie.
    const FileItem* best = &files.first();
    for (const FileItem& f : files) {
        // Of 4000 x 3000 at 2 MB, 4000 x 3000 at 5 MB and 1000 x 750 at 9 MB, the second stays: it
        // ties with the first on pixels and is larger, while the third has fewer pixels.
        const qint64 p = pixels(g.meta, f.id), bp = pixels(g.meta, best->id);
        if (p > bp || (p == bp && f.size > best->size)) best = &f;
    }
    g.keeper = best->id;
    // In pixel mode the groups were already split by digest, so each member has the keeper's
    // pixels and nothing needs decoding here.
    if (pixelMode) {
        for (const FileItem& f : files)
            if (f.id != g.keeper) g.pixelTwins.insert(f.id);
    } else if (best->kind != QStringLiteral("video")) {
        // Every id was inserted in the loop above, so the [] lookups here add nothing and the
        // reference `own` stays valid while others are made.
        const MediaMeta& own = g.meta[g.keeper];
        QList<const FileItem*> candidates;
        for (const FileItem& f : files) {
            const MediaMeta& m = g.meta[f.id];
            // Pictures of different dimensions cannot have the same pixels, so only those with the
            // keeper's width and height are worth a digest. With no such candidate the keeper is
            // not decoded either.
            if (f.id != g.keeper && f.kind != QStringLiteral("video") && m.width == own.width &&
                m.height == own.height)
                candidates.append(&f);
        }
        if (!candidates.isEmpty()) {
            if (const std::optional<QByteArray> digest = digests.of(best->path)) {
                for (const FileItem* c : candidates) {
                    // A decoding can take long, so the flag is looked at before each one; the
                    // twins found so far remain in the group.
                    if (cancelled) break;
                    // `digest` holds a value here, so a candidate that could not be decoded
                    // compares unequal and is no twin.
                    if (digests.of(c->path) == digest) g.pixelTwins.insert(c->id);
                }
            }
        }
    }
    g.members = files;
    // Sorted only now, on the group's own copy: `best` points into `files`, and a tie for keeper
    // is settled by the order there. The sort is stable, so equal sizes keep that order.
    std::stable_sort(g.members.begin(), g.members.end(),
                     [](const FileItem& a, const FileItem& b) { return a.size > b.size; });
    return out;
}

}  // namespace

SimilarFinder::SimilarFinder(QObject* parent) : SimilarFinder(Core::shared(), {}, parent) {}

SimilarFinder::SimilarFinder(Core& core, Tools tools, QObject* parent)
    : QObject(parent), m_core(core), m_tools(withDefaults(std::move(tools))) {}

SimilarFinder::~SimilarFinder() {
    if (m_search) m_search->cancelled = true;
}

void SimilarFinder::setActivity(Activity* activity) {
    m_activity = activity;
}

// 0 selects pixel mode. The value is read by searchSteps after the hashes were compared, so a
// change made before then still applies to the running search, while groups already found stay as
// they are.
void SimilarFinder::setThreshold(double threshold) {
    if (m_threshold == threshold) return;
    m_threshold = threshold;
    emit thresholdChanged();
}

void SimilarFinder::setRunning(bool running) {
    if (m_running == running) return;
    m_running = running;
    emit runningChanged();
}

void SimilarFinder::setPhase(const QString& phase) {
    if (m_phase == phase) return;
    m_phase = phase;
    emit phaseChanged();
}

// Both numbers change under one signal, so a listener never sees a new count beside an old total.
void SimilarFinder::setCounts(int done, int total) {
    if (m_done == done && m_total == total) return;
    m_done = done;
    m_total = total;
    emit progressChanged();
}

void SimilarFinder::setKeeper(const QUuid& groupId, qint64 fileId) {
    for (SimilarGroup& g : m_found) {
        if (g.id != groupId) continue;
        // The choice is made in m_found, not in the shown copy, because publish rebuilds m_groups
        // from m_found and would lose it otherwise. An unknown group id changes nothing.
        g.setKeeper(fileId);
        publish();
        return;
    }
}

bool SimilarFinder::isGone(const QString& path) const {
    if (m_gone.isEmpty()) return false;
    // Tries the path and then each folder above it, so one entry for a folder covers all that lies
    // in it. "/a/b/c.jpg" is looked up as itself, as "/a/b" and as "/a"; the next slash is at 0,
    // which ends the walk before the root.
    for (QString p = path; !p.isEmpty();) {
        if (m_gone.contains(p)) return true;
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) break;
        p.truncate(slash);
    }
    return false;
}

// Only notes the paths: m_found keeps the files, which is what lets restore bring them back
// without a new search.
void SimilarFinder::forget(const QStringList& paths) {
    for (const QString& p : paths)
        if (!p.isEmpty()) m_gone.insert(p);
    publish();
}

void SimilarFinder::restore(const QStringList& paths) {
    if (m_gone.isEmpty()) return;
    for (const QString& p : paths) {
        // The slash keeps siblings apart: restoring "/a" also clears "/a/b.jpg", but not
        // "/ab.jpg".
        const QString under = p + QLatin1Char('/');
        m_gone.removeIf([&](const QString& g) { return g == p || g.startsWith(under); });
    }
    publish();
}

void SimilarFinder::publish() {
    QList<SimilarGroup> shown;
    // Each group is taken by value, so the removals below leave m_found whole and a later publish
    // can show the files again.
    for (SimilarGroup g : m_found) {
        // Asked before any member is removed; afterwards a group that had no keeper could not be
        // told from one whose keeper just went.
        const bool hadKeeper = g.keeperFile() != nullptr;
        g.members.removeIf([this](const FileItem& m) { return isGone(m.path); });
        // A single file left over is no longer a group of similar files and is not shown until
        // another member returns.
        if (g.members.size() < 2) continue;
        // The copy that stays went: the next one by the search's rule (most pixels, then the
        // largest file) stays, with the pixel twins it shared with the one that went.
        if (hadKeeper && !g.keeperFile()) {
            const FileItem* best = &g.members.first();
            for (const FileItem& f : g.members) {
                const qint64 p = pixels(g.meta, f.id), bp = pixels(g.meta, best->id);
                if (p > bp || (p == bp && f.size > best->size)) best = &f;
            }
            g.setKeeper(best->id);
        }
        QSet<qint64> present;
        for (const FileItem& m : g.members) present.insert(m.id);
        // Twins are counted and offered from this set, so ids of files that are not shown must
        // leave it too.
        g.pixelTwins.intersect(present);
        shown.append(std::move(g));
    }
    m_groups = std::move(shown);
    emit groupsChanged();
}

void SimilarFinder::run(bool includeVideos) {
    if (m_running) return;
    setRunning(true);
    // The new search reads the index, which no longer lists what went to the Trash.
    m_gone.clear();
    m_found.clear();
    // With m_found empty this clears the old groups from view before the first step of the new
    // search.
    publish();
    auto run = std::make_shared<Search>();
    if (m_activity) {
        // The activity may call back after the finder is gone; the guarded pointer then is null
        // and the stop does nothing.
        QPointer<SimilarFinder> self(this);
        run->job = m_activity->start(includeVideos ? QStringLiteral("Finding similar photos & videos")
                                                   : QStringLiteral("Finding similar photos"),
                                     QStringLiteral("photo.stack"), QString(), true, [self] {
                                         if (self) self->stop();
                                     });
    }
    // Set before the search starts: a QCoro task runs at once up to its first wait, and by then
    // stop must find the flag, and end must find this run to clear it.
    m_search = run;
    search(QPointer<SimilarFinder>(this), includeVideos, run);
}

void SimilarFinder::stop() {
    // Raises the flag and no more. The steps look at it between stages and between items, and
    // m_running stays true until they have come to an end.
    if (m_search) m_search->cancelled = true;
}

QCoro::Task<void> SimilarFinder::search(QPointer<SimilarFinder> self, bool includeVideos,
                                        std::shared_ptr<Search> run) {
    if (!self) co_return;
    SimilarFinder* finder = self.data();
    QCoro::Task<void> steps = finder->searchSteps(includeVideos, run);
    co_await std::move(steps);
    // The steps leave by co_return also when cancelled or after a failed query, so the tidying up
    // for these cases is in one place here.
    finder->end(run);
}

void SimilarFinder::end(const std::shared_ptr<Search>& run) {
    setRunning(false);
    if (!run->job.isNull() && m_activity)
        m_activity->finish(run->job,
                           run->cancelled ? Activity::State::cancelled
                           : run->failed  ? Activity::State::failed
                                          : Activity::State::done,
                           m_phase);
    // setRunning(false) above emits a signal, and a listener may start the next search right then;
    // the comparison keeps that newer search from being dropped.
    if (m_search == run) m_search.reset();
}

void SimilarFinder::updateJob(const std::shared_ptr<Search>& run, const QString& detail) {
    if (run->job.isNull() || !m_activity) return;
    // The divisor is at least 1, so an empty stage gives 0 and not a division by zero.
    m_activity->update(run->job, detail, std::optional<double>(double(m_done) / std::max(m_total, 1)));
}

// The list returned is as long as `items`; a place stays empty when its item was never started or
// its result came in after the stop. Callers must therefore test each place.
template <class T, class R>
QCoro::Task<QList<std::optional<R>>> SimilarFinder::bounded(QList<T> items, int width,
                                                            std::function<QCoro::Task<R>(T)> work,
                                                            std::function<void()> finishedOne,
                                                            std::shared_ptr<Search> run) {
    // `width` workers each take the next item when theirs is done; results go to the item's
    // place, so the order of finishing does not matter. After a cancel no result is taken.
    QList<std::optional<R>> results(items.size());
    // `next` and `stopped` are shared by the workers without a lock, which relies on their being
    // resumed on one thread: they take turns only at a co_await.
    qsizetype next = 0;
    bool stopped = false;
    // The workers refer to the locals of this coroutine and to this lambda, so neither may go
    // before the last worker has ended.
    auto worker = [&]() -> QCoro::Task<void> {
        while (next < items.size() && !stopped) {
            const qsizetype i = next++;
            QCoro::Task<R> call = work(items[i]);
            R result = co_await std::move(call);
            if (stopped) co_return;
            results[i] = std::move(result);
            finishedOne();
            // The flag is read after a result is stored, so the first result to arrive after a
            // cancel is still kept and counted; it sets `stopped`, and the others are dropped.
            if (run->cancelled) stopped = true;
        }
    };
    std::vector<QCoro::Task<void>> workers;
    // Never more workers than items; with no items there are none, and the empty list is returned
    // at once.
    for (int k = 0; k < width && k < items.size(); ++k) workers.push_back(worker());
    // Awaited to the last one even after a cancel, since a worker still waiting for its call would
    // otherwise resume into a frame that is gone.
    for (auto& w : workers) co_await std::move(w);
    co_return results;
}

template <class T, class R>
QCoro::Task<QList<std::optional<R>>> SimilarFinder::concurrently(QList<T> items, int width, QString label,
                                                                 std::function<QCoro::Task<R>(T)> work,
                                                                 std::shared_ptr<Search> run) {
    setPhase(label);
    setCounts(0, int(items.size()));
    // Taken before `items` is moved into bounded below.
    const int n = int(items.size());
    auto finishedOne = [this, run, label, n] {
        setCounts(m_done + 1, m_total);
        // Every tenth item is reported, and the last in any case: 37 items give updates at 10, 20,
        // 30 and 37.
        if (m_done % 10 == 0 || m_done == n)
            updateJob(run, label + QStringLiteral(" · %1/%2").arg(m_done).arg(n));
    };
    QCoro::Task<QList<std::optional<R>>> mapping =
        bounded<T, R>(std::move(items), width, std::move(work), finishedOne, run);
    co_return co_await std::move(mapping);
}

QCoro::Task<SimilarFinder::Hashed> SimilarFinder::hashAll(QList<FileItem> files,
                                                          QHash<QString, MediaCache::Row> cache,
                                                          std::shared_ptr<Search> run) {
    // Cached hashes first; the rest are computed eight at a time. The list keeps the files'
    // order whichever finishes first.
    QList<std::optional<quint64>> hashes(files.size());
    // Holds positions in `files`, not files, so that each computed hash can go back to its place.
    QList<qsizetype> missing;
    int hits = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto row = cache.constFind(files[i].path);
        if (row != cache.constEnd() && row->dhash) {
            // Stored as a signed number and cast back here with the same bits: a hash with its top
            // bit set is negative in the cache and comes out unchanged.
            hashes[i] = quint64(*row->dhash);
            ++hits;
        } else {
            missing.append(i);
        }
    }
    // Cached files count as done from the start. The total was set by searchSteps, which has to
    // happen before this call.
    setCounts(hits, m_total);
    auto finishedOne = [this, run] {
        setCounts(m_done + 1, m_total);
        if (m_done % 25 == 0) updateJob(run, QStringLiteral("Fingerprinting %1/%2").arg(m_done).arg(m_total));
    };
    // Each miss through the one-decoding maker when there is one, keeping what it gave beside
    // the hash for the later steps.
    std::function<QCoro::Task<Fingerprints::Decoded>(qsizetype)> work =
        [this, &files](qsizetype i) -> QCoro::Task<Fingerprints::Decoded> {
        if (m_tools.fingerprints) {
            QCoro::Task<Fingerprints::Decoded> decoding = m_tools.fingerprints(files[i]);
            co_return co_await std::move(decoding);
        }
        QCoro::Task<std::optional<quint64>> hashing = m_tools.hash(files[i]);
        const std::optional<quint64> hash = co_await std::move(hashing);
        co_return Fingerprints::Decoded{hash, std::nullopt, std::nullopt, std::nullopt};
    };
    QCoro::Task<QList<std::optional<Fingerprints::Decoded>>> hashing =
        bounded<qsizetype, Fingerprints::Decoded>(missing, kHashWidth, work, finishedOne, run);
    const QList<std::optional<Fingerprints::Decoded>> computed = co_await std::move(hashing);

    QList<nlohmann::json> writes;
    for (qsizetype k = 0; k < missing.size(); ++k) {
        // Empty on the outside when the search was stopped, empty inside when the file gave no
        // hash. Neither is written, so a later search tries the file again.
        if (!computed[k] || !computed[k]->hash) continue;
        const qsizetype i = missing[k];
        const Fingerprints::Decoded& d = *computed[k];
        hashes[i] = *d.hash;
        writes.append(nlohmann::json{{"path", files[i].path.toStdString()}, {"dhash", qint64(*d.hash)}});
        // Kept by path in the run: the print saves printOf a second decoding, the detail print and
        // digest serve the steps after it.
        if (d.print) run->prints.insert(files[i].path, *d.print);
        if (d.detail) run->details.insert(files[i].path, *d.detail);
        if (d.digest) run->digests.insert(files[i].path, *d.digest);
    }
    // Started but not waited for. The cancel flag is looked at only after this function returns,
    // so hashes worked out before a cancel are stored as well.
    if (!writes.isEmpty()) MediaCache::set(std::move(writes), m_core);

    Hashed hashed;
    // Files without a hash drop out here. From now on the pairs name files by their position in
    // this list, so its order must not change.
    for (qsizetype i = 0; i < files.size(); ++i)
        if (hashes[i]) hashed.append({files[i], *hashes[i]});
    co_return hashed;
}

QCoro::Task<void> SimilarFinder::searchSteps(bool includeVideos, std::shared_ptr<Search> run) {
    // Gather the candidates: images, then videos, largest first, nothing whose bytes are elsewhere.
    // Plenko's own cache (thumbnails, previews, proxies) holds smaller copies of the user's
    // pictures, never versions of them to offer.
    const QString ownCache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Plenko/");
    QList<FileItem> files;
    QStringList kinds{QStringLiteral("image")};
    if (includeVideos) kinds.append(QStringLiteral("video"));
    // One query for each kind, each with its own limit, so many images cannot crowd out the
    // videos.
    for (const QString& kind : kinds) {
        // A project's pictures (a 3D scene's textures) are named by its project file where they are.
        nlohmann::json request{{"op", "files"},    {"kind", kind.toStdString()},
                               {"minSize", 8000},  {"limit", 5000},
                               {"sort", "size"},   {"library", true},
                               {"projects", false}};
        try {
            QCoro::Task<FilesPage> reading = m_core.query<FilesPage>(std::move(request));
            const FilesPage page = co_await std::move(reading);
            for (const FileItem& f : page.rows)
                if (!f.dataless && !f.path.startsWith(ownCache)) files.append(f);
        } catch (const std::exception& e) {
            // end hands this phase to the activity as its message, so it must be set before
            // leaving.
            setPhase(CoreError::describe(e));
            run->failed = true;
            co_return;
        }
    }

    // hashAll builds on this total when it counts the cached files as done.
    setCounts(0, int(files.size()));
    setPhase(QStringLiteral("Fingerprinting"));
    QList<QString> paths;
    for (const FileItem& f : files) paths.append(f.path);
    QCoro::Task<QHash<QString, MediaCache::Row>> cached = MediaCache::get(paths, m_core);
    // Lives in this frame to the end of the search; the tasks and PixelDigests below hold
    // references to it.
    const QHash<QString, MediaCache::Row> cache = co_await std::move(cached);
    QCoro::Task<Hashed> hashing = hashAll(files, cache, run);
    const Hashed hashed = co_await std::move(hashing);
    // A cancel at this or a later check leaves m_found as run emptied it: groups are set only near
    // the end, in one go.
    if (run->cancelled) co_return;

    setPhase(QStringLiteral("Comparing"));
    QList<quint64> hashes;
    for (const auto& h : hashed) hashes.append(h.second);
    using Pairs = QList<std::pair<int, int>>;
    // Pairing works on a copy of the hashes on the pool, so the calling thread stays free. Both
    // lists hold positions in `hashed`.
    QCoro::Task<std::pair<Pairs, Pairs>> pairing = Blocking::run([hashes] {
        return std::pair(Fingerprints::candidatePairs(hashes, kMaxHamming),
                         Fingerprints::featurelessPairs(hashes, kMaxHamming));
    });
    const std::pair<Pairs, Pairs> paired = co_await std::move(pairing);
    const Pairs& pairs = paired.first;
    const Pairs& featureless = paired.second;
    if (run->cancelled) co_return;

    // Feature prints of the files in a pair, from the cache when it holds a good one.
    const float cutoff = m_threshold == 0 ? 0.25f : float(m_threshold);
    const bool pixelMode = m_threshold == 0;
    QList<int> involved;
    for (const auto& [a, b] : pairs) involved << a << b;
    for (const auto& [a, b] : featureless) involved << a << b;
    // A file can stand in many pairs but is printed once: (0,1) and (1,2) give 0, 1, 2.
    std::sort(involved.begin(), involved.end());
    involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
    using Printed = std::pair<std::optional<Fingerprints::FeaturePrint>, bool>;  // (print, new)
    std::function<QCoro::Task<Printed>(int)> printOf = [this, &hashed, &cache,
                                                        run](int i) -> QCoro::Task<Printed> {
        const FileItem file = hashed[i].first;
        const auto row = cache.constFind(file.path);
        // A cached print that does not decode falls through to the next source and is then
        // replaced in the cache, as the new one is marked new.
        if (row != cache.constEnd() && row->fprint)
            if (auto print = Fingerprints::decodePrint(*row->fprint))
                co_return Printed{std::move(print), false};
        if (const auto early = run->prints.constFind(file.path); early != run->prints.constEnd())
            co_return Printed{*early, true};
        QCoro::Task<std::optional<Fingerprints::FeaturePrint>> printing = m_tools.print(file);
        std::optional<Fingerprints::FeaturePrint> print = co_await std::move(printing);
        co_return Printed{std::move(print), true};
    };
    const QString printLabel = QStringLiteral("Comparing ") +
                               Fmt::count(involved.size(), QStringLiteral("photo")) +
                               QStringLiteral(" by what they show");
    QCoro::Task<QList<std::optional<Printed>>> printing =
        concurrently<int, Printed>(involved, kPrintWidth, printLabel, printOf, run);
    const QList<std::optional<Printed>> printed = co_await std::move(printing);
    if (run->cancelled) co_return;

    QHash<int, Fingerprints::FeaturePrint> prints;
    QList<nlohmann::json> printWrites;
    for (qsizetype k = 0; k < involved.size(); ++k) {
        // The outer value is missing when the search stopped, the inner one when the file gave no
        // print.
        if (!printed[k] || !printed[k]->first) continue;
        prints.insert(involved[k], *printed[k]->first);
        if (printed[k]->second)
            printWrites.append(
                nlohmann::json{{"path", hashed[involved[k]].first.path.toStdString()},
                               {"fprint", Fingerprints::encodePrint(*printed[k]->first).toStdString()}});
    }
    // Copied to a local so that the work on the pool need not reach into this object.
    const auto distance = m_tools.distance;
    struct Standing {
        Pairs kept, alike, sameDetail, movedDetail;
    };
    QCoro::Task<Standing> confirming = Blocking::run([pairs, featureless, prints, distance, cutoff, hashes] {
        Standing out;
        for (const auto& [a, b] : pairs) {
            const auto pa = prints.constFind(a), pb = prints.constFind(b);
            // For these pairs a missing print on either side ends the matter, unlike the
            // featureless pairs below.
            if (pa == prints.constEnd() || pb == prints.constEnd()) continue;
            if (distance(*pa, *pb) > cutoff) continue;
            // What the prints cannot tell: the detail finer than their cells, and colours the
            // normalised values share. The detail prints are compared below.
            switch (Fingerprints::pairNeeds(*pa, *pb, std::popcount(hashes[a] ^ hashes[b]))) {
                case Fingerprints::Needs::nothing:
                    out.kept.append({a, b});
                    break;
                case Fingerprints::Needs::sameDetail:
                    out.sameDetail.append({a, b});
                    break;
                // Judged the other way round from sameDetail: such a pair is kept when the detail
                // prints do not agree.
                case Fingerprints::Needs::movedDetail:
                    out.movedDetail.append({a, b});
                    break;
                case Fingerprints::Needs::never:
                    break;
            }
        }
        // A featureless pair goes on to its pixels when the prints agree or neither file
        // has one (a flat gray picture prints nothing).
        for (const auto& [a, b] : featureless) {
            const auto pa = prints.constFind(a), pb = prints.constFind(b);
            const bool none = pa == prints.constEnd() && pb == prints.constEnd();
            // When just one of the two has a print the pair is dropped: one picture shows
            // something the other does not.
            if (none || (pa != prints.constEnd() && pb != prints.constEnd() && distance(*pa, *pb) <= cutoff))
                out.alike.append({a, b});
        }
        return out;
    });
    Standing standing = co_await std::move(confirming);
    // A reference into `standing`, so pairs confirmed by detail and by pixels are added to the
    // same list that is joined below.
    Pairs& confirmed = standing.kept;
    const Pairs& alike = standing.alike;
    QCoro::Task<void> storing = MediaCache::set(std::move(printWrites), m_core);
    co_await std::move(storing);

    // The detail prints of the pairs that need them: from the hashing step's decoding when it
    // gave one, else made afresh (they are not stored: a detail print is some 36 KB).
    if (!standing.sameDetail.isEmpty() || !standing.movedDetail.isEmpty()) {
        QList<int> toDetail;
        for (const auto& [a, b] : standing.sameDetail) toDetail << a << b;
        for (const auto& [a, b] : standing.movedDetail) toDetail << a << b;
        std::sort(toDetail.begin(), toDetail.end());
        toDetail.erase(std::unique(toDetail.begin(), toDetail.end()), toDetail.end());
        std::function<QCoro::Task<std::optional<Fingerprints::DetailPrint>>(int)> detailOf =
            [this, &hashed, run](int i) -> QCoro::Task<std::optional<Fingerprints::DetailPrint>> {
            const FileItem file = hashed[i].first;
            if (const auto early = run->details.constFind(file.path); early != run->details.constEnd())
                co_return *early;
            QCoro::Task<std::optional<Fingerprints::DetailPrint>> making = m_tools.detail(file);
            co_return co_await std::move(making);
        };
        // Goes to bounded directly and counts nothing, so the phase and the numbers of the step
        // before stay on view.
        QCoro::Task<QList<std::optional<std::optional<Fingerprints::DetailPrint>>>> detailing =
            bounded<int, std::optional<Fingerprints::DetailPrint>>(
                toDetail, kPrintWidth, detailOf, [] {}, run);
        const auto detailed = co_await std::move(detailing);
        if (run->cancelled) co_return;
        QHash<int, Fingerprints::DetailPrint> details;
        for (qsizetype k = 0; k < toDetail.size(); ++k)
            if (detailed[k] && *detailed[k]) details.insert(toDetail[k], **detailed[k]);
        QCoro::Task<Pairs> matching = Blocking::run(
            [same = standing.sameDetail, moved = standing.movedDetail, details = std::move(details)] {
                Pairs matched;
                // Three answers: alike, not alike, or nothing when a detail print is missing.
                const auto sameOf = [&details](int a, int b) -> std::optional<bool> {
                    const auto da = details.constFind(a), db = details.constFind(b);
                    if (da == details.constEnd() || db == details.constEnd()) return std::nullopt;
                    return Fingerprints::detailCorrelation(*da, *db) >= Fingerprints::kMinDetailCorrelation;
                };
                // The comparisons with true and false are spelled out because an empty answer
                // equals neither; with a plain negation below, a pair lacking a detail print would
                // pass as moved.
                for (const auto& [a, b] : same)
                    if (sameOf(a, b) == true) matched.append({a, b});
                for (const auto& [a, b] : moved)
                    if (sameOf(a, b) == false) matched.append({a, b});
                return matched;
            });
        const Pairs matched = co_await std::move(matching);
        confirmed.append(matched);
    }

    // A featureless pair stands only when the two files decode to the same pixels.
    const auto digests = std::make_shared<PixelDigests>(cache, m_tools.pixels, run->digests);
    if (!alike.isEmpty()) {
        QList<int> toDigest;
        for (const auto& [a, b] : alike) toDigest << a << b;
        std::sort(toDigest.begin(), toDigest.end());
        toDigest.erase(std::unique(toDigest.begin(), toDigest.end()), toDigest.end());
        std::function<QCoro::Task<std::optional<QByteArray>>(int)> digestOf =
            [digests, &hashed](int i) -> QCoro::Task<std::optional<QByteArray>> {
            const QString path = hashed[i].first.path;
            QCoro::Task<std::optional<QByteArray>> digesting =
                Blocking::run([digests, path] { return digests->of(path); });
            co_return co_await std::move(digesting);
        };
        QCoro::Task<QList<std::optional<std::optional<QByteArray>>>> digesting =
            bounded<int, std::optional<QByteArray>>(
                toDigest, kGroupWidth, digestOf, [] {}, run);
        const auto digested = co_await std::move(digesting);
        if (run->cancelled) co_return;
        QHash<int, QByteArray> byIndex;
        for (qsizetype k = 0; k < toDigest.size(); ++k)
            if (digested[k] && *digested[k]) byIndex.insert(toDigest[k], **digested[k]);
        for (const auto& [a, b] : alike) {
            // A file that could not be decoded is missing here, and its pairs are dropped rather
            // than taken as equal.
            const auto da = byIndex.constFind(a), db = byIndex.constFind(b);
            if (da != byIndex.constEnd() && db != byIndex.constEnd() && *da == *db) confirmed.append({a, b});
        }
    }

    // Join the standing pairs into groups.
    QList<int> parent(hashed.size());
    for (qsizetype i = 0; i < parent.size(); ++i) parent[i] = int(i);
    // Joining is transitive: (0,1) makes 1 the parent of 0, (1,2) makes 2 the parent of 1, and all
    // three end under root 2 even though 0 and 2 were never matched.
    for (const auto& [a, b] : confirmed) parent[findRoot(parent, a)] = findRoot(parent, b);
    QList<int> inPairs;
    for (const auto& [a, b] : confirmed) inPairs << a << b;
    std::sort(inPairs.begin(), inPairs.end());
    inPairs.erase(std::unique(inPairs.begin(), inPairs.end()), inPairs.end());
    QHash<int, QList<FileItem>> byRoot;
    QList<int> roots;
    // Walked in rising order, so members keep the order of the query. `roots` records the order in
    // which groups appear, which the hash map would not keep.
    for (int i : inPairs) {
        const int root = findRoot(parent, i);
        if (!byRoot.contains(root)) roots.append(root);
        byRoot[root].append(hashed[i].first);
    }
    QList<QList<FileItem>> groups;
    for (int root : roots)
        if (byRoot[root].size() >= 2) groups.append(byRoot[root]);

    // Groups so far hold files that look alike; here each is split into sets with equal digests. A
    // group may fall into several sets or vanish.
    if (pixelMode) {
        std::function<QCoro::Task<QList<QList<FileItem>>>(QList<FileItem>)> buckets =
            [digests](QList<FileItem> members) -> QCoro::Task<QList<QList<FileItem>>> {
            QCoro::Task<QList<QList<FileItem>>> bucketing = Blocking::run([digests, members] {
                // A picture whose size (read from its header) no other member shares cannot
                // share its pixels either, so it is not decoded; while any member's size is
                // unknown, every member is.
                QList<FileItem> pictures;
                QList<std::optional<std::pair<qint64, qint64>>> sizes;
                for (const FileItem& f : members) {
                    // Videos have no pixel digest here, so none appear in the groups of pixel
                    // mode.
                    if (f.kind == QStringLiteral("video")) continue;
                    pictures.append(f);
                    sizes.append(Fingerprints::pixelSize(f.path));
                }
                const bool allKnown = !sizes.contains(std::nullopt);
                QList<QByteArray> order;
                QHash<QByteArray, QList<FileItem>> byDigest;
                for (qsizetype k = 0; k < pictures.size(); ++k) {
                    const FileItem& f = pictures[k];
                    // With sizes 100 x 80, 100 x 80 and 200 x 80 the third is alone and is
                    // skipped. A single unknown size turns the shortcut off, since that picture
                    // might match any of the others.
                    if (allKnown && sizes.count(sizes[k]) == 1) continue;
                    const std::optional<QByteArray> digest = digests->of(f.path);
                    if (!digest) continue;
                    if (!byDigest.contains(*digest)) order.append(*digest);
                    byDigest[*digest].append(f);
                }
                QList<QList<FileItem>> out;
                for (const QByteArray& d : order)
                    if (byDigest[d].size() >= 2) out.append(byDigest[d]);
                return out;
            });
            co_return co_await std::move(bucketing);
        };
        const QString pixelLabel =
            QStringLiteral("Comparing pixels in ") + Fmt::count(groups.size(), QStringLiteral("group"));
        QCoro::Task<QList<std::optional<QList<QList<FileItem>>>>> splitting =
            concurrently<QList<FileItem>, QList<QList<FileItem>>>(groups, kGroupWidth, pixelLabel, buckets,
                                                                  run);
        const auto split = co_await std::move(splitting);
        if (run->cancelled) co_return;
        groups.clear();
        for (const auto& s : split)
            if (s) groups.append(*s);
    }

    const Tools tools = m_tools;
    std::function<QCoro::Task<Details>(QList<FileItem>)> details =
        [tools, &cache, pixelMode, digests, run](QList<FileItem> members) -> QCoro::Task<Details> {
        // Borrows `tools` and `cache` for the length of the call; bounded waits for every worker,
        // also after a cancel, so both outlast it.
        QCoro::Task<Details> reading = Blocking::run([&tools, &cache, members, pixelMode, digests, run] {
            return readDetails(members, cache, pixelMode, tools, *digests, run->cancelled);
        });
        co_return co_await std::move(reading);
    };
    const QString detailLabel =
        QStringLiteral("Reading details of ") + Fmt::count(groups.size(), QStringLiteral("group"));
    QCoro::Task<QList<std::optional<Details>>> detailing =
        concurrently<QList<FileItem>, Details>(groups, kGroupWidth, detailLabel, details, run);
    const auto finished = co_await std::move(detailing);
    if (run->cancelled) co_return;

    QList<SimilarGroup> result;
    QHash<QString, MediaMeta> read;
    for (const auto& d : finished) {
        if (!d) continue;
        result.append(d->group);
        read.insert(d->read);
    }
    // The groups with the most wasted() come first; equal ones keep the order in which they were
    // found.
    std::stable_sort(result.begin(), result.end(),
                     [](const SimilarGroup& a, const SimilarGroup& b) { return a.wasted() > b.wasted(); });
    m_found = result;
    // Also applies m_gone, so files that forget was told of during the search do not turn up. The
    // groups are on view before the cache is written.
    publish();

    // Store the facts read and the digests worked out, each file's record whole (a digest is
    // kept beside the facts, so a file with a new digest and no facts yet has them read).
    QList<FileItem> toStore;
    const QHash<QString, QByteArray> fresh = digests->fresh();
    // Files whose facts and digest both came from the cache are left out, as their record would
    // not change.
    for (const auto& [file, hash] : hashed)
        if (read.contains(file.path) || fresh.contains(file.path)) toStore.append(file);
    const auto metaTool = m_tools.meta;
    QCoro::Task<QList<nlohmann::json>> encoding = Blocking::run([toStore, read, fresh, digests, metaTool,
                                                                 &cache] {
        QList<nlohmann::json> writes;
        for (const FileItem& f : toStore) {
            std::optional<MediaMeta> meta;
            if (const auto it = read.constFind(f.path); it != read.constEnd()) meta = *it;
            if (const auto row = cache.constFind(f.path); !meta && row != cache.constEnd())
                meta = MediaCache::decode(row->meta);
            // Reached when a digest is new but neither this search nor the cache has the file's
            // facts, as for a picture that ended in no group.
            if (!meta) meta = metaTool(f);
            const auto it = fresh.constFind(f.path);
            // The record replaces the old one, so a digest already in the cache is written again;
            // left out, it would be lost when only the facts are new.
            const std::optional<QByteArray> digest =
                it != fresh.constEnd() ? std::optional<QByteArray>(*it) : digests->stored(f.path);
            if (const auto text = MediaCache::encode(*meta, digest))
                writes.append(nlohmann::json{{"path", f.path.toStdString()}, {"meta", text->toStdString()}});
        }
        return writes;
    });
    QList<nlohmann::json> metaWrites = co_await std::move(encoding);
    QCoro::Task<void> storingMeta = MediaCache::set(std::move(metaWrites), m_core);
    co_await std::move(storingMeta);

    qsizetype pixelTwins = 0, metadataTwins = 0;
    // Counts the groups on view, not those found, so files that went in the meantime are not
    // included.
    for (const SimilarGroup& g : m_groups) {
        pixelTwins += g.pixelTwins.size();
        metadataTwins += g.metadataTwins().size();
    }
    setPhase(QStringLiteral("Found %1 groups · %2 pixel-identical · %3 with identical metadata")
                 .arg(m_groups.size())
                 .arg(pixelTwins)
                 .arg(metadataTwins));
}
