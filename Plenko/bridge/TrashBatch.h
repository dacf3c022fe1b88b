// The Trash log as the History page and undo read it: a batch with a few sample items
// ("trash_batches") and the batch's items ("trash_items").
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace JsonDecode {
class Path;
}

// One item shown for a batch.
struct TrashSample {
    QString original;  // the path before the move
    QString now;       // its place in the Trash, or the old path once put back

    bool operator==(const TrashSample&) const = default;
};

// One batch of the Trash log, identified by `batch`.
struct TrashBatch {
    QString batch;
    qint64 count = 0;
    qint64 bytes = 0;
    double at = 0;                             // time of the latest item
    bool restored = false;                     // every item has been put back
    std::optional<QList<TrashSample>> sample;  // up to four items, those still in the Trash first,
                                               // each part largest first
    std::optional<qint64> left;                // items not put back (absent: not told)
    std::optional<qint64> leftBytes;           // their size

    // Whether some items are back and others still in the Trash.
    bool partlyBack() const { return left && *left > 0 && *left < count; }

    // The batch's one-line name: the largest item's file name, with " and N more" when the
    // batch holds more; "N items" when there is no sample. Numbers in the user's locale. Once
    // part of it is put back, it names what is still in the Trash.
    QString title() const;
};

// One moved item, identified by `id` (the value "trash_restored" takes).
struct TrashLogItem {
    qint64 id = 0;
    QString original;  // a Photos-library item in its "photos://" form
    std::optional<QString> trashed;
    qint64 size = 0;
    bool restored = false;
};

size_t qHash(const TrashSample& s, size_t seed = 0) noexcept;

void decodeRecord(const nlohmann::json& j, TrashSample& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, TrashBatch& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, TrashLogItem& out, const JsonDecode::Path& at);
