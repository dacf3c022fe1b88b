/*
 * Relates one group of look-alikes to its current keeper. Metadata twins and wasted bytes are
 * worked out afresh on each call; the stored pixel twins must be kept in step when the keeper
 * changes.
 */
#include "SimilarGroup.h"

#include <limits>

QSet<qint64> SimilarGroup::metadataTwins() const {
    QSet<qint64> twins;
    const auto own = meta.constFind(keeper);
    if (own == meta.constEnd()) return twins;
    const std::optional<QString> signature = own->signature();
    if (!signature) return twins;
    for (const FileItem& m : members) {
        if (m.id == keeper) continue;
        const auto other = meta.constFind(m.id);
        if (other != meta.constEnd() && other->signature() == signature) twins.insert(m.id);
    }
    return twins;
}

void SimilarGroup::setKeeper(qint64 id) {
    if (id == keeper) return;
    // Equal pixels carry over: with keeper 1 and twins {2, 3}, choosing 2 leaves {3, 1}, with no
    // new comparison.
    if (pixelTwins.remove(id)) {
        pixelTwins.insert(keeper);
    } else {
        pixelTwins.clear();
    }
    keeper = id;
}

qint64 SimilarGroup::wasted() const {
    qint64 sum = 0;
    for (const FileItem& m : members) {
        if (m.id == keeper) continue;
        // Tested before adding, because signed overflow is undefined.
        if (m.size > std::numeric_limits<qint64>::max() - sum) return std::numeric_limits<qint64>::max();
        sum += m.size;
    }
    return sum;
}

const FileItem* SimilarGroup::keeperFile() const {
    for (const FileItem& m : members)
        if (m.id == keeper) return &m;
    return nullptr;
}
