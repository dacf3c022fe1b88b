// What the embedding tests share: generated model folders, the message of a failing call and the
// largest difference of two vectors.
#pragma once

#include <QString>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EmbedFixture.h"
#include "TestMain.h"

// Writes `fx` into a fresh test folder and returns its path.
inline QString writeModel(const EmbedFixture& fx) {
    const QString dir = TestEnv::freshDir(QStringLiteral("embed"));
    fx.write(dir.toStdString());
    return dir;
}

// The message of the exception `f` throws, or "none".
inline std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "none";
}

// The largest difference of two vectors (1e9 when their lengths differ).
inline double maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
    double d = a.size() == b.size() ? 0 : 1e9;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(double(a[i]) - b[i]));
    return d;
}
