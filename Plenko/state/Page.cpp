/*
 * Keeps the fixed page lists and translates between a page and its name. Each list is built on
 * first use and handed out by reference, so callers share one copy. Names are read back by
 * comparing with rawValue(), so the two directions cannot drift apart.
 */
#include "Page.h"

#include <QHash>

namespace Pages {

const QList<Page>& allCases() {
    static const QList<Page> pages{Page::home,     Page::cleanup,     Page::browse,     Page::similar,
                                   Page::memories, Page::shrinkMedia, Page::shrinkDocs, Page::history};
    return pages;
}

const QList<Page>& main() {
    // Leaves history out by position: the first 7 of the 8 pages stay. A page added to allCases()
    // needs this count raised and history kept last.
    static const QList<Page> pages = allCases().mid(0, 7);
    return pages;
}

const QList<Page>& shrink() {
    static const QList<Page> pages{Page::shrinkMedia, Page::shrinkDocs};
    return pages;
}

QString rawValue(Page page) {
    switch (page) {
        case Page::home:
            return QStringLiteral("home");
        case Page::cleanup:
            return QStringLiteral("cleanup");
        case Page::browse:
            return QStringLiteral("browse");
        case Page::similar:
            return QStringLiteral("similar");
        case Page::memories:
            return QStringLiteral("memories");
        case Page::shrinkMedia:
            return QStringLiteral("shrinkMedia");
        case Page::shrinkDocs:
            return QStringLiteral("shrinkDocs");
        case Page::history:
            return QStringLiteral("history");
    }
    // Reached only by a value outside the enum, which gets a null string.
    return QString();
}

std::optional<Page> named(const QString& name) {
    static const QHash<QString, Page> older{
        {QStringLiteral("overview"), Page::home},       {QStringLiteral("files"), Page::browse},
        {QStringLiteral("bigFiles"), Page::browse},     {QStringLiteral("folders"), Page::browse},
        {QStringLiteral("duplicates"), Page::cleanup},  {QStringLiteral("rules"), Page::cleanup},
        {QStringLiteral("optimize"), Page::cleanup},    {QStringLiteral("tidy"), Page::cleanup},
        {QStringLiteral("maintenance"), Page::cleanup}, {QStringLiteral("maintain"), Page::cleanup},
        {QStringLiteral("shrink"), Page::shrinkMedia},  {QStringLiteral("compress"), Page::shrinkMedia},
    };
    // Older names are looked up first, so one equal to a raw value would hide that page; the two
    // sets share no name.
    if (auto it = older.find(name); it != older.end()) return *it;
    for (Page p : allCases())
        if (rawValue(p) == name) return p;
    return std::nullopt;
}

}  // namespace Pages
