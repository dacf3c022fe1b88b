/*
 * Reads the home page's summary and the small records nested in it. Each list or nested record is
 * passed on to its element type's decoder, so one bad row fails the whole summary, with a path
 * such as "grew[0].delta" in the error.
 */
#include "Overview.h"

#include "JsonDecode.h"

// `delta` is taken as sent and not checked against size - before.
void decodeRecord(const nlohmann::json& j, GrowthRow& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("size", out.size);
    o.field("before", out.before);
    o.field("delta", out.delta);
}

void decodeRecord(const nlohmann::json& j, DiskInfo& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("free", out.free);
}

void decodeRecord(const nlohmann::json& j, CategoryBytes& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("bytes", out.bytes);
}

void decodeRecord(const nlohmann::json& j, Overview& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("files", out.files);
    o.field("bytes", out.bytes);
    o.field("roots", out.roots);
    o.field("topFiles", out.topFiles);
    o.field("topFolders", out.topFolders);
    o.field("dupGroups", out.dupGroups);
    o.field("dupWasted", out.dupWasted);
    // These four are optional fields, so a reply without them still decodes; absent is distinct
    // from a count of 0.
    o.field("trashCount", out.trashCount);
    o.field("trashBytes", out.trashBytes);
    o.field("reviewCount", out.reviewCount);
    o.field("reviewBytes", out.reviewBytes);
    o.field("lastScan", out.lastScan);
    o.field("grew", out.grew);
    o.field("disk", out.disk);
    o.field("categories", out.categories);
}
