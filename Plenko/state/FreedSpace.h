// How much space moving a set of files and folders away really frees, with hard links counted:
// a file that has a link outside the set frees nothing while that link remains, and a file
// whose links are all inside the set frees its bytes once. TrashActions records these figures
// in the trash log (so History and the savings count them) and the trash confirmation shows them.
#pragma once

#include <QList>
#include <QString>

#include "TrashRequest.h"

struct FreedSpace {
    // The items as given, each size replaced by the bytes its move frees when the item holds a
    // file with several links (measured on disk as allocated bytes, like the index); an item
    // without such files keeps the size it came with.
    QList<TrashItem> items;
    // The allocated bytes of the files that keep a link outside the set.
    qint64 heldBytes = 0;

    qint64 freedBytes() const;

    // Reads the items' paths on disk (folders walked without following symbolic links). A path
    // that cannot be read keeps its given size. Blocking: run it off the GUI thread.
    static FreedSpace measure(const QList<TrashItem>& items);

    // "Hard-linked files (<size>) free no space while their other links remain." when
    // `heldBytes` is above zero, else empty: the sentence that follows a figure counted so.
    static QString heldNote(qint64 heldBytes);
    // The rule in general, for the help of a sum: the sentence above without a size.
    static QString linksRule();
};
