// The disks of their own that indexed roots lie on, as "roots" tells them, and which of them
// are not connected now (unplugged: the mount point empty or gone).
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

class Core;

namespace JsonDecode {
class Path;
}

// The disk of a root: the top folder of its file system and that folder's name.
struct RootDisk {
    QString top;
    QString name;
    bool connected = true;
    bool answers = true;  // false when it is not connected because it did not answer in time
};

// A root of "roots" as far as its disk goes; roots on the system's own disk have none.
struct DiskRoot {
    QString path;
    std::optional<RootDisk> disk;
};

void decodeRecord(const nlohmann::json& j, RootDisk& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, DiskRoot& out, const JsonDecode::Path& at);

// The disk of `roots` that is not connected and holds `path` (a clean absolute path); nothing
// when `path` lies on no such disk.
std::optional<RootDisk> awayDiskOf(const QList<DiskRoot>& roots, const QString& path);

// Why an item on `disk` is left as it is: "NAME isn't connected", or "NAME does not answer".
QString notConnected(const RootDisk& disk);

// The disks of the indexed roots as "roots" tells them: read once an item is found missing, as
// an item on a disk that is not connected is not gone. A refused request reads as no disk.
QCoro::Task<QList<DiskRoot>> readDiskRoots(Core* core);
