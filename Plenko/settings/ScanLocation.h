// The folders a scan may be given, and the one way every scan's roots are cleaned up.
#pragma once

#include <QStringList>

namespace ScanLocation {

// Drops one trailing "/" from each root (but keeps "/"), removes duplicates and every root
// that lies inside another listed root (everything lies inside "/"), and returns the rest
// sorted (by code units). Empty input gives an empty list.
QStringList normalized(const QStringList& roots);

}  // namespace ScanLocation
