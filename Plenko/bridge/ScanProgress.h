// The records that carry a scan across the core boundary: the options a scan starts with,
// the core's live progress record, and one row of the core's scan history.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace JsonDecode {
class Path;
}

// What the application asks of a scan; written as JSON for cv_scan_start with the member
// names it declares itself (no name conversion).
struct ScanOptions {
    QStringList roots;  // absolute folders to scan
    bool includeHidden = true;
    bool oneFilesystem = true;
    bool lastUsed = true;      // read last-used dates and use counts after the walk
    bool dupes = true;         // look for duplicates after the walk
    qint64 dupMinSize = 4096;  // bytes; smaller files take no part in the duplicate search

    // All six members, always: "roots", "include_hidden", "one_filesystem", "last_used",
    // "dupes", "dup_min_size".
    nlohmann::json toJson() const;
};

// The core's "progress" answer. Every member is required; the core writes all thirteen.
struct ScanProgress {
    QString state;  // "idle", "running", "done", "cancelled" or "error"
    QString phase;  // "walking", "finishing", "last-used", "hashing"
    QString root;
    qint64 files = 0;
    qint64 dirs = 0;
    qint64 bytes = 0;
    qint64 errors = 0;
    qint64 hashed = 0;  // work done in the current counted phase
    qint64 toHash = 0;  // work that phase will do
    QString current;
    double started = 0;  // seconds since 1970
    double elapsed = 0;  // seconds since `started`
    // The failure text when state is "error"; when "done", the disks of roots that are not
    // connected ("PHOTOS_BACKUP isn't connected"), the other roots scanned; else empty.
    QString message;

    bool running() const { return state == QLatin1String("running"); }

    bool operator==(const ScanProgress&) const = default;
};

// One scan as the core recorded it (the overview's "lastScan", the rows of "scans").
struct ScanInfo {
    qint64 id = 0;
    QString root;
    std::optional<double> startedAt;
    std::optional<double> finishedAt;
    std::optional<QString> state;  // "running", "done", "cancelled", "error" or "interrupted"
    std::optional<qint64> fileCount;
    std::optional<qint64> totalBytes;
    std::optional<qint64> errorCount;
};

void decodeRecord(const nlohmann::json& j, ScanProgress& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, ScanInfo& out, const JsonDecode::Path& at);
