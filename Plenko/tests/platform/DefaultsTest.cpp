// The settings store: the Boolean reading of texts, types kept through the JSON file, launch
// arguments that win and are never written, how held objects read through each reader, and
// when changes reach the file (later and together, but never lost).
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <functional>

#include "Defaults.h"
#include "EndSignals.h"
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

// Runs the event loop until `done` holds, 20 s at most; whether it came to hold.
bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Longer than any test here runs: only a sync, a quit or the end writes.
constexpr std::chrono::milliseconds kNever{600000};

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

namespace {

// Every sort change in the file browser stores a setting. The store used to write its file with
// an fsync and a lock file at the next turn of the event loop, inside the click.
TEST(Defaults, BurstOfChangesIsReadAtOnceAndWrittenOnce) {
    const QString path = settingsFile(QStringLiteral("burst"));
    // Longer than the burst's gaps (one turn of the event loop each) on a loaded machine.
    Defaults d(path, {}, std::chrono::milliseconds(2000));
    for (int i = 0; i < 20; ++i) {
        d.set(QStringLiteral("sort"), i);
        QCoreApplication::processEvents();
        EXPECT_EQ(d.integer(QStringLiteral("sort")), i);
    }
    d.remove(QStringLiteral("gone"));
    QCoreApplication::processEvents();
    EXPECT_EQ(d.fileWrites(), 0);
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(waitUntil([&] { return d.fileWrites() > 0; }));
    EXPECT_EQ(d.fileWrites(), 1);
    EXPECT_EQ(fileObject(path).value(QStringLiteral("sort")).toInt(), 19);
}

TEST(Defaults, PendingChangesReachTheFile) {
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<Defaults>&)> end;
    };
    const Case cases[] = {
        {"sync", [](std::unique_ptr<Defaults>& d) { d->sync(); }},
        {"destroyed", [](std::unique_ptr<Defaults>& d) { d.reset(); }},
        {"application quits",
         [](std::unique_ptr<Defaults>&) {
             QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
             QCoreApplication::exec();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = settingsFile(QString::fromLatin1(c.what));
        auto d = std::make_unique<Defaults>(path, QStringList{}, kNever);
        d->set(QStringLiteral("kept"), QStringLiteral("yes"));
        d->set(QStringLiteral("dropped"), 1);
        QCoreApplication::processEvents();
        d->remove(QStringLiteral("dropped"));
        c.end(d);
        const QJsonObject written = fileObject(path);
        EXPECT_EQ(written.value(QStringLiteral("kept")).toString(), QStringLiteral("yes"));
        EXPECT_FALSE(written.contains(QStringLiteral("dropped")));
    }
}

// What another process wrote while changes were pending is kept beside them, key by key.
TEST(Defaults, WriteMergesWhatAnotherProcessWrote) {
    const QString path = settingsFile(QStringLiteral("merge"));
    Defaults d(path, {}, kNever);
    d.set(QStringLiteral("shared"), QStringLiteral("before"));
    d.sync();
    d.set(QStringLiteral("mine"), 1);
    {
        // The other process replaces the file whole, as the store does.
        QSaveFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(R"({"shared": "theirs", "theirs": true, "padding": "makes the size differ"})");
        ASSERT_TRUE(other.commit());
    }
    d.sync();
    const QJsonObject written = fileObject(path);
    EXPECT_EQ(written.value(QStringLiteral("mine")).toInt(), 1);
    EXPECT_TRUE(written.value(QStringLiteral("theirs")).toBool());
    EXPECT_EQ(written.value(QStringLiteral("shared")).toString(), QStringLiteral("theirs"));
    EXPECT_EQ(d.string(QStringLiteral("shared")), QStringLiteral("theirs"));
}

// The child stores a setting, is sent SIGTERM and must still end by it, with the setting written.
[[noreturn]] void storeThenTerminate(const QString& path) {
    Defaults d(path, {}, kNever);
    EndSignals::install([&d] { d.sync(); });
    d.set(QStringLiteral("beforeSignal"), 7);
    ::raise(SIGTERM);
    QCoreApplication::exec();
    std::_Exit(3);
}

TEST(Defaults, EndSignalWritesPendingChangesFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: it finds the parent's file by the
    // environment.
    QString path = qEnvironmentVariable("PLENKO_DEFAULTS_SIGNAL_FILE");
    if (path.isEmpty()) {
        path = settingsFile(QStringLiteral("signal"));
        qputenv("PLENKO_DEFAULTS_SIGNAL_FILE", path.toUtf8());
    }
    EXPECT_EXIT(storeThenTerminate(path), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(fileObject(path).value(QStringLiteral("beforeSignal")).toInt(), 7);
}

}  // namespace
