// A folder that a death test's child process shares with its parent: the child starts the test
// binary afresh (with a home folder of its own), so the parent makes the folder once and hands
// it down in the environment.
#pragma once

#include <QString>
#include <QtGlobal>

#include "TestMain.h"

inline QString sharedDir() {
    QString dir = qEnvironmentVariable("PLENKO_SELFTEST_SHARED_DIR");
    if (dir.isEmpty()) {
        dir = TestEnv::freshDir(QStringLiteral("shared"));
        qputenv("PLENKO_SELFTEST_SHARED_DIR", dir.toUtf8());
    }
    return dir;
}
