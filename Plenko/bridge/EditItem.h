// The edit log of the shrink engines as the History page reads it: a batch of edits
// ("edit_batches") and its edited files ("edit_items").
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace JsonDecode {
class Path;
}

// One batch of the edit log, identified by `batch`.
struct EditBatch {
    QString batch;
    double at = 0;  // time of the first edit
    qint64 count = 0;
    qint64 before = 0;
    qint64 after = 0;
    QString action;  // the least of the batch's actions in text order
    bool undone = false;
    std::optional<QString> detail;
    qint64 replaced = 0;  // edits whose unedited file went to the Trash
    // The sums of `before` and `after` over those edits alone: the others left their
    // originals where they were and freed nothing.
    qint64 replacedBefore = 0;
    qint64 replacedAfter = 0;
};

// One edited file, identified by `id` (the value "edit_undone" takes).
struct EditItem {
    qint64 id = 0;
    QString original;
    QString output;  // equal to `original` when the file was replaced in place
    qint64 before = 0;
    qint64 after = 0;
    std::optional<QString> detail;
    std::optional<QString> trashed;  // where the unedited file went in the Trash
    bool undone = false;
    double at = 0;
    QString action;

    // Where the unedited content can be opened now, looking at the file system on every
    // call: the original when the result went elsewhere and both exist, else the Trash copy
    // when it is still there, else whatever is at the original path; absent when none exists.
    std::optional<QString> originalNow() const;

    bool operator==(const EditItem&) const = default;
};

size_t qHash(const EditItem& e, size_t seed = 0) noexcept;

void decodeRecord(const nlohmann::json& j, EditBatch& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, EditItem& out, const JsonDecode::Path& at);
