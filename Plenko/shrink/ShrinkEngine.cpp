/*
 * Keeps a shrink queue, decides which paths may enter it, and words its savings and results. Paths
 * come in through add(), which opens folders, asks allowed() and encoderIndex(), and stores the
 * chosen encoder's position in the new job. summary() and preview() pick their encoder the same
 * way but leave the queue alone. The totals are worked out from the done jobs at each call, so
 * there is no running sum to keep in step. stop() reaches a run through a shared flag, which
 * previews do not use.
 */
#include "ShrinkEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include "AccessTime.h"
#include "Activity.h"
#include "DisplayPath.h"
#include "FileSize.h"
#include "Fmt.h"
#include "IndexRevision.h"
#include "Notices.h"
#include "PhotosLibrary.h"
#include "PrivateTemp.h"

namespace {

// Where the user's applications keep their data: the Library of the home folder, and on Linux
// the XDG data, config and cache folders, each with a trailing "/".
QStringList applicationDataFolders() {
    QStringList out{QDir::homePath() + QStringLiteral("/Library/")};
    for (const auto location : {QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
                                QStandardPaths::GenericCacheLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // An empty location must be skipped: it would become "/", and allowed() would then refuse
        // every absolute path. cleanPath() drops a trailing slash, so exactly one is added.
        if (!folder.isEmpty()) out.append(QDir::cleanPath(folder) + QLatin1Char('/'));
    }
    return out;
}

// The extensions of folders that the index counts as packages (shown as one item).
bool isPackageName(const QString& name) {
    // Entries must be lower case, since the extension is lowered before the lookup: "Notes.RTFD"
    // is found as "rtfd".
    static const QSet<QString> extensions{
        QStringLiteral("app"),          QStringLiteral("key"),          QStringLiteral("rtfd"),
        QStringLiteral("kext"),         QStringLiteral("lpdf"),         QStringLiteral("band"),
        QStringLiteral("dsym"),         QStringLiteral("pages"),        QStringLiteral("appex"),
        QStringLiteral("bundle"),       QStringLiteral("plugin"),       QStringLiteral("logicx"),
        QStringLiteral("numbers"),      QStringLiteral("mlmodelc"),     QStringLiteral("framework"),
        QStringLiteral("tvlibrary"),    QStringLiteral("xcarchive"),    QStringLiteral("fcpbundle"),
        QStringLiteral("xcodeproj"),    QStringLiteral("playground"),   QStringLiteral("xcworkspace"),
        QStringLiteral("musiclibrary"), QStringLiteral("sparsebundle"), QStringLiteral("photoslibrary"),
        QStringLiteral("imovielibrary")};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 == name.size()) return false;
    return extensions.contains(name.mid(dot + 1).toLower());
}

// The root already ends in a slash, so "/" and "a" give "/a", not "//a".
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

ShrinkEngine::ShrinkEngine(ShrinkKind kind, ShrinkSettings* settings,
                           std::vector<std::unique_ptr<ShrinkEncoder>> encoders, QObject* parent)
    : QObject(parent), m_kind(kind), m_settings(settings), m_encoders(std::move(encoders)) {}

ShrinkEngine::~ShrinkEngine() = default;

void ShrinkEngine::setActivity(Activity* activity) {
    m_activity = activity;
}

void ShrinkEngine::setServices(Core* core, Trash* trash, PhotosLibrary* photos) {
    m_core = core;
    m_trash = trash;
    m_photos = photos;
}

void ShrinkEngine::setWindow(Notices* notices, IndexRevision* revision) {
    m_notices = notices;
    m_revision = revision;
}

void ShrinkEngine::setJobs(const QList<Job>& jobs) {
    // An unchanged list emits nothing, so removing a path that is not queued stays silent.
    if (jobs == m_jobs) return;
    m_jobs = jobs;
    emit jobsChanged();
}

void ShrinkEngine::setRunning(bool running) {
    if (running == m_running) return;
    m_running = running;
    emit runningChanged();
}

qsizetype ShrinkEngine::indexOf(const QString& path) const {
    for (qsizetype i = 0; i < m_jobs.size(); ++i)
        if (m_jobs[i].path == path) return i;
    return -1;
}

// The order of the list decides when several encoders take a file. The position is kept in
// Job::encoder, so the list must not be reordered while jobs refer to it.
std::optional<int> ShrinkEngine::encoderIndex(const QString& path) const {
    for (size_t i = 0; i < m_encoders.size(); ++i)
        if (m_encoders[i]->handles(path)) return int(i);
    return std::nullopt;
}

void ShrinkEngine::add(const QList<TrashItem>& items) {
    // Holds the paths already queued and those accepted during this call, so a path given twice,
    // or once alone and once through its folder, makes one job.
    QSet<QString> queued;
    for (const Job& job : m_jobs) queued.insert(job.path);
    QList<TrashItem> pending = items;
    // Folders are replaced in place by their accepted entries, so the order stays the one given.
    for (qsizetype at = 0; at < pending.size(); ++at) {
        const TrashItem item = pending[at];
        if (QFileInfo(item.path).isDir()) {
            QList<TrashItem> entries;
            const QFileInfoList listed = QDir(item.path).entryInfoList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
            for (const QFileInfo& entry : listed) {
                const QString candidate = joined(item.path, entry.fileName());
                // The test for "/." is needed beside allowed(), which answers for photo-library
                // paths before it reaches its own test for hidden parts. A subfolder gets through
                // only when an encoder takes its name.
                if (allowed(candidate) && encoderIndex(candidate) && !candidate.contains(QLatin1String("/.")))
                    entries.append(TrashItem{candidate, FileSize::onDisk(candidate).value_or(0)});
            }
            pending.remove(at);
            for (qsizetype i = 0; i < entries.size(); ++i) pending.insert(at + i, entries[i]);
            // Steps back so that the loop's increment lands on the first entry put in. With [A, b]
            // and A holding a1 and a2, the list becomes [a1, a2, b] and the next turn reads a1; an
            // empty folder leads straight to b.
            --at;
            continue;
        }
        const std::optional<int> encoder = encoderIndex(item.path);
        if (!allowed(item.path) || !encoder || queued.contains(item.path)) continue;
        queued.insert(item.path);
        Job job;
        job.path = item.path;
        job.size = item.size;
        job.encoder = *encoder;
        job.heavy = m_encoders[size_t(*encoder)]->heavy();
        if (item.path.contains(QLatin1String(".photoslibrary/"))) {
            job.localID = PhotosLibrary::localID(item.path);
            // The library measures its items by their length, the size its shrinks report too.
            if (job.localID && job.size < 1) job.size = QFileInfo(item.path).size();
        }
        m_jobs.append(job);
        emit jobsChanged();
    }
}

void ShrinkEngine::remove(const QSet<QString>& paths) {
    QList<Job> kept;
    for (const Job& job : m_jobs)
        if (!paths.contains(job.path) || job.state.kind == State::Kind::working) kept.append(job);
    setJobs(kept);
}

void ShrinkEngine::clearFinished() {
    QList<Job> kept;
    for (const Job& job : m_jobs)
        if (!job.state.finished()) kept.append(job);
    setJobs(kept);
}

// Copies count here too, unlike in savingsText(): a file of 10 MB with a copy of 4 MB beside it
// adds 6 MB. A result larger than its original lowers the sum.
qint64 ShrinkEngine::saved() const {
    qint64 total = 0;
    for (const Job& job : m_jobs)
        if (job.state.kind == State::Kind::done) total += job.before.value_or(job.size) - job.state.size;
    return total;
}

// Each condition rules out a job whose original did not simply stay: a photo-library item, one
// measured against another size, one whose original was moved, and one whose result has the
// original's own path.
bool ShrinkEngine::keptOriginal(const Job& job) {
    return job.state.kind == State::Kind::done && !job.localID && !job.before && !job.originalNow &&
           job.state.output != job.path;
}

QString ShrinkEngine::savingsText() const {
    qint64 freed = 0, copyBytes = 0;
    int copies = 0;
    for (const Job& job : m_jobs) {
        if (job.state.kind != State::Kind::done) continue;
        if (keptOriginal(job)) {
            copyBytes += job.state.size;
            ++copies;
        } else {
            freed += job.before.value_or(job.size) - job.state.size;
        }
    }
    QString text;
    // Without copies the saving is named even when it is zero. Beside copies it appears only when
    // something was freed: a file replaced from 10 to 4 MB and a copy of 3 MB give 6 MB saved and
    // 3 MB taken by the copy.
    if (copies == 0 || freed != 0) text = QStringLiteral(" · saved ") + Fmt::bytes(freed);
    if (copies > 0) text += QStringLiteral(" · ") + Fmt::copiesKept(copies, copyBytes, Fmt::Place::inside);
    return text;
}

// Uses the same base as saved(), so the two can be compared: a job of 1000 bytes shrunk to 400
// gives 600 saved of 1000.
qint64 ShrinkEngine::doneBytes() const {
    qint64 total = 0;
    for (const Job& job : m_jobs)
        if (job.state.kind == State::Kind::done) total += job.before.value_or(job.size);
    return total;
}

QString ShrinkEngine::summary(const QString& path) const {
    const std::optional<int> i = encoderIndex(path);
    if (!i) return QString();
    ShrinkOptions options = m_settings->options();
    if (path.contains(QLatin1String(".photoslibrary/"))) options = options.forPhotos();
    const ShrinkEncoder& encoder = *m_encoders[size_t(*i)];
    // No result exists yet, so a made-up name carries the extension; the default describe() turns
    // "x.jpg" into "JPG".
    return describe(encoder, QStringLiteral("x.") + encoder.outputExtension(path, options), options);
}

namespace {

std::optional<QString> previewFolder() {
    const std::optional<QString> temp = PrivateTemp::diskFolder();
    if (!temp) return std::nullopt;
    return *temp + QStringLiteral("/corvane-preview");
}

}  // namespace

void ShrinkEngine::emptyPreviews() {
    // The folder itself goes too; preview() makes it again when needed.
    if (const std::optional<QString> folder = previewFolder()) QDir(*folder).removeRecursively();
}

QCoro::Task<QString> ShrinkEngine::preview(QString path, double clip) {
    const std::optional<int> i = encoderIndex(path);
    if (!i) throw CoreError(QStringLiteral("This kind of file can't be shrunk here"));
    ShrinkOptions options = m_settings->options();
    if (path.contains(QLatin1String(".photoslibrary/"))) options = options.forPhotos();
    options.clip = clip;
    // The encoder lives as long as the engine, which outlives the pages that ask.
    const ShrinkEncoder* encoder = m_encoders[size_t(*i)].get();
    const std::optional<QString> found = previewFolder();
    if (!found) throw CoreError(QStringLiteral("No private temporary folder can be made"));
    const QString folder = *found;
    QDir().mkpath(folder);
    // A fresh name for each preview lets several of one file exist side by side. The extension
    // comes from the encoder because the result's format may differ from the source's.
    const QString result = folder + QLatin1Char('/') +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') +
                           encoder->outputExtension(path, options);
    // Lives in the coroutine's frame, so it spans the whole encoding and is also released when the
    // encoder throws.
    const AccessTime::Keeper kept(path);
    QCoro::Task<QString> encoding = encoder->encode(path, result, options, std::make_shared<StopFlag>());
    co_await std::move(encoding);
    co_return result;
}

void ShrinkEngine::stop() {
    // There is no flag before the first run. Setting it does not end the run at once: running()
    // stays true until the run itself winds down.
    if (m_stopFlag) m_stopFlag->set();
}

QString ShrinkEngine::describe(const ShrinkEncoder& encoder, const QString& output,
                               const ShrinkOptions& options) {
    QStringList parts{encoder.describe(output, options)};
    if (options.output == ShrinkOutput::replace) parts.append(QStringLiteral("original moved to Trash"));
    if (options.output == ShrinkOutput::folder)
        parts.append(QStringLiteral("saved to ") +
                     (options.folder ? displayPath(*options.folder) : QString()));
    return parts.join(QStringLiteral(" · "));
}

bool ShrinkEngine::allowed(const QString& path) {
    // Must come first: for a path in a photo library the asset alone decides, and none of the
    // folder rules below apply.
    if (path.contains(QLatin1String(".photoslibrary/"))) return PhotosLibrary::localID(path).has_value();
    for (const QString& folder : applicationDataFolders())
        if (path.startsWith(folder)) return false;
    // The closing slash limits each prefix to what lies inside the folder, so
    // "/Applications2/a.png" is not refused.
    for (const char* prefix : {"/Library/", "/System/", "/Applications/"})
        if (path.startsWith(QLatin1String(prefix))) return false;
    for (const char* part : {".app/", "/node_modules/", "/."})
        if (path.contains(QLatin1String(part))) return false;
    return true;
}

bool ShrinkEngine::canArchive(const QString& path) {
    // The path is cleaned for the comparison so that the home folder is recognised with a trailing
    // slash too.
    if (!allowed(path) || QDir::cleanPath(path) == QDir::homePath()) return false;
    // The root counts as one component.
    if (path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() + 1 < 4) return false;
    // allowed() accepts photo-library paths that name an asset, so they have to be refused here.
    if (path.endsWith(QLatin1String(".app")) || path.contains(QLatin1String(".photoslibrary/"))) return false;
    // With a trailing slash fileName() would be empty and a package would pass as a plain folder,
    // hence the cleaned path.
    const QFileInfo folder(QDir::cleanPath(path));
    return folder.exists() && folder.isDir() && !isPackageName(folder.fileName());
}
