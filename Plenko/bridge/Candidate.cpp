/*
 * Turns the candidate, duplicate and copy records into C++ values from JSON, and hashes three of
 * them by content. Each decoder wraps the JSON value and its path in a JsonDecode::Object, then
 * copies one key after another into the caller's record. The overloads are free functions chosen
 * by the type of the output argument, so a new record type needs its own overload. The hash
 * functions feed the same fields that the decoders fill, so a field added to one of those records
 * belongs in both places.
 */
#include "Candidate.h"

#include "JsonDecode.h"
#include "RecordHash.h"

// Values that compare equal must hash equal under the same seed, so only fields that take part in
// equality may be fed in here. Being noexcept, an exception escaping from the hashing would end
// the program.
size_t qHash(const IlvoInfo& v, size_t seed) noexcept {
    return RecordHash::Hasher(seed)
        .all(v.pKeep, v.pReview, v.pTrash, v.importance, v.recreatable, v.memory)
        .result();
}

size_t qHash(const VisualInfo& v, size_t seed) noexcept {
    return RecordHash::Hasher(seed).all(v.faces, v.utility, v.aesthetic, v.memory, v.tag, v.labels).result();
}

// Covers the whole content, not just the id: the same candidate with a new verdict or score counts
// as a different value. A candidate used as a hash key must therefore not be changed while it is
// stored.
size_t qHash(const Candidate& c, size_t seed) noexcept {
    return RecordHash::Hasher(seed)
        .all(c.id, c.path, c.name, c.kind, c.size, c.logical, c.modified, c.lastUsed, c.idleDays, c.useCount,
             c.dupGroup, c.isKeeper, c.keeperPath, c.isProtected, c.verdict, c.score, c.confidence, c.reasons,
             c.ilvo, c.visual, c.memory, c.pile, c.ilvoOpinion)
        .result();
}

// Writes straight into the caller's record and returns nothing. If reading a key throws, the
// fields before it have already been overwritten, since nothing here catches or restores them.
void decodeRecord(const nlohmann::json& j, IlvoInfo& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("pKeep", out.pKeep);
    o.field("pReview", out.pReview);
    o.field("pTrash", out.pTrash);
    o.field("importance", out.importance);
    o.field("recreatable", out.recreatable);
    o.field("memory", out.memory);
}

void decodeRecord(const nlohmann::json& j, VisualInfo& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("faces", out.faces);
    o.field("utility", out.utility);
    o.field("aesthetic", out.aesthetic);
    o.field("memory", out.memory);
    o.field("tag", out.tag);
    o.field("labels", out.labels);
}

void decodeRecord(const nlohmann::json& j, Candidate& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("path", out.path);
    o.field("name", out.name);
    o.field("kind", out.kind);
    o.field("size", out.size);
    o.field("logical", out.logical);
    o.field("modified", out.modified);
    o.field("lastUsed", out.lastUsed);
    o.field("idleDays", out.idleDays);
    o.field("useCount", out.useCount);
    o.field("dupGroup", out.dupGroup);
    o.field("isKeeper", out.isKeeper);
    o.field("keeperPath", out.keeperPath);
    // The one key here that differs from its member's name, because "protected" is a reserved word
    // in C++.
    o.field("protected", out.isProtected);
    o.field("verdict", out.verdict);
    o.field("score", out.score);
    o.field("confidence", out.confidence);
    o.field("reasons", out.reasons);
    o.field("ilvo", out.ilvo);
    o.field("visual", out.visual);
    o.field("memory", out.memory);
    o.field("pile", out.pile);
    o.field("ilvoOpinion", out.ilvoOpinion);
}

void decodeRecord(const nlohmann::json& j, VerdictCount& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("count", out.count);
    o.field("bytes", out.bytes);
}

void decodeRecord(const nlohmann::json& j, CandidatesPage& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("counts", out.counts);
    o.field("ilvoDone", out.ilvoDone);
    o.field("ilvoTodo", out.ilvoTodo);
    o.field("ilvoWaitVision", out.ilvoWaitVision);
    o.field("ilvoImageTodo", out.ilvoImageTodo);
    o.field("rows", out.rows);
}

// The count is read from its own key, not taken from the length of the members, and the two are
// not compared here.
void decodeRecord(const nlohmann::json& j, DupGroup& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("size", out.size);
    o.field("count", out.count);
    o.field("wasted", out.wasted);
    o.field("keeper", out.keeper);
    o.field("members", out.members);
}

// Totals come from the JSON as they stand; nothing is summed from the groups.
void decodeRecord(const nlohmann::json& j, DupsPage& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("groups", out.groups);
    o.field("totalGroups", out.totalGroups);
    o.field("totalWasted", out.totalWasted);
    o.field("hiddenAppGroups", out.hiddenAppGroups);
    o.field("trashableBytes", out.trashableBytes);
    o.field("trashableGroups", out.trashableGroups);
}

void decodeRecord(const nlohmann::json& j, LastCopies::Group& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("size", out.size);
    o.field("keeper", out.keeper);
    o.field("copies", out.copies);
    o.field("stays", out.stays);
    o.field("holders", out.holders);
}

void decodeRecord(const nlohmann::json& j, LastCopies& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("groups", out.groups);
}

void decodeRecord(const nlohmann::json& j, CopiesOf::Entry& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("others", out.others);
}

void decodeRecord(const nlohmann::json& j, CopiesOf& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("copies", out.copies);
}
