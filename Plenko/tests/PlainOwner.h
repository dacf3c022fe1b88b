// Read-only trees of the user's own and the user who meets them: a module of Go's module cache
// as the go command leaves it, and a way to run code as the owner of the test's files without
// the privilege that passes over permission bits (the tests run as root in CI, and a read-only
// folder stops root at nothing).
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "TestMain.h"

namespace TestEnv {

// Runs `body` as the owner of the test's files without the privilege over permission bits. As
// root that is a thread of its own that dropped the capabilities passing them by (they belong to
// a thread, not to the process); an ordinary user runs it as it is.
inline void asPlainOwner(const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    std::thread plain([&body] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0) << std::strerror(errno);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            caps[cap / 32].effective &= ~(1u << (cap % 32));
        ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0) << std::strerror(errno);
        body();
    });
    plain.join();
}

// Makes a module of Go's module cache at `at` as the go command leaves it, every folder 0555 and
// every file 0444 (with a link among them); returns `at`.
inline QString goModule(const QString& at) {
    writeFile(at + QStringLiteral("/go.mod"), QByteArray("module example.com/org0/mod0\n"));
    writeFile(at + QStringLiteral("/mod.go"), QByteArray("package mod0\n"));
    writeFile(at + QStringLiteral("/internal/util/util.go"), QByteArray("package util\n"));
    writeFile(at + QStringLiteral("/testdata/blob.bin"), randomBytes(20000, 4));
    EXPECT_TRUE(QFile::link(QStringLiteral("mod.go"), at + QStringLiteral("/alias.go")));
    for (const char* file : {"/go.mod", "/mod.go", "/internal/util/util.go", "/testdata/blob.bin"})
        EXPECT_EQ(::chmod(QFile::encodeName(at + QLatin1String(file)).constData(), 0444), 0);
    for (const char* folder : {"/internal/util", "/internal", "/testdata", ""})
        EXPECT_EQ(::chmod(QFile::encodeName(at + QLatin1String(folder)).constData(), 0555), 0);
    return at;
}

// Gives the owner the write right on `folder` and every folder below it again, so that the
// test folder can be removed at the end by any user.
inline void unlock(const QString& folder) {
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) ::chmod(QFile::encodeName(it.next()).constData(), 0755);
}

}  // namespace TestEnv
