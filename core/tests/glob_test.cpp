// Glob translation and matching: the dialect, anchored and name patterns, trimming,
// patterns that do not compile, and the memory cap of a compiled set.
#include "rules/glob.h"

#include <nlohmann/json.hpp>

#include "rules/rules.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

struct Case {
    std::string path;
    bool match;
};

void expect_matches(const std::vector<std::string>& patterns, const std::vector<Case>& cases) {
    auto set = rules::Set::build(patterns);
    for (const auto& c : cases)
        EXPECT_EQ(set.matches(c.path), c.match) << "patterns " << json(patterns).dump() << " on " << c.path;
}

}  // namespace

TEST(Glob, AnchoredPatternsCoverThePathAndWhatIsBelow) {
    tu::ScopedEnv home("HOME", "/home/u");
    expect_matches({"/a/b"},
                   {{"/a/b", true}, {"/a/b/c/d", true}, {"/a/bc", false}, {"/a", false}, {"/x/a/b", false}});
    expect_matches({"~/Downloads/*.dmg"}, {{"/home/u/Downloads/a.dmg", true},
                                           {"/home/u/Downloads/a.dmg/inner", true},
                                           {"/home/u/Downloads/sub/a.dmg", false},
                                           {"/home/u/Downloads/a.dmgx", false}});
    expect_matches({"~"}, {{"/home/u", true}, {"/home/u/x", true}, {"/home/uv", false}});
    // Trailing slashes are dropped before b and b + "/**" are compiled.
    expect_matches({"/x/y///"}, {{"/x/y", true}, {"/x/y/z", true}});
    // "/" becomes the empty glob and "/**": every absolute path.
    expect_matches({"/"}, {{"/", true}, {"/etc", true}, {"/a/b/c", true}, {"relative", false}});
    // Case-sensitive, exact bytes.
    expect_matches({"/x/Photos"}, {{"/x/Photos", true}, {"/x/photos", false}, {"/X/Photos", false}});
}

TEST(Glob, WildcardsClassesAndBraces) {
    expect_matches(
        {"/a/?.txt"},
        {{"/a/x.txt", true}, {"/a/\xc3\xa9.txt", true}, {"/a/xy.txt", false}, {"/a//.txt", false}});
    expect_matches({"/a/*/c"}, {{"/a/b/c", true}, {"/a/b/x/c", false}, {"/a/\n/c", true}});
    expect_matches(
        {"/a/**/z"},
        {{"/a/z", true}, {"/a/b/z", true}, {"/a/b/c/z/w", true}, {"/az", false}, {"/a/bz", false}});
    // An explicit "/**" reaches only below the folder, not the folder itself.
    expect_matches({"/a/**"}, {{"/a/x", true}, {"/a/x/y", true}, {"/a", false}});
    // "**" that is not a whole component is a plain "*".
    expect_matches({"/a/b**"}, {{"/a/bcd", true}, {"/a/b/c", true}, {"/a/bc/d", true}, {"/a/x/b", false}});
    expect_matches({"/c/[ab]x"}, {{"/c/ax", true}, {"/c/bx", true}, {"/c/cx", false}});
    expect_matches({"/c/[!ab]x", "/d/[^a-c]"},
                   {{"/c/cx", true}, {"/c/ax", false}, {"/d/d", true}, {"/d/b", false}});
    expect_matches({"/e/[a-c][0-9]"}, {{"/e/b7", true}, {"/e/d7", false}, {"/e/bx", false}});
    expect_matches({"/f/[]x]", "/g/[a-]"},
                   {{"/f/]", true}, {"/f/x", true}, {"/g/-", true}, {"/g/a", true}, {"/g/b", false}});
    // Classes never match the separator in anchored patterns, negated or not.
    expect_matches({"/h[/]i", "/j[!a]k"}, {{"/h/i", false}, {"/j/k", false}, {"/jbk", true}});
    expect_matches({"/k/[\xc3\xa9\xe2\x82\xac]"},
                   {{"/k/\xc3\xa9", true}, {"/k/\xe2\x82\xac", true}, {"/k/e", false}});
    expect_matches({"/b/{foo,bar}.txt"}, {{"/b/foo.txt", true}, {"/b/bar.txt", true}, {"/b/baz.txt", false}});
    expect_matches({"/n/{a,b{c,d}}"}, {{"/n/a", true}, {"/n/bd", true}, {"/n/b", false}});
    expect_matches({"/o/{,x}y"}, {{"/o/y", true}, {"/o/xy", true}});
    // A backslash makes the next character literal; "," and "}" outside braces are literal.
    expect_matches({"/p/\\*", "/q/\\[a]", "/r/a,b}"},
                   {{"/p/*", true}, {"/p/x", false}, {"/q/[a]", true}, {"/q/a", false}, {"/r/a,b}", true}});
}

