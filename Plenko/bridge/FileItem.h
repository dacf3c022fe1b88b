// What the index holds about files and folders, as the core's listing operations answer
// it: one file, one folder, a folder's contents, a page of a file search, and the receipt
// of a CSV export. Sizes are bytes, times seconds since 1970.
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace JsonDecode {
class Path;
}

// One indexed file. Fields up to inLibrary are written for every file; the rest only by
// the replies that add them ("dups", "memories", "embed_search"). Equality and hashing take
// every field, so two records of one file that differ in, say, `score` are different values.
struct FileItem {
    qint64 id = 0;  // row id in the index; the identity
    QString path;
    QString name{};
    std::optional<QString> ext{};
    std::optional<QString> kind{};  // the core's file kind ("image", "video", ...)
    qint64 size = 0;                // allocated on disk (a Photos-library item: its length)
    qint64 logical = 0;             // file length
    std::optional<double> created{};
    std::optional<double> modified{};
    std::optional<double> accessed{};
    std::optional<double> lastUsed{};
    std::optional<qint64> useCount{};
    bool isPackage = false;
    bool dataless = false;  // contents not on this disk
    std::optional<bool> inLibrary{};
    std::optional<bool> isProtected{};  // wire "protected": a protect rule covers the file
    std::optional<bool> keeper{};       // the duplicate group's keeper
    std::optional<QString> appOwned{};  // why an application owns this copy
    std::optional<double> memory{};     // memory score (Memories reply)
    std::optional<double> score{};      // similarity (meaning search)
    std::optional<qint64> modality{};   // 0 text, 1 image (meaning search)
    std::optional<qint64> links{};      // names of the file, when 2 or more ("folder" listing)

    bool operator==(const FileItem&) const = default;
};

// One indexed folder, identified by its path; sizes and counts cover every depth below it.
struct FolderItem {
    QString path;
    QString name;
    qint64 size = 0;
    qint64 fileCount = 0;
    // Of those files, how many have other names (hard links), and how many of their bytes the
    // index counts at a name outside the folder; written by the "folder" listing, when any has.
    std::optional<qint64> linkedFiles{};
    std::optional<qint64> linkedElsewhere{};

    bool operator==(const FolderItem&) const = default;
};

// The reply of "folder": the folder itself (absent when it is not indexed) and what lies
// directly inside it, largest first.
struct FolderListing {
    std::optional<FolderItem> folder;
    QList<FolderItem> folders;
    QList<FileItem> files;
};

// The reply of "files": how many files match over all pages, and the requested page.
struct FilesPage {
    qint64 total = 0;
    QList<FileItem> rows;
};

// The receipt of "export".
struct Exported {
    qint64 rows = 0;  // data rows written
    QString path;
};

size_t qHash(const FileItem& f, size_t seed = 0) noexcept;
size_t qHash(const FolderItem& f, size_t seed = 0) noexcept;

void decodeRecord(const nlohmann::json& j, FileItem& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, FolderItem& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, FolderListing& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, FilesPage& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, Exported& out, const JsonDecode::Path& at);
