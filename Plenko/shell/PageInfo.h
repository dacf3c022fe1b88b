// What the shell shows of each page: its display title (the sidebar row, the Go menu item and
// the detail column's window title) and its symbol name.
#pragma once

#include <QString>

#include "Page.h"

namespace PageInfo {

// "Home", "Clean Up", "Browse", "Similar Photos", "Memories", "Shrink Media",
// "Shrink Documents", "History".
QString title(Page page);

// "house", "sparkles", "square.grid.3x3.square", "square.on.square", "heart.text.square",
// "photo.stack", "doc.zipper", "clock.arrow.circlepath".
QString icon(Page page);

}  // namespace PageInfo
