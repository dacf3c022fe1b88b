// The check a move of extra copies of identical files makes right before each copy goes. The
// index says which files are copies, but a file changed in place since it was compared (a tag
// editor or normaliser that keeps the modification time, a disk with whole-second times) can
// still be listed as one, and moving it would leave its own bytes only in the Trash. So each
// copy is compared by its bytes with the copies that stay, and one that matches none stays.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "TrashRequest.h"

class Core;

namespace CopyCheck {

// For each path of `request.copies`, the other copies of its group that the request leaves in
// place (neither listed nor inside a listed folder), as the core knows them; a path the core
// names none for maps to an empty list. None when the core cannot be asked. GUI thread.
QCoro::Task<std::optional<QHash<QString, QStringList>>> staying(Core* core, TrashRequest request);

// Whether the file at `path` holds the bytes of one of `staying`, read now. Any thread.
bool confirmed(const QString& path, const QStringList& staying);

// Why copies did not go, for the result of a move: `changed` of them differ from every copy
// that stays, `unchecked` had no copy that stays to be compared with. Empty when both are 0.
QString stayedNote(qsizetype changed, qsizetype unchecked);

}  // namespace CopyCheck
