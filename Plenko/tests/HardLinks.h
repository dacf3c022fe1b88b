// Hard links for the fixtures of the tests that count freed space: making a second name for a
// file, and a file's allocated bytes as the index and the Trash figures count them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>

namespace TestEnv {

// Gives the file `from` the second name `to`; a failure fails the test (it goes on).
inline void hardLink(const QString& from, const QString& to) {
    EXPECT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
        << from.toStdString() << " -> " << to.toStdString();
}

// The bytes the file system gives `path` (its blocks), or -1 when it cannot be read.
inline qint64 allocatedBytes(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return qint64(st.st_blocks) * 512;
}

}  // namespace TestEnv
