#pragma once

#include <QMutex>

// Qt's icon theme lookup (QIcon::fromTheme, QIcon::hasThemeIcon and the icons they return)
// keeps caches shared by every thread, with no lock of their own. Thumbnails look file-type
// icons up on several worker threads at once, and where the theme lacks an icon those caches
// are rebuilt under the other threads and the heap is corrupted. Every use of the theme here,
// including the end of the icons it gave, holds this lock.
inline QMutex& themeIconLock() {
    static QMutex lock;
    return lock;
}
