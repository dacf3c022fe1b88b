// The pages of the main window, in sidebar order (also the order of Ctrl+1 to Ctrl+8), and
// the names they are known by: their raw values and the names earlier versions used.
#pragma once

#include <QList>
#include <QString>
#include <optional>

enum class Page { home, cleanup, browse, similar, memories, shrinkMedia, shrinkDocs, history };

namespace Pages {

// Every page, in order.
const QList<Page>& allCases();
// The sidebar's main list: every page but history.
const QList<Page>& main();
// The two shrink pages.
const QList<Page>& shrink();

// The case name: "home", "cleanup", ..., "shrinkMedia", "shrinkDocs", "history".
QString rawValue(Page page);

// A page by its raw value or by a name of an earlier version ("overview", "files", "bigFiles",
// "folders", "duplicates", "rules", "optimize", "tidy", "maintenance", "maintain", "shrink",
// "compress"); exact, case matters; none for anything else.
std::optional<Page> named(const QString& name);

}  // namespace Pages
