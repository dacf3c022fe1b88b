// The POSIX (fcntl) locks a process holds, as /proc/locks lists them: SQLite's hold on a database
// and its shared memory, which any close of another descriptor of the file in the process drops.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <QFile>
#include <QString>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace PosixLocks {

// Whether process `pid` holds a POSIX lock on the file at `path` now (by device and inode).
inline bool holds(pid_t pid, const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  (unsigned long long)st.st_ino);
    const std::string owner = std::to_string(pid);
    // "1: POSIX  ADVISORY  READ 4242 00:2e:1234 128 128"; a waiter's line has "->" after the number.
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string number, type, advisory, mode, who, where;
        if (!(words >> number >> type) || type != "POSIX") continue;
        if (words >> advisory >> mode >> who >> where && who == owner && where == file) return true;
    }
    return false;
}

}  // namespace PosixLocks
