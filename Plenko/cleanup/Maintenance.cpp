/*
 * Finds what housekeeping could remove, group by group, and empties the Trash. refresh() starts
 * one background search per group and stores each result in the shared entries, from which the
 * totals are summed. emptyTrash() checks that there is something to do and hands over to
 * emptyTask(), which deletes a copy of the Trash list in the background, reads the Trash again and
 * then refreshes the groups. The coroutines hold the model through a QPointer, because it may be
 * destroyed while they wait, and test it after waiting before they use it.
 */
#include "Maintenance.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Activity.h"
#include "Blocking.h"
#include "Fmt.h"
#include "Notices.h"
#include "Trash.h"

namespace {

// The sort is stable so that entries of equal size keep the order they were found in. store()
// compares whole lists, and a reshuffled tie would count as a change.
QList<Maintenance::Entry> largestFirst(QList<Maintenance::Entry> list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
    return list;
}

// Removes `name` inside the folder open as `parent`, never following a link. A folder of the
// user's own that is not writable (Go's module cache makes them so) is made writable first.
bool removeAt(int parent, const char* name) {
    struct stat st;
    // The link itself is examined, not its target. A name that is already gone counts as removed,
    // here and in the steps below.
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // A link to a folder is not a folder to this test, so the link is unlinked and its target
    // stays untouched.
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    // Nothing inside could be removed from a folder that stays locked.
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU &&
        ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0) != 0)
        return false;
    // O_NOFOLLOW makes this fail if the name has become a link since it was examined.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // On success the stream owns fd and closedir() closes it; only the failure branch closes it by
    // hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Names are collected before anything is deleted, since what readdir() returns for entries
    // removed during the reading is not defined.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    bool all = true;
    // The call stands before the && so that one failure does not skip the remaining names; the
    // other way round, the first false would end the deleting.
    for (const std::string& n : names) all = removeAt(::dirfd(dir), n.c_str()) && all;
    ::closedir(dir);
    return all && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// The two fields differ in unit: freed is in bytes, failed is a number of Trash items.
struct Emptied {
    qint64 freed = 0;
    qint64 failed = 0;
};

}  // namespace

// refresh() and fromRawValue() both walk this list, so a group left out of it would be neither
// searched for nor recognised by name.
const QList<Maintenance::Group>& Maintenance::allGroups() {
    static const QList<Group> groups{Group::caches,     Group::browsers,  Group::developer, Group::logs,
                                     Group::savedState, Group::leftovers, Group::trash};
    return groups;
}

QString Maintenance::rawValue(Group group) {
    switch (group) {
        case Group::caches:
            return QStringLiteral("caches");
        case Group::browsers:
            return QStringLiteral("browsers");
        case Group::developer:
            return QStringLiteral("developer");
        case Group::logs:
            return QStringLiteral("logs");
        case Group::savedState:
            return QStringLiteral("savedState");
        case Group::leftovers:
            return QStringLiteral("leftovers");
        case Group::trash:
            return QStringLiteral("trash");
    }
    return QString();
}

// The match is exact, including case: "logs" is found, "Logs" gives nothing.
std::optional<Maintenance::Group> Maintenance::fromRawValue(const QString& raw) {
    for (Group g : allGroups())
        if (rawValue(g) == raw) return g;
    return std::nullopt;
}

Maintenance::Maintenance(QObject* parent) : Maintenance(Places::fromEnvironment(), parent) {}

Maintenance::Maintenance(Places places, QObject* parent)
    : QObject(parent), m_places(std::move(places)), m_remover(&Maintenance::removeForGood) {}

