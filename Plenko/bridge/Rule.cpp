/*
 * Gives rules their list key and hash, and fills the rules editor's records from JSON.
 */
#include "Rule.h"

#include "JsonDecode.h"
#include "RecordHash.h"

// A built-in rule that protects "*.key" gives "0-protect-*.key"; kind and pattern do the telling
// apart where the id is 0.
QString Rule::uid() const {
    return QString::number(id) + QLatin1Char('-') + kind + QLatin1Char('-') + pattern;
}

size_t qHash(const Rule& r, size_t seed) noexcept {
    // These are the seven fields the defaulted equality compares. Leaving one out would only cost
    // more collisions.
    return RecordHash::Hasher(seed)
        .all(r.id, r.kind, r.pattern, r.note, r.builtin, r.mode, r.threshold)
        .result();
}

void decodeRecord(const nlohmann::json& j, Rule& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("kind", out.kind);
    o.field("pattern", out.pattern);
    o.field("note", out.note);
    o.field("builtin", out.builtin);
    o.field("mode", out.mode);
    o.field("threshold", out.threshold);
}

void decodeRecord(const nlohmann::json& j, RuleTest& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("excluded", out.excluded);
    o.field("protected", out.isProtected);
    o.field("flagged", out.flagged);
}

bool SkippedItem::accessRefused() const {
    // Without its first letter the word matches both "Permission denied" and "permission denied".
    return reason.contains(QLatin1String("ermission")) || reason.contains(QLatin1String("not permitted"));
}

void decodeRecord(const nlohmann::json& j, SkippedItem& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("reason", out.reason);
}
