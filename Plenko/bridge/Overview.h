// The home page's summary of the index, the reply of "overview".
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "FileItem.h"
#include "ScanProgress.h"

namespace JsonDecode {
class Path;
}

// A folder whose size changed between the two latest scans that recorded folder sizes.
struct GrowthRow {
    QString path;
    qint64 size = 0;    // after the later scan
    qint64 before = 0;  // after the earlier scan
    qint64 delta = 0;   // size - before, never 0
};

// The volume that holds the home folder.
struct DiskInfo {
    qint64 total = 0;
    qint64 free = 0;  // available to unprivileged users
};

// One category's share of the index ("media", "developer", "apps", "app_data",
// "documents", "downloads", "other").
struct CategoryBytes {
    QString id;
    qint64 bytes = 0;
};

struct Overview {
    qint64 files = 0;
    qint64 bytes = 0;
    QList<FolderItem> roots;       // largest first
    QList<FileItem> topFiles;      // the 10 largest files
    QList<FolderItem> topFolders;  // folders directly inside the roots, at most 10
    qint64 dupGroups = 0;          // groups with at least two copies the user owns
    qint64 dupWasted = 0;
    // The proposal counts; none when the overview was asked without them ("proposals": false).
    std::optional<qint64> trashCount;
    std::optional<qint64> trashBytes;
    std::optional<qint64> reviewCount;
    std::optional<qint64> reviewBytes;
    std::optional<ScanInfo> lastScan;  // absent before the first scan
    QList<GrowthRow> grew;
    std::optional<DiskInfo> disk;  // absent when the volume cannot be read
    std::optional<QList<CategoryBytes>> categories;
};

void decodeRecord(const nlohmann::json& j, GrowthRow& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, DiskInfo& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, CategoryBytes& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, Overview& out, const JsonDecode::Path& at);
