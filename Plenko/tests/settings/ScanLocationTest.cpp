// The one clean-up every scan's roots pass through.
#include <gtest/gtest.h>

#include "ScanLocation.h"

namespace {

TEST(ScanLocation, Normalized) {
    const std::pair<QStringList, QStringList> cases[] = {
        {{}, {}},
        {{"/home/u/"}, {"/home/u"}},
        {{"/"}, {"/"}},
        {{"/", "/home/u", "/srv"}, {"/"}},  // everything lies inside "/"
        {{"/home/u/b", "/home/u", "/home/u/"}, {"/home/u"}},
        {{"/home/ux", "/home/u"}, {"/home/u", "/home/ux"}},  // a name prefix is not a parent
        {{"/srv/b", "/data/x", "/srv/a"}, {"/data/x", "/srv/a", "/srv/b"}},
        {{"/srv//"}, {"/srv/"}},  // only one trailing "/" is dropped
    };
    for (const auto& [roots, expected] : cases)
        EXPECT_EQ(ScanLocation::normalized(roots), expected) << roots.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
