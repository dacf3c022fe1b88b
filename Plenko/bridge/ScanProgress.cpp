/*
 * Writes a scan's options as JSON and reads the progress and history records back. The two
 * directions spell their members differently: the options go out as "dup_min_size", the records
 * come in as "toHash".
 */
#include "ScanProgress.h"

#include "JsonDecode.h"
#include "JsonQt.h"

nlohmann::json ScanOptions::toJson() const {
    // Made an array outright, so that an empty root list is written as [] and not as null.
    nlohmann::json rootList = nlohmann::json::array();
    for (const QString& r : roots) rootList.push_back(r);
    // Each inner pair begins with a string, so nlohmann reads the braces as an object, not as an
    // array of arrays.
    return nlohmann::json{{"roots", std::move(rootList)},
                          {"include_hidden", includeHidden},
                          {"one_filesystem", oneFilesystem},
                          {"last_used", lastUsed},
                          {"dupes", dupes},
                          {"dup_min_size", dupMinSize}};
}

void decodeRecord(const nlohmann::json& j, ScanProgress& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("state", out.state);
    o.field("phase", out.phase);
    o.field("root", out.root);
    o.field("files", out.files);
    o.field("dirs", out.dirs);
    o.field("bytes", out.bytes);
    o.field("errors", out.errors);
    o.field("hashed", out.hashed);
    o.field("toHash", out.toHash);
    o.field("current", out.current);
    o.field("started", out.started);
    o.field("elapsed", out.elapsed);
    o.field("message", out.message);
}

// Six of the eight members are optionals, so callers have to test them before use.
void decodeRecord(const nlohmann::json& j, ScanInfo& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("root", out.root);
    o.field("startedAt", out.startedAt);
    o.field("finishedAt", out.finishedAt);
    o.field("state", out.state);
    o.field("fileCount", out.fileCount);
    o.field("totalBytes", out.totalBytes);
    o.field("errorCount", out.errorCount);
}
