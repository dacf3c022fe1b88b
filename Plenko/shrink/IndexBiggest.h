// The largest indexed files of a kind, as the shrink pages' "Add Biggest" menus queue them.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "TrashRequest.h"

class Core;

namespace IndexBiggest {

// Asks the core for at most 200 files of the core kind `kind` ("image", "document", ...) of at
// least `minMB` decimal megabytes, biggest first, and gives each path with its size in the
// reply's order. None when the query fails or there is no core; never throws.
QCoro::Task<std::optional<QList<TrashItem>>> query(Core* core, QString kind, int minMB);

}  // namespace IndexBiggest
