/*
 * Keeps a crash journal for putting shrunk files in place: a process writes one JSON intent per
 * item into a locked run folder, and a later start works through what a dead process left. write()
 * and forget() bracket an item's moves. recoverDead() takes the folders whose lock is free, parses
 * their intents and passes them to settle(), which either undoes an item or adds its records to
 * the result. The mutex guards the folder, its lock descriptor and the quitting flag within this
 * process; between processes the file lock does that work.
 */
#include "ShrinkJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QUrl>
#include <QUuid>

#include "FileMove.h"
#include "PrivateTemp.h"
#include "ShrinkFiles.h"
#include "Trash.h"
#include "WorkFolder.h"

namespace ShrinkJournal {
namespace {

using json = nlohmann::json;
using ShrinkFiles::existsAt;
using ShrinkFiles::syncPath;

const QString kLockName = QStringLiteral("owner.lock");
const QString kIntentPrefix = QStringLiteral("intent-");

// Held over every write into the run folder, so that close() never removes a folder an
// intent is being written into.
QMutex g_lock;
std::optional<QString> g_folder;  // guarded by g_lock; its lock file stays open for good
int g_lockFd = -1;                // guarded by g_lock
bool g_closed = false;            // guarded by g_lock: the process is quitting

const char* stepName(Step step) {
    switch (step) {
        case Step::staging:
            return "staging";
        case Step::trashing:
            return "trashing";
        case Step::placing:
            return "placing";
        case Step::placed:
            return "placed";
    }
    return "staging";
}

// The inverse of stepName(), found by trying each step in turn. A new step has to join this list
// as well, or fromJson() rejects the intents that carry it.
std::optional<Step> stepNamed(const std::string& name) {
    for (Step s : {Step::staging, Step::trashing, Step::placing, Step::placed})
        if (name == stepName(s)) return s;
    return std::nullopt;
}

// fromJson() reads each of these keys with at(), which throws when one is missing. A key renamed
// or added on both sides therefore makes intents already on disk unreadable.
json toJson(const Intent& i) {
    return {{"id", i.id.toStdString()},
            {"step", stepName(i.step)},
            {"original", i.original.toStdString()},
            {"staged", i.staged.toStdString()},
            {"final", i.final.toStdString()},
            {"replacing", i.replacing},
            {"trashed", i.trashed.toStdString()},
            {"size", i.size},
            {"started", i.started},
            {"history", i.history}};
}

std::optional<Intent> fromJson(const json& j) {
    try {
        Intent i;
        i.id = QString::fromStdString(j.at("id").get<std::string>());
        const std::optional<Step> step = stepNamed(j.at("step").get<std::string>());
        if (!step) return std::nullopt;
        i.step = *step;
        i.original = QString::fromStdString(j.at("original").get<std::string>());
        i.staged = QString::fromStdString(j.at("staged").get<std::string>());
        i.final = QString::fromStdString(j.at("final").get<std::string>());
        i.replacing = j.at("replacing").get<bool>();
        i.trashed = QString::fromStdString(j.at("trashed").get<std::string>());
        i.size = j.at("size").get<qint64>();
        i.started = j.at("started").get<double>();
        i.history = j.at("history");
        // Only a hidden staged name beside the final place is ever removed.
        if (!QFileInfo(i.staged).fileName().startsWith(QLatin1String(".corvane-")) ||
            FileMove::parentOf(i.staged) != FileMove::parentOf(i.final))
            return std::nullopt;
        return i;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// write() may take fewer bytes than it was given, so the loop goes on from `done`: of 10 bytes, a
// first call that takes 6 leaves 4 for the next. An interrupted call is repeated; another error or
// a zero return gives false, and the caller removes the partial file.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR) continue;
        ok = put > 0;
        if (ok) done += put;
    }
    // Synced before the caller renames the file, so that the final name cannot end up on contents
    // that never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QString intentPath(const QString& folder, const QString& id) {
    return folder + QLatin1Char('/') + kIntentPrefix + id + QStringLiteral(".json");
}

// The top folder of the file system that holds `path`'s folder.
QString topOf(const QString& path) {
    QString top = FileMove::parentOf(path);
    struct stat st;
    if (::stat(QFile::encodeName(top).constData(), &st) != 0) return top;
    // Climbs while the parent is on the same device; another st_dev means `top` is a mount point.
    // With a disk mounted at /mnt/a, "/mnt/a/x/y.jpg" starts at "/mnt/a/x" and stops at "/mnt/a".
    while (top != QLatin1String("/")) {
        const QString up = FileMove::parentOf(top);
        struct stat above;
        if (::stat(QFile::encodeName(up).constData(), &above) != 0 || above.st_dev != st.st_dev) break;
        top = up;
    }
    return top;
}

// The newest item of the Trash put there from `original` at or after `since`: the place
// moveToTrash() had not reported yet when the run was killed. Empty when none is found.
QString foundInTrash(const QString& original, double since) {
    const QString top = topOf(original);
    const QString uid = QString::number(::getuid());
    // The home Trash records absolute paths, the Trash of another file system paths relative to
    // its top folder: under "/mnt/a", "/mnt/a/x/y.jpg" is recorded as "x/y.jpg". For "/" the top
    // is itself the slash, so only one character is cut.
    const QString inTop = top == QLatin1String("/") ? original.mid(1) : original.mid(top.size() + 1);
    const QList<std::pair<QString, QString>> trashes{{FreedesktopTrash::homeTrash(), original},
                                                     {top + QStringLiteral("/.Trash/") + uid, inTop},
                                                     {top + QStringLiteral("/.Trash-") + uid, inTop}};
    QString best;
    QDateTime bestAt;
    // Deletion dates hold whole seconds while `since` has a fraction: an item trashed at 100.9 for
    // an intent started at 100.7 may be recorded as 100. The two seconds keep such an item from
    // being passed over.
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(qint64(since * 1000)).addSecs(-2);
    for (const auto& [trash, recorded] : trashes) {
        const QDir info(trash + QStringLiteral("/info"));
        for (const QString& name :
             info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden)) {
            QFile f(info.filePath(name));
            if (!f.open(QIODevice::ReadOnly)) continue;
            QString path;
            QDateTime at;
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.startsWith("Path=")) path = QUrl::fromPercentEncoding(line.mid(5));
                if (line.startsWith("DeletionDate="))
                    at = QDateTime::fromString(QString::fromUtf8(line.mid(13)), Qt::ISODate);
            }
            if (path != recorded || !at.isValid() || at < from) continue;
            // ".trashinfo" is 10 characters long, so "y.jpg.trashinfo" leads to "files/y.jpg".
            const QString item = trash + QStringLiteral("/files/") + name.chopped(10);
            // A record whose item is gone is passed over. Of two items with the same date, the one
            // read later wins.
            if (!existsAt(item) || (!bestAt.isNull() && at < bestAt)) continue;
            best = item;
            bestAt = at;
        }
    }
    return best;
}

