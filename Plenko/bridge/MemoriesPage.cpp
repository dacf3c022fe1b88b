/*
 * Reads the memories reply, in which all members are required, so a list without entries must
 * arrive as [] and not as null.
 */
#include "MemoriesPage.h"

#include "JsonDecode.h"
#include "RecordHash.h"

// Covers the same five fields as the defaulted ==. Equal years must hash alike, so a field
// excluded from == must not be added here.
size_t qHash(const MemoryYear& y, size_t seed) noexcept {
    return RecordHash::Hasher(seed).all(y.year, y.count, y.bytes, y.photos, y.videos).result();
}

void decodeRecord(const nlohmann::json& j, MemoryYear& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("year", out.year);
    o.field("count", out.count);
    o.field("bytes", out.bytes);
    o.field("photos", out.photos);
    o.field("videos", out.videos);
}

void decodeRecord(const nlohmann::json& j, MemoriesPage& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("onThisDay", out.onThisDay);
    o.field("years", out.years);
    o.field("ilvo", out.ilvo);
    o.field("yearFiles", out.yearFiles);
}
