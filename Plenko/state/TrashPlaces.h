// What the user must hear of a Trash request's items besides their size: the items that lie
// on another disk than the home's (each disk by its name: their own Trash is on that disk)
// and the items that belong to another user, who can no longer see or put back what goes into
// this user's Trash. Found by looking at the disk, off the GUI thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "TrashRequest.h"

struct TrashPlaces {
    struct Disk {
        QString name;  // Volumes::nameOf its top
        qsizetype items = 0;
        bool operator==(const Disk&) const = default;
    };
    struct Owner {
        QString user;       // the owner's user name, or "user <uid>" without one
        QStringList paths;  // their items, in request order
        bool operator==(const Owner&) const = default;
    };
    QList<Disk> disks;    // other than the home's, in the order of their first item
    QList<Owner> owners;  // other than this user, likewise

    // Looks at each item (not following links): its file system against the one `home` is
    // on, its owner against this process's user. Items that cannot be looked at are left out.
    // Any thread.
    static TrashPlaces of(const QList<TrashItem>& items, const QString& home);

    // The owners' part for those of `paths` only (what did move, for the toast).
    TrashPlaces ownersAmong(const QStringList& paths) const;

    // "3 items on PHOTOS_BACKUP go to that disk's own Trash."; empty when there is no such disk.
    QString disksText() const;
    // For each owner: "DSC_0122_web.jpg belongs to teo: it goes to your Trash, where teo cannot
    // reach it." (`moved`: "it is in your Trash now, …", for after the move); empty when none.
    QString ownersText(bool moved) const;
};

// "a", "a and b", "a, b and c", or the first `shown` and "and N more" (`more` after N).
QString listedNames(const QStringList& names, qsizetype shown, const QString& more);