TEST(Glob, RegexSyntaxInAPatternIsOnlyText) {
    expect_matches(
        {"/m/a+b(c).txt"},
        {{"/m/a+b(c).txt", true}, {"/m/aab(c).txt", false}, {"/m/abc.txt", false}, {"/m/a+b(c)xtxt", false}});
    expect_matches({"x$^|y"}, {{"/p/x$^|y", true}, {"/p/x", false}, {"/p/y", false}, {"/p/x$^|y/z", true}});
    expect_matches({"/s/.*", "/t/(?i)a"},
                   {{"/s/.*", true}, {"/s/abc", false}, {"/t/(?i)a", true}, {"/t/A", false}});
    expect_matches({"/u/[.*+]\\E|"}, {{"/u/.E|", true}, {"/u/*E|", true}, {"/u/xE|", false}});
}

TEST(Glob, NamePatternsTestEachComponent) {
    expect_matches({".git"},
                   {{"/p/.git", true}, {"/p/.git/config", true}, {"/p/.gitignore", false}, {"/.git", true}});
    expect_matches(
        {"*.photoslibrary"},
        {{"/u/P.photoslibrary", true}, {"/u/P.photoslibrary/db/x", true}, {"/u/P.photoslibraryx", false}});
    // A name pattern with a slash in it can only match a text with "/": never a component.
    expect_matches({"Library/Caches"}, {{"/u/Library/Caches", false}, {"/u/Library/Caches/x", false}});
    expect_matches({"a*b"}, {{"/x/a-y-b/z", true}, {"/x/a/b", false}});
}

TEST(Glob, TrimmingAndBadPatterns) {
    expect_matches({"  /x/y \t", "\xc2\xa0\xe3\x80\x80.hg\xe2\x80\xa8"},
                   {{"/x/y", true}, {"/r/.hg/x", true}});
    EXPECT_TRUE(rules::Set::build({"   ", "", "\xe3\x80\x80"}).empty());
    // Patterns that do not compile are left out; the others still work.
    auto set = rules::Set::build({"/x/[a", "{a,b", "c\\", "/z/[z-a]", "/ok"});
    EXPECT_TRUE(set.matches("/ok/file"));
    EXPECT_FALSE(set.matches("/x/[a"));
    EXPECT_TRUE(rules::Set::build({"/x/[a", "{a,b"}).empty());
    EXPECT_TRUE(rules::Set().empty());
    EXPECT_FALSE(rules::Set().matches("/any"));

    for (const char* bad : {"[a", "x[!]", "{a,b", "{a,{b}", "a\\", "[z-a]", "\xff"})
        EXPECT_FALSE(rules::glob_compiles(bad, rules::GlobMode::Name)) << bad;
    for (const char* good : {"", "a", "[!]]", "{}", "}", "a\\\\", "**", "/x/**/y/**"})
        EXPECT_TRUE(rules::glob_compiles(good, rules::GlobMode::Name)) << good;
    EXPECT_EQ(rules::trim_space(" \xe2\x80\x83 a b\n\xe3\x80\x80"), "a b");
}

// A list too large for the memory cap leaves the set out instead of exhausting memory or
// matching with a program that failed to compile.
TEST(Glob, SetBeyondTheMemoryCapIsAbsent) {
    std::vector<std::string> rx;
    for (int i = 0; i < 3000; ++i)
        rx.push_back(*rules::glob_to_regex("*q" + std::to_string(i) + "r*", rules::GlobMode::Name));
    EXPECT_EQ(rules::GlobSet::compile(rx, 1 << 20), nullptr);
    rx.resize(50);
    auto small = rules::GlobSet::compile(rx, 1 << 20);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(small->matches("xq49ry"));
    EXPECT_FALSE(small->matches("xq50ry"));
    EXPECT_EQ(rules::GlobSet::compile({}), nullptr);
}
