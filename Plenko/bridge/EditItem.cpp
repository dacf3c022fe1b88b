/*
 * Fills the edit-log records from JSON by key and finds where a file's unedited content lies now;
 * the disk is looked at only in originalNow, so its answer can change between calls on one item.
 */
#include "EditItem.h"

#include <QFileInfo>

#include "JsonDecode.h"
#include "RecordHash.h"

std::optional<QString> EditItem::originalNow() const {
    const bool originalExists = QFileInfo::exists(original);
    // With original equal to output, the file there may be the edited one, so an existing Trash
    // copy goes first. The paths are compared as text, and output itself is not looked up.
    if (originalExists && original != output) return original;
    if (trashed && QFileInfo::exists(*trashed)) return trashed;
    if (originalExists) return original;
    return std::nullopt;
}

// Hashes no field that the defaulted == ignores; one that did would let equal items hash apart.
size_t qHash(const EditItem& e, size_t seed) noexcept {
    return RecordHash::Hasher(seed)
        .all(e.id, e.original, e.output, e.before, e.after, e.detail, e.trashed, e.undone, e.at, e.action)
        .result();
}

void decodeRecord(const nlohmann::json& j, EditBatch& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("batch", out.batch);
    o.field("at", out.at);
    o.field("count", out.count);
    o.field("before", out.before);
    o.field("after", out.after);
    o.field("action", out.action);
    o.field("undone", out.undone);
    o.field("detail", out.detail);
    o.field("replaced", out.replaced);
    o.field("replaced_before", out.replacedBefore);
    o.field("replaced_after", out.replacedAfter);
}

void decodeRecord(const nlohmann::json& j, EditItem& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("original", out.original);
    o.field("output", out.output);
    o.field("before", out.before);
    o.field("after", out.after);
    o.field("detail", out.detail);
    o.field("trashed", out.trashed);
    o.field("undone", out.undone);
    o.field("at", out.at);
    o.field("action", out.action);
}
