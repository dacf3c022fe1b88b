/*
 * Picks the label by prefix: "photos:/2024/a.jpg" becomes "Photos › a.jpg", and other paths go to
 * displayPath().
 */
#include "PathLabel.h"

#include "DisplayPath.h"

namespace PathLabel {

QString text(const QString& path) {
    if (path.startsWith(QLatin1String("photos:/")))
        return QStringLiteral("Photos › ") + path.section(QLatin1Char('/'), -1);
    return displayPath(path);
}

}  // namespace PathLabel
