// The largest indexed files of a kind, as the shrink pages' "Add Biggest" menus queue them.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "TrashRequest.h"

class AppState;

namespace IndexBiggest {

// Asks the core for at most 200 files of the core kind `kind` ("image", "document", ...) of at
// least `minMB` decimal megabytes, biggest first, and gives each path with its size in the
// reply's order. None when the query fails or the state is gone; never throws.
QCoro::Task<std::optional<QList<TrashItem>>> query(QPointer<AppState> state, QString kind, int minMB);

}  // namespace IndexBiggest
