/*
 * Maps a page to its fixed title and symbol name through two separate switches, with no state kept
 * between calls.
 */
#include "PageInfo.h"

namespace PageInfo {

QString title(Page page) {
    // There is no default label, so a compiler that warns about unhandled enumerators points out a
    // page without a title. A new page needs a case here and in icon().
    switch (page) {
        case Page::home:
            return QStringLiteral("Home");
        case Page::cleanup:
            return QStringLiteral("Clean Up");
        case Page::browse:
            return QStringLiteral("Browse");
        case Page::similar:
            return QStringLiteral("Similar Photos");
        case Page::memories:
            return QStringLiteral("Memories");
        case Page::shrinkMedia:
            return QStringLiteral("Shrink Media");
        case Page::shrinkDocs:
            return QStringLiteral("Shrink Documents");
        case Page::history:
            return QStringLiteral("History");
    }
    // Reached only by a value that no case lists, such as one cast from an integer; the title is
    // then empty.
    return QString();
}

QString icon(Page page) {
    switch (page) {
        case Page::home:
            return QStringLiteral("house");
        case Page::cleanup:
            return QStringLiteral("sparkles");
        case Page::browse:
            return QStringLiteral("square.grid.3x3.square");
        case Page::similar:
            return QStringLiteral("square.on.square");
        case Page::memories:
            return QStringLiteral("heart.text.square");
        case Page::shrinkMedia:
            return QStringLiteral("photo.stack");
        case Page::shrinkDocs:
            return QStringLiteral("doc.zipper");
        case Page::history:
            return QStringLiteral("clock.arrow.circlepath");
    }
    // As in title(), an unlisted value gives an empty name.
    return QString();
}

}  // namespace PageInfo