// Puts one killed item right; adds what it placed to `out`.
void settle(Intent i, Recovered& out) {
    // The intent cannot say whether the move to the Trash happened, but the original's presence
    // can. If it is gone, the item goes on as `placing`, with `trashed` left empty when the search
    // finds nothing.
    if (i.step == Step::trashing) {
        if (existsAt(i.original)) {
            i.step = Step::staging;  // the original never moved
        } else {
            i.trashed = foundInTrash(i.original, i.started);
            i.step = Step::placing;
        }
    }
    // The original has not moved at this step, so removing the staged result undoes everything.
    if (i.step == Step::staging) {
        if (existsAt(i.staged)) QFile::remove(i.staged);
        return;
    }
    if (i.step == Step::placing) {
        // A staged file that is still there means the rename into place did not happen. With no
        // staged file, a file at `final` counts as the finished result, and with neither there is
        // nothing to record.
        if (existsAt(i.staged)) {
            if (!i.replacing) {
                QFile::remove(i.staged);
                return;
            }
            // The order of the tests matters: putBack() moves a file, so it runs last, once the
            // trashed item is known to exist and the original's name to be free. A result that
            // tests false counts as success.
            if (!i.trashed.isEmpty() && existsAt(i.trashed) && !existsAt(i.original) &&
                !Trash::system().putBack(i.trashed, i.original)) {
                QFile::remove(i.staged);
                out.restored.append(i.original);
                return;
            }
            // The original cannot come back: the result takes its place, so the folder keeps
            // the file.
            if (FileMove::withoutReplacing(i.staged, i.final)) return;  // left under its hidden name
            // The new name has to be on disk before recoverDead() removes the intent that
            // describes it.
            syncPath(FileMove::parentOf(i.final), true);
        } else if (!existsAt(i.final)) {
            return;
        }
    }
    // Reached by items already `placed` and by those found or put in place above. The history item
    // keeps a Trash location only when something is really there, so it does not point at a
    // missing file.
    json item = i.history;
    if (!i.trashed.isEmpty() && existsAt(i.trashed)) {
        item["trashed"] = i.trashed.toStdString();
    } else {
        item.erase("trashed");
    }
    out.history.push_back(item);
    if (i.replacing)
        out.trash.push_back(
            {{"original", i.original.toStdString()}, {"trashed", i.trashed.toStdString()}, {"size", i.size}});
    out.results.append(i.final);
}

// Whether the lock of the run folder is free (its process is gone); when it is, `fd` holds it.
bool ownerGone(const QString& folder, int& fd) {
    fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + kLockName).constData(), O_RDWR | O_CLOEXEC);
    // No lock file: a folder another recovery is removing.
    if (fd < 0) return false;
    // Tried without waiting. A flock() lock ends with its process, so getting it proves the owner
    // gone and keeps a second recovery out while `fd` is open. This process's own folder is
    // refused too, since its lock was taken through a separate open().
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(fd);
    fd = -1;
    return false;
}

}  // namespace

