/*
 * Turns the core's cache statistics and measured disk sizes into the rows and texts of a storage
 * page, and empties those caches on request. A refresh stores the statistics first and the sizes
 * second, each with its own change signal, and stops without storing when a newer refresh has
 * begun. A clear purges, raises the index revision and then awaits a refresh before it lets go of
 * the working flag, so the buttons stay disabled meanwhile. The coroutines hold the model by
 * QPointer and test it after waiting, because it may be destroyed in between.
 */
#include "CachesModel.h"

#include <sys/stat.h>

#include <QCoroFuture>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "Blocking.h"
#include "Core.h"
#include "CoreError.h"
#include "Fmt.h"
#include "IlvoRunner.h"
#include "IndexRevision.h"
#include "JsonDecode.h"
#include "Notices.h"

namespace {

// `entry` points to the member of Stats that holds the row's numbers, and `what` is the word a
// clear of this row hands to the core's purge.
struct Table {
    const char* title;
    const char* caption;
    const char* what;
    CachesModel::Entry CachesModel::Stats::*entry;
};

// The rows appear in this order. A further table also needs its member in Stats, its field in
// decodeRecord() and its share in both stale sums below.
const Table kTables[] = {
    {"Photo analysis", "Faces, scene labels, memory scores and tags", "vision", &CachesModel::Stats::vision},
    {"Similar-photo fingerprints", "Hashes, photo analysis feature prints, photo metadata", "media",
     &CachesModel::Stats::media},
    {"Ilvo answers", "Keep / review / trash and memory scores", "ilvo", &CachesModel::Stats::ilvo},
    {"Duplicate hashes", "File checksums reused by the next scan", "hash", &CachesModel::Stats::hash},
};

// Only 1 takes the singular: "0 entries", "1 entry", "2 entries". The digits are grouped as the
// default locale does.
QString entries(qint64 n) {
    return QLocale().toString(n) + (n == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries"));
}

}  // namespace

void decodeRecord(const nlohmann::json& j, CachesModel::Entry& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("rows", out.rows);
    o.field("bytes", out.bytes);
    o.field("stale", out.stale);
}

void decodeRecord(const nlohmann::json& j, CachesModel::Stats& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("vision", out.vision);
    o.field("media", out.media);
    o.field("ilvo", out.ilvo);
    o.field("hash", out.hash);
}

namespace {
struct Purged {
    qint64 removed = 0;
};
void decodeRecord(const nlohmann::json& j, Purged& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("removed", out.removed);
}
}  // namespace

// The revision's signal starts a full refresh, while the runner's only announces a change, so its
// frequent states cost no folder walk. Nothing is read here: until the first refresh there are no
// rows and the sizes are 0.
CachesModel::CachesModel(IndexRevision* revision, Notices* notices, Deps deps, QObject* parent)
    : QObject(parent), m_revision(revision), m_notices(notices), m_deps(std::move(deps)) {
    if (!m_deps.core) m_deps.core = &Core::shared();
    if (m_revision) connect(m_revision, &IndexRevision::changed, this, &CachesModel::refresh);
    if (m_deps.ilvo) connect(m_deps.ilvo, &IlvoRunner::changed, this, &CachesModel::changed);
}

QVariantList CachesModel::rows() const {
    QVariantList out;
    if (!m_stats) return out;
    for (const Table& t : kTables) {
        // Applies the member pointer: for the row with `what` "media" this is m_stats->media.
        const Entry& e = (*m_stats).*(t.entry);
        // "canClear" is false for every row while a clear works. Rows or bytes alone are enough
        // otherwise, so a table with 0 rows that still takes space can be cleared.
        out.append(QVariantMap{{QStringLiteral("title"), QString::fromUtf8(t.title)},
                               {QStringLiteral("caption"), QString::fromUtf8(t.caption)},
                               {QStringLiteral("what"), QString::fromLatin1(t.what)},
                               {QStringLiteral("detail"), Fmt::count(e.rows, QStringLiteral("item")) +
                                                              QStringLiteral(" · ") + Fmt::bytes(e.bytes)},
                               {QStringLiteral("canClear"), !m_working && (e.rows != 0 || e.bytes != 0)}});
    }
    return out;
}

QString CachesModel::previewsDetail() const {
    return Fmt::bytes(m_previewBytes);
}

// Empty without statistics, which differs from "No stale entries". Stale counts of 3, 0, 1 and 0
// give "4 entries for files no longer in the index".
QString CachesModel::staleText() const {
    if (!m_stats) return {};
    const qint64 total =
        m_stats->vision.stale + m_stats->media.stale + m_stats->ilvo.stale + m_stats->hash.stale;
    if (total < 1) return QStringLiteral("No stale entries");
    return entries(total) + QStringLiteral(" for files no longer in the index");
}

// Must add up the same four counts as staleText(), or the button and the text beside it would
// disagree.
bool CachesModel::canRemoveStale() const {
    return m_stats && !m_working &&
           m_stats->vision.stale + m_stats->media.stale + m_stats->ilvo.stale + m_stats->hash.stale > 0;
}

QString CachesModel::indexText() const {
    return Fmt::bytes(m_indexBytes);
}

bool CachesModel::modelInstalled() const {
    return m_deps.ilvo && m_deps.ilvo->installed();
}

bool CachesModel::modelBusy() const {
    return m_deps.ilvo && m_deps.ilvo->busy();
}

// A busy runner makes this a silent no-op. The refresh measures the model folders again after the
// uninstall.
void CachesModel::removeModel() {
    if (!m_deps.ilvo || m_deps.ilvo->busy()) return;
    m_deps.ilvo->uninstall();
    refresh();
}

QString CachesModel::modelsText() const {
    return modelInstalled() ? Fmt::bytes(m_modelBytes) : QStringLiteral("Not installed");
}

void CachesModel::refresh() {
    refreshTask(this);
}

QCoro::Task<void> CachesModel::refreshTask(QPointer<CachesModel> self) {
    Core* core = self->m_deps.core;
    // Each refresh takes the next number. If 5 starts while 4 waits, 4 finds 5 in m_refreshes
    // after its wait and ends, so late old numbers cannot overwrite newer ones.
    const quint64 refresh = ++self->m_refreshes;
    // The null test comes first, because the counter lives in the model.
    const auto superseded = [&] { return !self || self->m_refreshes != refresh; };
    std::optional<Stats> stats;
    try {
        nlohmann::json request = {{"op", "cache_stats"}};
        stats = co_await core->query<Stats>(std::move(request));
    } catch (const std::exception&) {
        // A failed query empties the statistics, so the rows vanish instead of showing numbers
        // that may no longer hold.
        stats.reset();
    }
    if (superseded()) co_return;
    self->m_stats = stats;
    // Shows the statistics now; the folder walk below can take far longer.
    emit self->changed();

    // Copied here so that the worker thread never touches the model, which belongs to the GUI
    // thread and may be gone by then.
    const QStringList previews = self->m_deps.previewFolders;
    const QString index = self->m_deps.indexPath;
    // Measured whether or not a model is installed; shown only when one is.
    const QStringList models = self->m_deps.ilvo ? self->m_deps.ilvo->folders() : QStringList();
    struct Sizes {
        qint64 previews = 0, index = 0, models = 0;
    };
    // The work and its future are made outside the co_await (g++ 12 would destroy a temporary
    // lambda there twice).
    const auto measure = [previews, index, models] {
        Sizes s;
        for (const QString& f : previews) s.previews += du(f);
        s.index = indexSize(index);
        for (const QString& f : models) s.models += du(f);
        return s;
    };
    QFuture<Sizes> measuring = QtConcurrent::run(&Blocking::queue(), measure);
    const Sizes sizes = co_await measuring;
    if (superseded()) co_return;
    self->m_previewBytes = sizes.previews;
    self->m_indexBytes = sizes.index;
    self->m_modelBytes = sizes.models;
    emit self->changed();
    // Reached only by a refresh that was not outdated, so a caller waiting for this signal gets
    // one for the newest numbers.
    emit self->refreshed();
}

void CachesModel::clear(const QString& what) {
    if (m_working) return;
    clearTask(this, what);
}

// "previews" skips the purge, a table's name or "stale" skips the previews, and "all" does both.
// Every path ends with a refresh.
QCoro::Task<void> CachesModel::clearTask(QPointer<CachesModel> self, QString what) {
    // "all" empties the previews before the purge starts.
    if (what == QLatin1String("previews") || what == QLatin1String("all")) {
        // The worker gets its own copy of the function, so it can finish even if the model is
        // destroyed.
        auto clearPreviews = self->m_deps.clearPreviews;
        if (what == QLatin1String("previews")) {
            self->m_working = true;
            emit self->changed();
        }
        if (clearPreviews) {
            QFuture<void> clearing = QtConcurrent::run(&Blocking::queue(), clearPreviews);
            co_await clearing;
        }
        if (!self) co_return;
    }
    self->m_working = true;
    emit self->changed();
    if (what != QLatin1String("previews")) co_await purge(self, what);
    if (!self) co_return;
    // Awaited, so that the working flag falls only after this refresh has ended. It also outdates
    // a refresh that the purge's revision step may have started.
    co_await refreshTask(self);
    if (!self) co_return;
    self->m_working = false;
    emit self->changed();
}

QCoro::Task<void> CachesModel::purge(QPointer<CachesModel> self, QString what) {
    // Taken out of the model before the wait, so the toast and the revision step still happen if
    // only the model is destroyed meanwhile.
    QPointer<IndexRevision> revision = self->m_revision;
    QPointer<Notices> notices = self->m_notices;
    Core* core = self->m_deps.core;
    nlohmann::json request = {{"op", "cache_purge"}, {"what", what.toStdString()}, {"vacuum", true}};
    // Unset means failed; a purge that succeeded with nothing to remove holds 0 and still gets its
    // toast.
    std::optional<qint64> removed;
    QString failure;
    try {
        const Purged purged = co_await core->query<Purged>(std::move(request));
        removed = purged.removed;
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (!revision || !notices) co_return;
    // A failure is said in the alert, not as "Cleared 0 entries"; the revision moves either way.
    if (removed)
        notices->setToast(Toast(QStringLiteral("Cleared ") + entries(*removed)));
    else
        notices->setError(failure);
    revision->raise();
}

// The folder itself is not counted, only what lies in it.
qint64 CachesModel::du(const QString& folder) {
    qint64 total = 0;
    QSet<QPair<quint64, quint64>> seen;  // (device, inode) of files with several names
    // Hidden and system entries take space too and are asked for by flag. Without FollowSymlinks
    // the iterator does not descend through links, which also rules out endless loops.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        // lstat() measures a link itself and not its target. An entry deleted since it was listed
        // fails here and is passed over.
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        // Directories commonly have a link count above 1 without being hard linked, so they are
        // left out. Files with one name need no entry in the set, which keeps it small.
        if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) {
            // Inode numbers are unique only within one file system, hence the device beside them.
            const QPair<quint64, quint64> id(quint64(st.st_dev), quint64(st.st_ino));
            if (seen.contains(id)) continue;
            seen.insert(id);
        }
        // Allocated and not nominal size: a 1-byte file stored in 8 blocks adds 4096, and a sparse
        // file can add less than its length.
        total += qint64(st.st_blocks) * 512;
    }
    return total;
}

qint64 CachesModel::indexSize(const QString& given) {
    // SQLite keeps the log and its shared memory beside the file's real path, not beside a
    // link to it.
    const QString real = QFileInfo(given).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; the given path then serves, and
    // each missing file adds 0.
    const QString& path = real.isEmpty() ? given : real;
    qint64 total = 0;
    for (const QString& f : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        const QFileInfo info(f);
        if (info.exists()) total += info.size();
    }
    return total;
}