void Maintenance::setEntries(Entries entries) {
    if (entries == m_entries) return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

// A first result is stored and announced even when it is empty, so a group that was searched and
// had nothing differs from one not searched yet. An identical list later emits nothing.
void Maintenance::store(Group group, QList<Entry> list) {
    auto it = m_entries.find(group);
    if (it != m_entries.end() && *it == list) return;
    m_entries.insert(group, std::move(list));
    emit entriesChanged();
}

void Maintenance::setLoading(bool on) {
    if (on == m_loading) return;
    m_loading = on;
    emit loadingChanged();
}

void Maintenance::setEmptyingTrash(bool on) {
    if (on == m_emptyingTrash) return;
    m_emptyingTrash = on;
    emit emptyingTrashChanged();
}

// A group without a list yet counts as 0 bytes.
qint64 Maintenance::total(Group group) const {
    qint64 sum = 0;
    for (const Entry& e : m_entries.value(group)) sum += e.size;
    return sum;
}

qint64 Maintenance::totalOf(const QString& group) const {
    const std::optional<Group> g = fromRawValue(group);
    return g ? total(*g) : 0;
}

// --- refreshing

QCoro::Task<void> Maintenance::refresh() {
    // A call during a running refresh returns at once and does not wait for that one's lists.
    if (m_loading) co_return;
    setLoading(true);
    QPointer<Maintenance> self(this);
    // All seven start at once; each stores its list when it is done, in the order they finish.
    std::vector<QCoro::Task<void>> groups;
    for (Group g : allGroups()) groups.push_back(refreshGroup(self, g, m_places));
    for (QCoro::Task<void>& task : groups) co_await std::move(task);
    if (self) self->setLoading(false);
}

// Takes its arguments by value because the coroutine and its background search go on after the
// caller's statement has ended.
QCoro::Task<void> Maintenance::refreshGroup(QPointer<Maintenance> self, Group group, Places places) {
    // The task is made in its own statement: g++ 12 destroys a temporary of a co_await
    // expression twice.
    QCoro::Task<QList<Entry>> finding =
        Blocking::run([group, places] { return largestFirst(find(group, places)); });
    QList<Entry> list = co_await std::move(finding);
    if (self) self->store(group, std::move(list));
}

// --- emptying the Trash

bool Maintenance::removeForGood(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    const qsizetype slash = local.lastIndexOf('/');
    // Refuses a path without a slash or ending in one, as no name would be left to remove.
    // "/a/b/c" splits into folder "/a/b" and name "c"; "/c" into "/" and "c".
    if (slash < 0 || slash == local.size() - 1) return false;
    const QByteArray folder = slash == 0 ? QByteArray("/") : local.left(slash);
    const int parent = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    const bool gone = removeAt(parent, local.constData() + slash + 1);
    ::close(parent);
    return gone;
}

void Maintenance::forgetTrashItem(const QString& trashFolder, const QString& name) {
    QFile::remove(trashFolder + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    // "directorysizes" caches the size of trashed folders, one "size mtime encoded-name" a line.
    const QString sizesPath = trashFolder + QStringLiteral("/directorysizes");
    QFile sizes(sizesPath);
    if (!sizes.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = sizes.readAll().split('\n');
    sizes.close();
    QByteArray kept;
    bool dropped = false;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        const QList<QByteArray> fields = line.split(' ');
        // Names are percent-encoded, so a space inside one cannot break the split: "4096
        // 1700000000 My%20Photos" gives three fields and matches the item "My Photos".
        if (fields.size() >= 3 && QUrl::fromPercentEncoding(fields[2]) == name) {
            dropped = true;
            continue;
        }
        kept += line + '\n';
    }
    if (!dropped) return;
    // QSaveFile replaces the old file only on commit(), so a failed or short write leaves the
    // former directorysizes as it was.
    QSaveFile out(sizesPath);
    if (out.open(QIODevice::WriteOnly) && out.write(kept) == kept.size()) out.commit();
}

QCoro::Task<void> Maintenance::emptyTrash(Activity& activity, Notices& notices) {
    // A second request while one runs would find every item already gone and report each as
    // failed.
    if (m_emptyingTrash) return []() -> QCoro::Task<void> { co_return; }();
    // An empty list ends here, without an activity entry or a toast.
    if (m_entries.value(Group::trash).isEmpty()) return []() -> QCoro::Task<void> { co_return; }();
    return emptyTask(QPointer<Maintenance>(this), &activity, QPointer<Notices>(&notices));
}

QCoro::Task<void> Maintenance::emptyTask(QPointer<Maintenance> self, Activity* activity,
                                         QPointer<Notices> notices) {
    // No test of self is needed before the first co_await: emptyTrash() has just made the pointer
    // from this, and a QCoro task starts running at once.
    self->setEmptyingTrash(true);
    // Copies, so that the background work reads no member of a model that may be gone by then.
    const QList<Entry> items = self->m_entries.value(Group::trash);
    const Places places = self->m_places;
    const Remover remover = self->m_remover;
    const QUuid job = activity->start(QStringLiteral("Emptying Trash"), QStringLiteral("trash.slash"),
                                      Fmt::bytes(self->total(Group::trash)), true);

    // Cleaned because it is compared as text below: a data folder ending in "/" would otherwise
    // give a double slash and match no item.
    const QString homeTrash = QDir::cleanPath(places.data + QStringLiteral("/Trash"));
    QCoro::Task<Emptied> deleting = Blocking::run([items, remover, homeTrash] {
        Emptied out;
        for (const Entry& e : items) {
            // Only what lies directly in the home trash's files folder is deleted: the list
            // could be older than the folder, or set by someone else.
            const std::optional<QString> folder = FreedesktopTrash::trashFolderOf(e.path);
            if (!folder || *folder != homeTrash || !remover(e.path)) {
                ++out.failed;
                continue;
            }
            // Adds the size recorded in the list; nothing is measured again at deletion.
            out.freed += e.size;
            // Only after the item is gone: its .trashinfo file records where it came from, which
            // restoring an item that stayed would need.
            forgetTrashItem(homeTrash, e.path.section(QLatin1Char('/'), -1));
        }
        return out;
    });
    const Emptied emptied = co_await std::move(deleting);

    QString detail = Fmt::bytes(emptied.freed) + QStringLiteral(" freed");
    if (emptied.failed > 0)
        detail +=
            QStringLiteral(" · ") + QString::number(emptied.failed) + QStringLiteral(" couldn't be deleted");
    // The activity is a plain pointer used under this same test, so it must live at least as long
    // as the notices. The result is reported before self is tested, so the job also finishes when
    // the model is gone.
    if (notices) {
        // One item that could not be deleted marks the whole job as failed, while the toast still
        // tells the bytes freed.
        activity->finish(job, emptied.failed > 0 ? Activity::State::failed : Activity::State::done, detail);
        notices->setToast(Toast(QStringLiteral("Emptied the Trash · ") + Fmt::bytes(emptied.freed) +
                                QStringLiteral(" freed")));
    }
    if (!self) co_return;

    // A refresh that was running when the deletion started would keep its older list and
    // make the refresh below return at once: read the Trash again here.
    QCoro::Task<QList<Entry>> reading =
        Blocking::run([places] { return largestFirst(find(Group::trash, places)); });
    QList<Entry> trash = co_await std::move(reading);
    if (!self) co_return;
    self->store(Group::trash, std::move(trash));
    QCoro::Task<void> refreshed = self->refresh();
    co_await std::move(refreshed);
    // Cleared only after the refresh, so a new request to empty the Trash is ignored until then.
    if (self) self->setEmptyingTrash(false);
}
