// Whether two files hold the same bytes, read now from the disk: what a move of an extra copy
// of identical files asks of the copy that stays, since the index's word that they are copies
// may be older than a change made in place.
#pragma once

#include <QString>
#include <QStringList>

namespace SameBytes {

// Whether `a` and `b` are both regular files (links are not followed) of one length whose
// bytes are all the same, read without moving their access times. False when either cannot be
// opened or read, or one changes its length while it is read. Any thread.
bool same(const QString& a, const QString& b);

// The first of `others` that holds the bytes of `path` (see same()), or an empty text when
// none does. Any thread.
QString firstSame(const QString& path, const QStringList& others);

}  // namespace SameBytes
