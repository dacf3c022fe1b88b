// One group of look-alike files from a similar-photo search: its members (largest first), the
// file id of the copy that stays, every member's metadata and the members whose decoded pixels
// equal the keeper's. Metadata twins and the wasted bytes are worked out on each read.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include "FileItem.h"
#include "MediaMeta.h"

struct SimilarGroup {
    QUuid id;
    QList<FileItem> members;
    qint64 keeper = 0;
    QHash<qint64, MediaMeta> meta;
    QSet<qint64> pixelTwins;

    // The other members whose metadata signature is present and equal to the keeper's; empty
    // when the keeper has no entry or no signature (no capture date).
    QSet<qint64> metadataTwins() const;

    // Makes `id` the copy that stays. A pixel twin swaps places with the old keeper; any other
    // member leaves the group without pixel twins (they were measured against the old keeper).
    void setKeeper(qint64 id);

    // The bytes of every member but the keeper (saturating at the 64-bit limit).
    qint64 wasted() const;

    // The keeper's record, or null when no member has the keeper's id.
    const FileItem* keeperFile() const;
};
