// The reply of "memories": this week in earlier years, a summary per year, the files most
// likely to be personal memories, and everything from one chosen year.
#pragma once

#include <QList>
#include <nlohmann/json_fwd.hpp>

#include "FileItem.h"

namespace JsonDecode {
class Path;
}

// One calendar year (local time) of files; identified by `year`.
struct MemoryYear {
    qint64 year = 0;
    qint64 count = 0;
    qint64 bytes = 0;
    qint64 photos = 0;
    qint64 videos = 0;

    bool operator==(const MemoryYear&) const = default;
};

struct MemoriesPage {
    QList<FileItem> onThisDay;  // earlier years, within 3 days of today's day of the year
    QList<MemoryYear> years;    // newest first
    QList<FileItem> ilvo;       // memory score at least 0.6, highest first
    QList<FileItem> yearFiles;  // the requested year
};

size_t qHash(const MemoryYear& y, size_t seed = 0) noexcept;

void decodeRecord(const nlohmann::json& j, MemoryYear& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, MemoriesPage& out, const JsonDecode::Path& at);
