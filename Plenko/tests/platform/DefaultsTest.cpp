// The settings store: the Boolean reading of texts, types kept through the JSON file, launch
// arguments that win and are never written, and how held objects read through each reader.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "Defaults.h"
#include "TestMain.h"

namespace {

QString settingsFile(const QString& name) {
    return TestEnv::freshDir(name) + QLatin1String("/Plenko/settings.json");
}

QJsonObject fileObject(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

TEST(Defaults, ParseBoolFollowsTheLeadingCharacter) {
    const std::pair<const char*, bool> cases[] = {
        {"YES", true},    {"yes", true},    {"true", true}, {"T", true},    {"1", true},     {"9", true},
        {"  +007", true}, {"\t y", true},   {"-1", true},   {"0y", true},   {"00010", true}, {"NO", false},
        {"no", false},    {"false", false}, {"0", false},   {"-0", false},  {"000", false},  {"", false},
        {"   ", false},   {"+-1", false},   {"x1", false},  {"0.5", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Defaults::parseBool(QString::fromUtf8(text)), expected) << "text: '" << text << "'";
}

TEST(Defaults, ArgumentsArePairsOfDashKeyAndValue) {
    const auto args = Defaults::parseArguments(
        {QStringLiteral("plenko"), QStringLiteral("-startPage"), QStringLiteral("files"),
         QStringLiteral("stray"), QStringLiteral("-autoScan"), QStringLiteral("YES"),
         QStringLiteral("-startPage"), QStringLiteral("history"), QStringLiteral("-dangling")});
    EXPECT_EQ(args.size(), 2);
    EXPECT_EQ(args.value(QStringLiteral("startPage")), QStringLiteral("history"));  // the later pair wins
    EXPECT_EQ(args.value(QStringLiteral("autoScan")), QStringLiteral("YES"));
    EXPECT_FALSE(args.contains(QStringLiteral("dangling")));  // no value after it
}

TEST(Defaults, TypesSurviveTheFile) {
    const QString path = settingsFile(QStringLiteral("types"));
    {
        Defaults d(path, {});
        d.set(QStringLiteral("text"), QStringLiteral("héllo"));
        d.set(QStringLiteral("flag"), true);
        d.set(QStringLiteral("count"), qint64(9007199254740993));  // 2^53 + 1: not a double
        d.set(QStringLiteral("list"), QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
        d.set(QStringLiteral("empty"), QStringList{});
        d.set(QStringLiteral("gone"), 1);
        d.remove(QStringLiteral("gone"));
        d.sync();
    }
    const QJsonObject written = fileObject(path);
    EXPECT_TRUE(written.value(QStringLiteral("flag")).isBool());
    EXPECT_TRUE(written.value(QStringLiteral("list")).isArray());
    EXPECT_FALSE(written.contains(QStringLiteral("gone")));

    Defaults d(path, {});
    EXPECT_EQ(d.string(QStringLiteral("text")), QStringLiteral("héllo"));
    EXPECT_EQ(d.strictBool(QStringLiteral("flag")), true);
    EXPECT_EQ(d.integer(QStringLiteral("count")), qint64(9007199254740993));
    EXPECT_EQ(d.stringList(QStringLiteral("list")),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_EQ(d.stringList(QStringLiteral("empty")), QStringList{});
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
}

TEST(Defaults, LaunchArgumentsWinAndAreNeverWritten) {
    const QString path = settingsFile(QStringLiteral("args"));
    {
        Defaults d(path, {});
        d.set(QStringLiteral("startPage"), QStringLiteral("home"));
        d.sync();
    }
    {
        Defaults d(path, {QStringLiteral("plenko"), QStringLiteral("-startPage"), QStringLiteral("files")});
        EXPECT_EQ(d.string(QStringLiteral("startPage")), QStringLiteral("files"));
        d.set(QStringLiteral("startPage"), QStringLiteral("cleanup"));
        // The argument still wins over what was just stored.
        EXPECT_EQ(d.string(QStringLiteral("startPage")), QStringLiteral("files"));
        d.set(QStringLiteral("other"), 1);
    }
    const QJsonObject written = fileObject(path);
    EXPECT_EQ(written.value(QStringLiteral("startPage")).toString(), QStringLiteral("cleanup"));
    EXPECT_FALSE(QJsonDocument(written).toJson().contains("files"));

    // The launch layer alone: a stored value is no argument.
    Defaults d(path, {QStringLiteral("plenko"), QStringLiteral("-other"), QStringLiteral("2")});
    EXPECT_EQ(d.argument(QStringLiteral("other")), QStringLiteral("2"));
    EXPECT_EQ(d.argument(QStringLiteral("startPage")), std::nullopt);
    EXPECT_EQ(d.string(QStringLiteral("startPage")), QStringLiteral("cleanup"));
}

// A list given on the command line ("-roots '[\"/usr/share/doc\"]'") used to read as no list,
// so the scan fell back to the home folder.
TEST(Defaults, ListLaunchArgumentsAreJsonArrays) {
    const QString path = settingsFile(QStringLiteral("listargs"));
    Defaults d(path, {QStringLiteral("plenko"), QStringLiteral("-roots"),
                      QStringLiteral("[\"/usr/share/doc\", \"/srv\"]"), QStringLiteral("-bad"),
                      QStringLiteral("[1, 2]"), QStringLiteral("-plain"), QStringLiteral("/x")});
    EXPECT_EQ(d.stringList(QStringLiteral("roots")),
              (QStringList{QStringLiteral("/usr/share/doc"), QStringLiteral("/srv")}));
    EXPECT_EQ(d.stringList(QStringLiteral("bad")), std::nullopt);
    EXPECT_EQ(d.stringList(QStringLiteral("plain")), std::nullopt);
}

TEST(Defaults, ReadersTellTypesApart) {
    const QString path = settingsFile(QStringLiteral("readers"));
    Defaults d(path, {QStringLiteral("plenko"), QStringLiteral("-argNo"), QStringLiteral("NO"),
                      QStringLiteral("-argYes"), QStringLiteral("Yes"), QStringLiteral("-argNumber"),
                      QStringLiteral("8")});
    d.set(QStringLiteral("text"), QStringLiteral("4"));
    d.set(QStringLiteral("textYes"), QStringLiteral("yes"));
    d.set(QStringLiteral("whole"), 4.0);
    d.set(QStringLiteral("fraction"), 4.5);
    d.set(QStringLiteral("two"), 2);
    d.set(QStringLiteral("zero"), 0);
    d.set(QStringLiteral("off"), false);
    d.set(QStringLiteral("mixed"), QVariantList{QStringLiteral("/a"), 3});
    d.set(QStringLiteral("huge"), 1e19);

    // Booleans: the store's reading of whatever is held; the fallback only when nothing is.
    EXPECT_TRUE(d.boolValue(QStringLiteral("textYes")));
    EXPECT_TRUE(d.boolValue(QStringLiteral("two")));
    EXPECT_FALSE(d.boolValue(QStringLiteral("zero"), true));
    EXPECT_FALSE(d.boolValue(QStringLiteral("off"), true));
    EXPECT_FALSE(d.boolValue(QStringLiteral("mixed"), true));
    EXPECT_FALSE(d.boolValue(QStringLiteral("argNo"), true));
    EXPECT_TRUE(d.boolValue(QStringLiteral("argYes")));
    EXPECT_TRUE(d.boolValue(QStringLiteral("absent"), true));
    EXPECT_FALSE(d.boolValue(QStringLiteral("absent")));

    // Only real Booleans, or launch arguments, count for strictBool.
    EXPECT_EQ(d.strictBool(QStringLiteral("off")), false);
    EXPECT_EQ(d.strictBool(QStringLiteral("argNo")), false);
    EXPECT_EQ(d.strictBool(QStringLiteral("argYes")), true);
    EXPECT_EQ(d.strictBool(QStringLiteral("textYes")), std::nullopt);
    EXPECT_EQ(d.strictBool(QStringLiteral("two")), std::nullopt);

    // Integers: whole numbers only; texts (and launch arguments, which are texts) are not.
    EXPECT_EQ(d.integer(QStringLiteral("whole")), 4);
    EXPECT_EQ(d.integer(QStringLiteral("two")), 2);
    EXPECT_EQ(d.integer(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(d.integer(QStringLiteral("fraction")), std::nullopt);
    EXPECT_EQ(d.integer(QStringLiteral("off")), std::nullopt);
    EXPECT_EQ(d.integer(QStringLiteral("huge")), std::nullopt);
    EXPECT_EQ(d.integer(QStringLiteral("argNumber")), std::nullopt);

    // Texts: numbers read as their digits; lists are not texts, texts not lists.
    EXPECT_EQ(d.string(QStringLiteral("two")), QStringLiteral("2"));
    EXPECT_EQ(d.string(QStringLiteral("mixed")), std::nullopt);
    EXPECT_EQ(d.stringList(QStringLiteral("mixed")), std::nullopt);
    EXPECT_EQ(d.stringList(QStringLiteral("text")), std::nullopt);
}

TEST(Defaults, DamagedFileReadsAsEmpty) {
    const QString path = settingsFile(QStringLiteral("damaged"));
    {
        Defaults d(path, {});
        d.set(QStringLiteral("a"), 1);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"a\": 1,");
    f.close();
    Defaults d(path, {});
    EXPECT_FALSE(d.contains(QStringLiteral("a")));
    d.set(QStringLiteral("b"), true);
    d.sync();
    EXPECT_TRUE(fileObject(path).value(QStringLiteral("b")).toBool());
}

TEST(Defaults, StandardStoreLivesInTheConfigFolder) {
    EXPECT_EQ(Defaults::standardPath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QLatin1String("/Plenko/settings.json"));
    EXPECT_TRUE(Defaults::standardPath().startsWith(TestEnv::root()));
}

}  // namespace
