/*
 * Turns the core's JSON answers about files and folders into records and hashes the two kinds that
 * can be compared. Each decoder wraps the JSON value and its path in one Object, then fills the
 * record field by field under the key the core writes. The listing and the page are made of the
 * same file and folder records, so a key changed for one of those concerns both replies.
 */
#include "FileItem.h"

#include "JsonDecode.h"
#include "RecordHash.h"

// Changing a field of a record that is a key in a hash container can make it unfindable there,
// even when id stays the same.
size_t qHash(const FileItem& f, size_t seed) noexcept {
    return RecordHash::Hasher(seed)
        .all(f.id, f.path, f.name, f.ext, f.kind, f.size, f.logical, f.created, f.modified, f.accessed,
             f.lastUsed, f.useCount, f.isPackage, f.dataless, f.inLibrary, f.isProtected, f.keeper,
             f.appOwned, f.memory, f.score, f.modality, f.links)
        .result();
}

size_t qHash(const FolderItem& f, size_t seed) noexcept {
    return RecordHash::Hasher(seed)
        .all(f.path, f.name, f.size, f.fileCount, f.linkedFiles, f.linkedElsewhere)
        .result();
}

void decodeRecord(const nlohmann::json& j, FileItem& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("path", out.path);
    o.field("name", out.name);
    o.field("ext", out.ext);
    o.field("kind", out.kind);
    o.field("size", out.size);
    o.field("logical", out.logical);
    o.field("created", out.created);
    o.field("modified", out.modified);
    o.field("accessed", out.accessed);
    o.field("lastUsed", out.lastUsed);
    o.field("useCount", out.useCount);
    o.field("isPackage", out.isPackage);
    o.field("dataless", out.dataless);
    o.field("inLibrary", out.inLibrary);
    // The key and the member differ because protected is a reserved word in C++.
    o.field("protected", out.isProtected);
    o.field("keeper", out.keeper);
    o.field("appOwned", out.appOwned);
    o.field("memory", out.memory);
    o.field("score", out.score);
    o.field("modality", out.modality);
    o.field("links", out.links);
}

void decodeRecord(const nlohmann::json& j, FolderItem& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("name", out.name);
    o.field("size", out.size);
    o.field("fileCount", out.fileCount);
    o.field("linkedFiles", out.linkedFiles);
    o.field("linkedElsewhere", out.linkedElsewhere);
}

void decodeRecord(const nlohmann::json& j, FolderListing& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("folder", out.folder);
    o.field("folders", out.folders);
    o.field("files", out.files);
}

void decodeRecord(const nlohmann::json& j, FilesPage& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    // Can be larger than the length of rows, which holds one page: 250 matches may come with 100
    // rows.
    o.field("total", out.total);
    o.field("rows", out.rows);
}

void decodeRecord(const nlohmann::json& j, Exported& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    // A number here, whereas the same key in a files page holds the list of records.
    o.field("rows", out.rows);
    o.field("path", out.path);
}
