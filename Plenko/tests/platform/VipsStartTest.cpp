// libvips' warnings once the library is started: the one it gives for every HEIF picture whose
// colour is described by numbers (nclx) instead of a profile is dropped, and every other
// warning of the library still reaches the log.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "VipsStart.h"

namespace {

// What `log` writes to the standard error, read back through a pipe.
template <class Log>
std::string stderrOf(Log log) {
    int fds[2];
    if (::pipe(fds) != 0) return "(no pipe)";
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(fds[1], 2);
    log();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    ::close(fds[0]);
    return out;
}

TEST(VipsStart, OnlyTheNclxWarningIsDropped) {
    ASSERT_TRUE(startVips());
    const std::string logged = stderrOf([] {
        g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", "heifload: ignoring nclx profile");
        g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", "heifload: ignoring nclx profile, and more");
        g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", "jpegload: premature end of file");
    });
    EXPECT_EQ(logged.find("ignoring nclx profile\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("ignoring nclx profile, and more"), std::string::npos) << logged;
    EXPECT_NE(logged.find("jpegload: premature end of file"), std::string::npos) << logged;
}

}  // namespace
