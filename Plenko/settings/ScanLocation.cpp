/*
 * Reduces a list of root folders to the shortest sorted list that covers the same places, using a
 * prefix test that respects folder boundaries.
 */
#include "ScanLocation.h"

#include <QSet>
#include <algorithm>


namespace ScanLocation {

namespace {

// Whether `path` lies strictly inside `folder` (a path prefix that ends at a "/").
bool inside(const QString& path, const QString& folder) {
    // "/" already ends in its separator, so the general test below would look for a second one and
    // miss "/a".
    if (folder == QLatin1String("/")) return path != folder && path.startsWith(QLatin1Char('/'));
    return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == QLatin1Char('/');
}

}  // namespace

QStringList normalized(const QStringList& roots) {
    QStringList cleaned;
    QSet<QString> seen;
    for (QString r : roots) {
        if (r.size() > 1 && r.endsWith(QLatin1Char('/'))) r.chop(1);
        if (!seen.contains(r)) {
            seen.insert(r);
            cleaned.append(r);
        }
    }
    QStringList out;
    for (const QString& r : cleaned) {
        // Nothing is inside itself, so a root never removes itself.
        const bool covered = std::any_of(cleaned.cbegin(), cleaned.cend(),
                                         [&](const QString& other) { return inside(r, other); });
        if (!covered) out.append(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ScanLocation
