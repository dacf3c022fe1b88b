/*
 * Decodes the "roots" reply into disk records, finds the unconnected disk that a path lies on and
 * words the reason shown for it.
 */
#include "RootDisk.h"

#include "Core.h"
#include "JsonDecode.h"

void decodeRecord(const nlohmann::json& j, RootDisk& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("top", out.top);
    o.field("name", out.name);
    o.field("connected", out.connected);
    o.field("answers", out.answers);
}

void decodeRecord(const nlohmann::json& j, DiskRoot& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("disk", out.disk);
}

std::optional<RootDisk> awayDiskOf(const QList<DiskRoot>& roots, const QString& path) {
    for (const DiskRoot& r : roots) {
        if (!r.disk || r.disk->connected) continue;
        const QString& top = r.disk->top;
        // With top "/Volumes/A" this takes "/Volumes/A" and "/Volumes/A/x" but not "/Volumes/AB".
        // The size test comes before the index, which would otherwise run past the end.
        if (path == top ||
            (path.startsWith(top) && path.size() > top.size() && path[top.size()] == QLatin1Char('/')))
            return r.disk;
    }
    return std::nullopt;
}

QString notConnected(const RootDisk& disk) {
    return disk.name +
           (disk.answers ? QStringLiteral(" isn't connected") : QStringLiteral(" does not answer"));
}

QCoro::Task<QList<DiskRoot>> readDiskRoots(Core* core) {
    QList<DiskRoot> roots;
    try {
        nlohmann::json request = {{"op", "roots"}};
        // A throw skips the assignment, so `roots` stays empty.
        roots = co_await core->query<QList<DiskRoot>>(std::move(request));
    } catch (const std::exception&) {
    }
    co_return roots;
}
