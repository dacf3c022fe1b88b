/*
 * Looks at each item of a request on the disk and sorts what it finds into two lists, one of
 * foreign disks with item counts and one of foreign owners with their paths, then words both as
 * sentences. An item can land in both lists, in one or in neither. The lists are filled in a
 * single pass, with hashes that map a device or user id to a list index, so the order of first
 * appearance is kept. The text functions read only those lists and never touch the disk.
 */
#include "TrashPlaces.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <vector>

#include "Fmt.h"
#include "Volumes.h"

namespace {

// The user name of `uid` from the user database, or "user <uid>".
QString userName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A missing entry leaves `found` null while the call still returns 0, so both are tested; an
    // error, such as a buffer too small for the entry, also ends in the "user <uid>" form.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("user ") + QString::number(uid);
}

QString nameOf(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

}  // namespace

QString listedNames(const QStringList& names, qsizetype shown, const QString& more) {
    // With five names, `shown` 3 and `more` " more" this gives "a, b, c and 2 more".
    if (names.size() > shown) {
        const QStringList first = names.first(shown);
        return first.join(QStringLiteral(", ")) + QStringLiteral(" and ") +
               QString::number(names.size() - shown) + more;
    }
    // value(0) yields an empty string for an empty list, where first() and last() below need at
    // least one name.
    if (names.size() < 2) return names.value(0);
    return names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

TrashPlaces TrashPlaces::of(const QList<TrashItem>& items, const QString& home) {
    TrashPlaces out;
    struct stat homeSt {};
    // If the home cannot be looked at there is no device to compare with, so no disks are
    // reported; owners still are.
    const bool knownHome = ::stat(QFile::encodeName(home).constData(), &homeSt) == 0;
    const uid_t self = ::geteuid();
    // Device → index into out.disks: the subvolumes of one btrfs file system are one disk.
    QHash<dev_t, qsizetype> diskAt;
    QHash<QString, qsizetype> topAt;
    QHash<uid_t, qsizetype> ownerAt;
    for (const TrashItem& item : items) {
        struct stat st {};
        if (::lstat(QFile::encodeName(item.path).constData(), &st) != 0) continue;
        if (knownHome && st.st_dev != homeSt.st_dev) {
            auto at = diskAt.find(st.st_dev);
            if (at == diskAt.end()) {
                // Without a top the device is not remembered and the item is left out of the disk
                // counts, but its owner is still checked below.
                const std::optional<QString> top = Volumes::topOf(item.path);
                if (top) {
                    if (!topAt.contains(*top)) {
                        topAt.insert(*top, out.disks.size());
                        out.disks.append({Volumes::nameOf(*top), 0});
                    }
                    // Two devices with the same top share one entry: the second finds the index in
                    // topAt and adds no new disk.
                    at = diskAt.insert(st.st_dev, topAt.value(*top));
                }
            }
            if (at != diskAt.end()) ++out.disks[*at].items;
        }
        if (st.st_uid != self) {
            auto at = ownerAt.find(st.st_uid);
            if (at == ownerAt.end()) {
                at = ownerAt.insert(st.st_uid, out.owners.size());
                out.owners.append({userName(st.st_uid), {}});
            }
            out.owners[*at].paths.append(item.path);
        }
    }
    return out;
}

TrashPlaces TrashPlaces::ownersAmong(const QStringList& paths) const {
    TrashPlaces out;
    const QSet<QString> among(paths.begin(), paths.end());
    for (const Owner& o : owners) {
        Owner kept{o.user, {}};
        for (const QString& p : o.paths)
            if (among.contains(p)) kept.paths.append(p);
        // An owner with no path left is dropped, since ownersText would otherwise make a sentence
        // without names.
        if (!kept.paths.isEmpty()) out.owners.append(std::move(kept));
    }
    return out;
}

QString TrashPlaces::disksText() const {
    if (disks.isEmpty()) return {};
    QStringList parts;
    qsizetype items = 0;
    for (const Disk& d : disks) {
        parts.append(Fmt::count(d.items, QStringLiteral("item")) + QStringLiteral(" on ") + d.name);
        items += d.items;
    }
    // The verb follows the total of items, not of disks: one item on each of two disks gives "go".
    const QString verb = items == 1 ? QStringLiteral(" goes") : QStringLiteral(" go");
    return listedNames(parts, parts.size(), QString()) + verb +
           (disks.size() == 1 ? QStringLiteral(" to that disk's own Trash.")
                              : QStringLiteral(" to the Trash of their own disk."));
}

QString TrashPlaces::ownersText(bool moved) const {
    QStringList sentences;
    for (const Owner& o : owners) {
        QStringList names;
        for (const QString& p : o.paths) names.append(nameOf(p));
        const bool one = names.size() == 1;
        const QString where =
            moved ? (one ? QStringLiteral("it is in your Trash now")
                         : QStringLiteral("they are in your Trash now"))
                  : (one ? QStringLiteral("it goes to your Trash") : QStringLiteral("they go to your Trash"));
        sentences.append(listedNames(names, 3, QStringLiteral(" more")) +
                         (one ? QStringLiteral(" belongs to ") : QStringLiteral(" belong to ")) + o.user +
                         QStringLiteral(": ") + where + QStringLiteral(", where ") + o.user +
                         (one ? QStringLiteral(" cannot reach it.") : QStringLiteral(" cannot reach them.")));
    }
    return sentences.join(QLatin1Char(' '));
}
