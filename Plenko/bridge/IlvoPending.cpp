/*
 * Reads the decision model's exchange out of JSON, field by field. Every member here is required
 * except `rows`, which stays absent when missing or null; the first mismatch throws JsonError.
 */
#include "IlvoPending.h"

#include "JsonDecode.h"

void decodeRecord(const nlohmann::json& j, IlvoPending& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("key", out.key);
    o.field("text", out.text);
}

void decodeRecord(const nlohmann::json& j, IlvoUpdate& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("was", out.was);
    o.field("row", out.row);
}

void decodeRecord(const nlohmann::json& j, IlvoSetResult& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("stored", out.stored);
    o.field("rows", out.rows);
}
