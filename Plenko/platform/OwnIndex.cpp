#include "OwnIndex.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>
#include <vector>

namespace OwnIndex {
namespace {

struct Id {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Id&) const = default;
};

struct Named {
    QString path;
    std::optional<Id> id;  // of the index when it was named
};

std::mutex& mutex() {
    static std::mutex m;
    return m;
}
Named& named() {
    static Named* const n = new Named;
    return *n;
}

std::optional<Id> idOf(const QString& path, bool follow) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if ((follow ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0) return std::nullopt;
    return Id{st.st_dev, st.st_ino};
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Where the index is now: the path it was named by and, when another file or none is there, the
// paths this process's descriptors of it give (after a rename, its new name).
QStringList placesOf(const Named& index) {
    QStringList places{index.path};
    // Still at its name, as nearly always: no descriptor need be looked at.
    if (!index.id || idOf(index.path, true) == index.id) return places;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return places;
    while (const dirent* e = ::readdir(fds)) {
        if (e->d_name[0] == '.') continue;
        const QString fd = QStringLiteral("/proc/self/fd/") + QString::fromLatin1(e->d_name);
        if (idOf(fd, true) != index.id) continue;
        const QString target = QFile::symLinkTarget(fd);
        if (target.startsWith(QLatin1Char('/')) && !target.endsWith(QLatin1String(" (deleted)")) &&
            !places.contains(target))
            places.append(target);
    }
    ::closedir(fds);
    return places;
}

// The files of the index: the index itself and, in each folder it is in, the files beside it.
std::vector<Id> filesOf(const Named& index, const QStringList& places) {
    std::vector<Id> ids;
    if (index.id) ids.push_back(*index.id);
    const QString name = QFileInfo(index.path).fileName();
    for (const QString& place : places) {
        QDirIterator entries(folderOf(place), QDir::Files | QDir::Hidden | QDir::System);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            const QString entryName = entries.fileName();
            if (namesIndexFile(name, entryName) || namesIndexFile(QFileInfo(place).fileName(), entryName))
                if (auto id = idOf(entry, false)) ids.push_back(*id);
        }
    }
    return ids;
}

// Whether the folder `folder` is one of the folders above `place`, or its own.
bool holds(const Id& folder, const QString& place) {
    for (QString p = folderOf(place);; p = folderOf(p)) {
        if (idOf(p, false) == folder) return true;
        if (p == QLatin1String("/")) return false;
    }
}

}  // namespace

void set(const QString& path) {
    Named index;
    if (!path.isEmpty()) {
        index.path = QFileInfo(path).absoluteFilePath();
        index.id = idOf(index.path, true);
    }
    std::lock_guard lock(mutex());
    named() = std::move(index);
}

bool namesIndexFile(const QString& indexName, const QString& name) {
    if (indexName.isEmpty() || !name.startsWith(indexName)) return false;
    const QStringView rest = QStringView(name).mid(indexName.size());
    for (const char* exact : {"", "-wal", "-shm", "-journal", ".lock", ".scan-lock"})
        if (rest == QLatin1String(exact)) return true;
    for (const char* made : {".foreign-", ".damaged-", ".new-", ".recovering-"})
        if (rest.startsWith(QLatin1String(made))) return true;
    return false;
}

std::optional<QString> refusal(const QString& path) {
    Named index;
    {
        std::lock_guard lock(mutex());
        index = named();
    }
    if (index.path.isEmpty()) return std::nullopt;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    const QStringList places = placesOf(index);
    if (S_ISDIR(st.st_mode)) {
        const Id folder{st.st_dev, st.st_ino};
        if (std::any_of(places.begin(), places.end(), [&](const QString& p) { return holds(folder, p); }))
            return QStringLiteral("It holds Plenko's index, which Plenko never moves");
        return std::nullopt;
    }
    const std::vector<Id> files = filesOf(index, places);
    const auto own = [&](const std::optional<Id>& id) {
        return id && std::find(files.begin(), files.end(), *id) != files.end();
    };
    // A link to one of them is refused too: what it names is not the user's.
    if (own(Id{st.st_dev, st.st_ino}) || (S_ISLNK(st.st_mode) && own(idOf(path, true))))
        return QStringLiteral("It is part of Plenko's index, which Plenko never moves");
    return std::nullopt;
}

}  // namespace OwnIndex
