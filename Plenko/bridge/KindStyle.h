// How the core's file kinds are drawn: a symbol name and a colour id per kind (both are ids
// that the views map to icons and theme colours), and the folder names that mark developer
// folders.
#pragma once

#include <QSet>
#include <QString>
#include <optional>

namespace KindStyle {

// The symbol for a kind ("image" -> "photo", "folder" -> "folder", ...); an absent or
// unknown kind, compared case-sensitively, gives "doc".
QString icon(const std::optional<QString>& kind);

// The colour id for a kind: the standard named colours "pink", "purple", "orange", "blue",
// "brown", "red", "teal", "green", "indigo", "mint", "gray", "yellow", "cyan"; an absent or
// unknown kind gives "systemGray", the adaptive system grey (not the same colour as "gray").
QString color(const std::optional<QString>& kind);

// "Developer", "Projects", "src", "code", "go", "node_modules"; compared exactly.
const QSet<QString>& devFolders();

}  // namespace KindStyle