namespace {

// runFolder() with g_lock held.
std::optional<QString> runFolderLocked() {
    if (g_folder || g_closed) return g_folder;
    const std::optional<QString> temp = PrivateTemp::diskFolder();
    if (!temp) return std::nullopt;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Locked under a name recovery never looks at, then renamed: no other process can take a
    // folder for a dead one's while it is being made.
    const QString making = *temp + QStringLiteral("/.shrink-") + id;
    const QString folder = *temp + QStringLiteral("/shrink-") + id;
    if (::mkdir(QFile::encodeName(making).constData(), 0700) != 0) return std::nullopt;
    // Close-on-exec matters here: a program started by this process that inherited the descriptor
    // would keep the lock alive after the process died, and the folder would not be recovered.
    const int fd = ::open(QFile::encodeName(making + QLatin1Char('/') + kLockName).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The tests run in order, so the folder gets its public name only once the lock is held. The
    // lock belongs to the open file, not to its path, and survives the rename.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 ||
        ::rename(QFile::encodeName(making).constData(), QFile::encodeName(folder).constData()) != 0) {
        if (fd >= 0) ::close(fd);
        WorkFolder::removeTree(QFile::encodeName(making));
        return std::nullopt;
    }
    // Without this, a power cut could lose the folder's new name, and with it the intents written
    // inside.
    syncPath(*temp, true);
    g_folder = folder;
    g_lockFd = fd;
    return g_folder;
}

}  // namespace

std::optional<QString> runFolder() {
    QMutexLocker l(&g_lock);
    return runFolderLocked();
}

bool write(const Intent& intent) {
    QMutexLocker l(&g_lock);
    const std::optional<QString> folder = runFolderLocked();
    if (!folder) return false;
    const QString path = intentPath(*folder, intent.id);
    // The ".new" ending keeps an unfinished file out of recoverDead()'s search for "*.json", and
    // the old intent stays whole until the rename replaces it.
    const QString fresh = path + QStringLiteral(".new");
    if (!writeWhole(fresh, QByteArray::fromStdString(toJson(intent).dump()))) {
        QFile::remove(fresh);
        return false;
    }
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(fresh);
        return false;
    }
    // The rename changes the folder's entries, not the file, so the folder needs its own flush
    // before the caller moves anything on the strength of this result.
    syncPath(*folder, true);
    return true;
}

void forget(const QString& id) {
    QMutexLocker l(&g_lock);
    if (!g_folder) return;
    QFile::remove(intentPath(*g_folder, id));
    // Flushed so that the removed intent does not come back after a power cut and get its item
    // settled again.
    syncPath(*g_folder, true);
}

void close() {
    QMutexLocker l(&g_lock);
    g_closed = true;
    if (!g_folder) return;
    const QDir run(*g_folder);
    const QStringList intents = run.entryList({kIntentPrefix + QStringLiteral("*")}, QDir::Files);
    if (!intents.isEmpty()) {
        // Items on their way into place: the next start settles them. The encoders' work goes.
        for (const QString& name :
             run.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (name != kLockName && !name.startsWith(kIntentPrefix))
                WorkFolder::removeTree(QFile::encodeName(run.filePath(name)));
        // The lock descriptor stays open, so no other process settles these intents until this one
        // has ended.
        return;
    }
    // Removed while the lock is still held: were it released first, another process's recovery
    // could take the folder for a dead one in the middle of the removal.
    WorkFolder::removeTree(QFile::encodeName(*g_folder));
    if (g_lockFd >= 0) ::close(g_lockFd);
    g_lockFd = -1;
    g_folder.reset();
}

Recovered recoverDead() {
    Recovered out;
    const std::optional<QString> temp = PrivateTemp::diskFolder();
    if (!temp) return out;
    const QDir dir(*temp);
    for (const QString& name :
         dir.entryList({QStringLiteral("shrink-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = dir.filePath(name);
        int fd = -1;
        if (!ownerGone(folder, fd)) continue;
        const QDir run(folder);
        QList<Intent> intents;
        for (const QString& file : run.entryList({kIntentPrefix + QStringLiteral("*.json")}, QDir::Files)) {
            QFile f(run.filePath(file));
            if (!f.open(QIODevice::ReadOnly)) continue;
            // With exceptions turned off, broken JSON gives a discarded value; at() throws on that
            // inside fromJson(), which returns none, and the remaining intents are still read.
            const json j = json::parse(f.readAll().toStdString(), nullptr, false);
            if (const std::optional<Intent> i = fromJson(j)) intents.append(*i);
        }
        // File names end in ids that say nothing about time, so `started` sets the order in which
        // a folder's items are settled and recorded.
        std::sort(intents.begin(), intents.end(),
                  [](const Intent& a, const Intent& b) { return a.started < b.started; });
        for (const Intent& i : intents) settle(i, out);
        // Comes after all the settling, so a recovery killed midway leaves the intents for the
        // next start. The lock is let go last, which keeps other recoveries out until the folder
        // is gone.
        WorkFolder::removeTree(QFile::encodeName(folder));
        if (fd >= 0) ::close(fd);
    }
    syncPath(*temp, true);
    return out;
}

}  // namespace ShrinkJournal
