// Items handed to Shrink from elsewhere in the application (a page's selection, a clean-up
// group) split between the media and the document engine, and whether a file would be taken.
#pragma once

#include <QList>
#include <QString>
#include <utility>

#include "TrashRequest.h"

class ShrinkEngine;

namespace ShrinkHandOff {

// Queues each item on the engine that takes it: a folder on both (each takes from it what it
// can handle), a file the document engine has an encoder for on that one, every other file on
// the media engine (which drops what it refuses). Returns how many jobs each queue gained,
// media first.
std::pair<qsizetype, qsizetype> queue(ShrinkEngine& media, ShrinkEngine& docs, const QList<TrashItem>& items);

// Whether the file at `path` would become a job: the shrink rules allow it and an encoder of
// either engine takes it.
bool takes(const ShrinkEngine& media, const ShrinkEngine& docs, const QString& path);

}  // namespace ShrinkHandOff
