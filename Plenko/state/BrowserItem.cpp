/*
 * Turns index records and clean-up proposals into the display record that the file views share,
 * and names the categories. Both makers start from a default item and fill in only what their
 * source gives, so the other fields keep the header's defaults. A proposal's badge, colour, call
 * and rank are set together in one chain, where protection comes before the model's opinion.
 */
#include "BrowserItem.h"

#include "IlvoVoice.h"
#include "RecordHash.h"

namespace {

// With one time missing the other is taken, and with both missing the result is empty.
std::optional<double> earlier(const std::optional<double>& a, const std::optional<double>& b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

}  // namespace

BrowserItem BrowserItem::fromFile(const FileItem& file, const std::optional<QString>& badge,
                                  BadgeColor badgeColor, const std::optional<QString>& detail) {
    BrowserItem item;
    item.path = file.path;
    item.name = file.name;
    item.kind = file.kind.value_or(QStringLiteral("other"));
    item.size = file.size;
    item.modified = file.modified;
    item.lastUsed = file.lastUsed;
    item.born = earlier(file.created, file.modified);
    const bool inPhotos = file.inLibrary.value_or(false);
    // Badge and detail are chosen separately: a caller that gives only a badge still gets the
    // library detail for a file in Photos.
    item.badge = badge ? badge : inPhotos ? std::optional(QStringLiteral("In Photos")) : std::nullopt;
    item.badgeColor = badgeColor;
    item.detail = detail     ? detail
                  : inPhotos ? std::optional(QStringLiteral("In your photo library"))
                             : std::nullopt;
    return item;
}

BrowserItem BrowserItem::fromCandidate(const Candidate& c) {
    BrowserItem item;
    item.path = c.path;
    item.name = c.name;
    item.kind = c.kind;
    item.size = c.size;
    item.modified = c.modified;
    item.lastUsed = c.lastUsed;
    // Protection is tested first, so a protected file rated "remove" gets rank 4 and no call.
    if (c.isProtected) {
        item.badge = QStringLiteral("Protected");
        item.ilvoRank = 4;
    } else if (c.ilvoOpinion == QStringLiteral("remove")) {
        item.badge = QStringLiteral("Would delete");
        item.badgeColor = BadgeColor::orange;
        item.ilvoCall = c.ilvoOpinion;
        item.ilvoRank = 0;
    } else if (c.ilvoOpinion == QStringLiteral("keep")) {
        item.badge = QStringLiteral("Would keep");
        // Orange only where the model disagrees with the plan.
        if (c.verdict == QStringLiteral("trash")) item.badgeColor = BadgeColor::orange;
        item.ilvoCall = c.ilvoOpinion;
        item.ilvoRank = 2;
    } else if (c.ilvoOpinion) {
        // Any opinion other than the two above counts as unsure; without an opinion the item has
        // no badge and keeps rank 3.
        item.badge = QStringLiteral("Unsure");
        item.ilvoCall = c.ilvoOpinion;
        item.ilvoRank = 1;
    }
    QStringList parts;
    if (auto opinion = IlvoVoice::opinion(c)) parts.append(*opinion);
    parts += IlvoVoice::ruleReasons(c);
    item.detail = parts.join(QStringLiteral(" · "));
    // A missing value, like one below 0.6, leaves the flag off.
    item.memory = c.memory && *c.memory >= 0.6;
    return item;
}

// Hashes the same fields that operator== compares, so equal items get equal hashes.
size_t qHash(const BrowserItem& i, size_t seed) noexcept {
    return RecordHash::Hasher(seed)
        .all(i.path, i.name, i.kind, i.size, i.modified, i.born, i.lastUsed, i.badge, qint64(i.badgeColor),
             i.ilvoCall, qint64(i.ilvoRank), i.detail, i.help, i.symbol, i.isFolder, i.isProtected,
             i.appOwned, i.metadataTwin, i.memory)
        .result();
}

QString categoryTitle(Category category) {
    switch (category.id()) {
        case Category::Media:
            return QStringLiteral("Photos, Videos & Music");
        case Category::Apps:
            return QStringLiteral("Apps");
        case Category::AppData:
            return QStringLiteral("App Data");
        case Category::Developer:
            return QStringLiteral("Developer");
        case Category::Documents:
            return QStringLiteral("Documents");
        case Category::Downloads:
            return QStringLiteral("Downloads");
        // Leaves the switch for the shared return below, which also serves an id that no case
        // names.
        case Category::Other:
            break;
    }
    return QStringLiteral("Other");
}
