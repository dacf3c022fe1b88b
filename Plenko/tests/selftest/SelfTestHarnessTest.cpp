// The self-test's harness: the report and the summary, the exit status and the hold (in child
// processes), the wait primitive, the file utilities and the textual forms of failure details.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "Defaults.h"
#include "EmbedRunner.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "SharedDir.h"
#include "TestMain.h"

namespace {

using json = nlohmann::json;

// Text that is not JSON gives a discarded value and no exception. Callers therefore assert
// is_object() before they index into the result.
json readJson(const QString& path) {
    return json::parse(TestEnv::readFile(path).toStdString(), nullptr, false);
}

// In a child process: the console lines go to standard error, where EXPECT_EXIT reads them.
void consoleToStderr() {
    ::dup2(2, 1);
}

// Records `checks`, finishes with `hold` as the launch argument and runs the event loop until
// the scheduled exit.
[[noreturn]] void finishWith(const QList<SelfTest::Check>& checks, const QString& report,
                             const QString& hold) {
    // Comes first, since each check prints its line the moment it is recorded.
    consoleToStderr();
    for (const SelfTest::Check& c : checks) {
        // The skipped flag is tested before ok: a skipped check carries ok = true and would
        // otherwise be recorded as an ordinary pass.
        if (c.skipped)
            SelfTest::skip(c.name, c.detail);
        else
            SelfTest::check(c.name, c.ok, [c] { return c.detail; });
    }
    QStringList args{QStringLiteral("plenko")};
    // A null string means that the argument is not given at all; text such as "0" is passed on, so
    // the tests can tell the two apart.
    if (!hold.isNull()) args += {QStringLiteral("-selfTestHold"), hold};
    static Defaults defaults(TestEnv::freshDir(QStringLiteral("defaults")) + QStringLiteral("/s.json"), args);
    SelfTest::finish(report, QDateTime::currentDateTime(), &defaults);
    // finish() leaves the exit to a later turn of the event loop, so the loop has to run. Should
    // it ever return, abort() ends the child by a signal, which no expected exit code matches, and
    // keeps the promise of [[noreturn]].
    QEventLoop().exec();
    std::abort();
}

// Most tests here run finishWith in a child process and then read its report in the parent. In the
// threadsafe style the child starts the program anew and repeats the test, SetUp included, up to
// the EXPECT_EXIT, so `dir` must be the same folder in both processes.
class HarnessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SelfTest::checks().clear();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        dir = sharedDir();
    }
    // The shared folder by default; tests that need an empty one replace it with a fresh folder.
    QString dir;
};

TEST_F(HarnessTest, ReportSummaryAndStatus) {
    // The summary is a regular expression that may match anywhere in the child's standard error,
    // so the lines of the single checks need not be listed.
    struct Case {
        const char* what;
        QList<SelfTest::Check> checks;
        int status;
        const char* summary;
    };
    // An empty run counts as passed, with 0/0 and status 0. A single failure among three gives
    // status 1, and the first number is the checks that passed: 2/3.
    const QList<Case> cases = {
        {"no checks", {}, 0, "SELFTEST PASSED: 0/0"},
        {"all pass",
         {{QStringLiteral("a"), true, {}}, {QStringLiteral("b"), true, {}}},
         0,
         "SELFTEST PASSED: 2/2"},
        {"one fails",
         {{QStringLiteral("a"), true, {}},
          {QStringLiteral("b"), false, QStringLiteral("why")},
          {QStringLiteral("c"), true, {}}},
         1,
         "SELFTEST FAILED: 2/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString report = dir + QStringLiteral("/report-") + QString::fromLatin1(c.what);
        EXPECT_EXIT(finishWith(c.checks, report, QString()), ::testing::ExitedWithCode(c.status), c.summary);
        const json r = readJson(report);
        ASSERT_TRUE(r.is_object());
        // Sorted keys at every level, the members of the report's data model.
        EXPECT_EQ(r.dump().substr(0, 10), R"({"checks":)");
        // The complete set of keys is compared, so a new member in the report has to be added
        // here.
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"checks", "failed", "passed", "seconds"}));
        // The parser takes a bare 0 for an integer, so the time must be written in floating form,
        // as 0.0, even when it is a whole number.
        EXPECT_TRUE(r["seconds"].is_number_float());
        EXPECT_EQ(r["checks"].size(), size_t(c.checks.size()));
        qint64 failed = 0;
        // Entries are matched by position: the report has to keep the order in which the checks
        // were recorded.
        for (qsizetype i = 0; i < c.checks.size(); ++i) {
            const json& entry = r["checks"][size_t(i)];
            // Of the members, "detail" sorts first, so this also shows that it is present in
            // entries that passed, where it holds an empty string.
            EXPECT_EQ(entry.dump().substr(0, 10), R"({"detail":)");
            EXPECT_EQ(entry["name"], c.checks[i].name.toStdString());
            EXPECT_EQ(entry["ok"], c.checks[i].ok);
            EXPECT_EQ(entry["detail"], c.checks[i].ok ? "" : c.checks[i].detail.toStdString());
            failed += c.checks[i].ok ? 0 : 1;
        }
        EXPECT_EQ(r["failed"], failed);
        EXPECT_EQ(r["passed"], c.checks.size() - failed);
    }
}

TEST_F(HarnessTest, ASkippedCheckSaysWhyAndFailsNothing) {
    const QString report = dir + QStringLiteral("/skipped.json");
    // The pattern is anchored at both ends, so it fixes the whole output. The skipped check counts
    // as passed in 2/2 and is mentioned once more in the brackets.
    EXPECT_EXIT(
        finishWith({{QStringLiteral("runs"), true, {}},
                    {QStringLiteral("needs a model"), true, QStringLiteral("no model is installed"), true}},
                   report, QString()),
        ::testing::ExitedWithCode(0),
        "^\\[PASS\\] runs\n\\[SKIP\\] needs a model — no model is installed\n"
        "SELFTEST PASSED: 2/2 \\(1 of them skipped\\)\n$");
    const json r = readJson(report);
    ASSERT_TRUE(r.is_object());
    ASSERT_EQ(r["checks"].size(), 2u);
    // The member is written for skipped checks alone; an ordinary pass does not carry it as false.
    EXPECT_FALSE(r["checks"][0].contains("skipped"));
    const json& skipped = r["checks"][1];
    EXPECT_EQ(skipped["ok"], true);
    EXPECT_EQ(skipped["skipped"], true);
    // Unlike an ordinary pass, which is reported with an empty detail, a skipped check keeps its
    // reason.
    EXPECT_EQ(skipped["detail"], "no model is installed");
    EXPECT_EQ(r["failed"], 0);
}

TEST_F(HarnessTest, UnwritableReportKeepsSummaryAndStatus) {
    // The parent folders do not exist, so the report cannot be opened for writing. The status 1
    // below stems from the failed check and the summary still appears; the last line shows that
    // the folders are not created either.
    const QString report = dir + QStringLiteral("/missing/folder/r.json");
    EXPECT_EXIT(finishWith({{QStringLiteral("a"), false, {}}}, report, QString()),
                ::testing::ExitedWithCode(1), "SELFTEST FAILED: 0/1");
    EXPECT_FALSE(QFile::exists(report));
}

TEST_F(HarnessTest, HoldLineOnlyForAPositiveHold) {
    const QString report = dir + QStringLiteral("/r.json");
    // No argument, zero, a negative number and a word all mean no hold.
    for (const QString& hold :
         {QString(), QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("soon")}) {
        SCOPED_TRACE(hold.toStdString());
        // No holding line: the summary is the last line.
        EXPECT_EXIT(finishWith({}, report, hold), ::testing::ExitedWithCode(0), "PASSED: 0/0\n$");
    }
    // The clock also counts the time the child needs to start, so it can prove a minimum wait but
    // no maximum. The bound of 1900 ms leaves 100 ms of slack below the two seconds.
    QElapsedTimer clock;
    clock.start();
    // The holding line comes last, after the summary, and the exit status is still that of the
    // checks once the hold is over.
    EXPECT_EXIT(finishWith({{QStringLiteral("a"), false, {}}}, report, QStringLiteral("2")),
                ::testing::ExitedWithCode(1), "SELFTEST holding 2s for leak inspection, pid [0-9]+\n$");
    EXPECT_GE(clock.elapsed(), 1900);
}

TEST_F(HarnessTest, HoldArrivesAsText) {
    // Launch arguments reach the code as strings, so the number must be parsed. A fresh settings
    // file for each call keeps values of one case out of the next.
    const auto hold = [this](const QStringList& extra) {
        Defaults d(TestEnv::freshDir(QStringLiteral("hold")) + QStringLiteral("/s.json"),
                   QStringList{QStringLiteral("plenko")} + extra);
        return SelfTest::holdSeconds(d);
    };
    EXPECT_EQ(hold({}), 0);
    EXPECT_EQ(hold({QStringLiteral("-selfTestHold"), QStringLiteral("5")}), 5);
    // Text that is no number gives 0, the same as a missing argument.
    EXPECT_EQ(hold({QStringLiteral("-selfTestHold"), QStringLiteral("five")}), 0);
}

TEST_F(HarnessTest, FixtureSetArrivesAsALaunchArgument) {
    using Sizes = SelfTest::FixtureSizes;
    const auto sizes = [](const QStringList& extra) {
        Defaults d(TestEnv::freshDir(QStringLiteral("fixtures")) + QStringLiteral("/s.json"),
                   QStringList{QStringLiteral("plenko")} + extra);
        return Sizes::of(d);
    };
    EXPECT_EQ(sizes({}), Sizes::full());
    EXPECT_EQ(sizes({QStringLiteral("-selfTestFixtures"), QStringLiteral("small")}), Sizes::small());
    // Surrounding blanks and letter case are ignored, but the word must match as a whole:
    // "smallest" on the next line falls back to the full set, as does a missing argument.
    EXPECT_EQ(sizes({QStringLiteral("-selfTestFixtures"), QStringLiteral(" Small ")}), Sizes::small());
    EXPECT_EQ(sizes({QStringLiteral("-selfTestFixtures"), QStringLiteral("smallest")}), Sizes::full());
    // The full set is what the checks are written for; the small one is smaller in every part.
    const Sizes full = Sizes::full(), small = Sizes::small();
    EXPECT_EQ(full.clipSeconds, 4);
    EXPECT_EQ(full.longClipSeconds, 20);
    EXPECT_EQ(full.metadataClip, QSize(1280, 720));
    EXPECT_EQ(full.metadataClipSeconds, 2);
    EXPECT_EQ(full.metadataPhoto, QSize(2400, 1600));
    EXPECT_LT(small.clipSeconds, full.clipSeconds);
    EXPECT_LT(small.longClipSeconds, full.longClipSeconds);
    EXPECT_LT(small.metadataClip.width(), full.metadataClip.width());
    EXPECT_LT(small.metadataClipSeconds, full.metadataClipSeconds);
    EXPECT_LT(small.metadataPhoto.width(), full.metadataPhoto.width());
}

TEST_F(HarnessTest, CheckLinesAndLazyDetails) {
    // Counts how often a detail is really built. A passing check must not call its function, so
    // callers can put costly text there without slowing a run that succeeds.
    int made = 0;
    ::testing::internal::CaptureStdout();
    SelfTest::check(QStringLiteral("passes"), true, [&made] {
        ++made;
        return QStringLiteral("never");
    });
    SelfTest::check(QStringLiteral("fails bare"), false);
    SelfTest::check(QStringLiteral("fails"), false, [&made] {
        ++made;
        return QStringLiteral("because");
    });
    // A failure never shows an empty reason, with no detail or an empty one.
    SelfTest::check(QStringLiteral("fails empty"), false, [&made] {
        ++made;
        return QString();
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string fallback = "the check's condition did not hold (no detail given)";
    EXPECT_EQ(out, "[PASS] passes\n[FAIL] fails bare — " + fallback +
                       "\n[FAIL] fails — because\n[FAIL] fails empty — " + fallback + "\n");
    // Two calls, for "fails" and "fails empty": the pass does not ask for its detail, and "fails
    // bare" has none to ask for.
    EXPECT_EQ(made, 2);
    ASSERT_EQ(SelfTest::checks().size(), 4);
    // The list holds the same details as the printed lines, with the fallback already filled in,
    // so the report never shows an empty reason for a failure.
    EXPECT_EQ(SelfTest::checks()[0].detail, QString());
    EXPECT_EQ(SelfTest::checks()[1].detail, QString::fromStdString(fallback));
    EXPECT_EQ(SelfTest::checks()[2].detail, QStringLiteral("because"));
    EXPECT_EQ(SelfTest::checks()[3].detail, QString::fromStdString(fallback));
}

TEST_F(HarnessTest, WaitFor) {
    QElapsedTimer clock;
    clock.start();
    int looks = 0;
    // A condition that holds at once is looked at a single time and costs no sleep, which is what
    // the limit of 50 ms checks.
    EXPECT_TRUE(TestEnv::waitFor(SelfTest::waitFor(5, [&looks] { return ++looks > 0; })));
    EXPECT_EQ(looks, 1);
    EXPECT_LT(clock.elapsed(), 50);

    // Never true: false after about the timeout, the last look after the deadline.
    clock.restart();
    qint64 lastLook = 0;
    EXPECT_FALSE(TestEnv::waitFor(SelfTest::waitFor(1, [&] {
        lastLook = clock.elapsed();
        return false;
    })));
    // The look after the deadline matters: a condition that becomes true during the last sleep
    // still counts. With a timeout of 1 second the last look has to come at 1000 ms or later.
    EXPECT_GE(lastLook, 1000);
    EXPECT_LT(clock.elapsed(), 1500);

    // The event loop runs during the sleeps: a timer sets what the condition waits for.
    bool fired = false;
    QTimer::singleShot(300, [&fired] { fired = true; });
    EXPECT_TRUE(TestEnv::waitFor(SelfTest::waitFor(5, [&fired] { return fired; })));
}

TEST_F(HarnessTest, AllFilesAndAllocatedSize) {
    dir = TestEnv::freshDir(QStringLiteral("files"));
    // A missing folder is no error: it has no files and takes up no space.
    EXPECT_TRUE(SelfTest::allFiles(dir + QStringLiteral("/missing")).isEmpty());
    EXPECT_EQ(SelfTest::allocatedSize(dir + QStringLiteral("/missing")), 0);

    const QString file =
        TestEnv::writeFile(dir + QStringLiteral("/t/a/file.bin"), TestEnv::randomBytes(100000, 1));
    TestEnv::writeFile(dir + QStringLiteral("/t/.hidden"), TestEnv::randomBytes(5000, 2));
    TestEnv::writeFile(dir + QStringLiteral("/outside/o.bin"), TestEnv::randomBytes(70000, 3));
    // A second name for the same inode, placed in the tree to test that both names are listed
    // while the space is counted once.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(),
                     QFile::encodeName(dir + QStringLiteral("/t/link.bin")).constData()),
              0);
    // On Unix QFile::link makes symbolic links, here one to a file and one to a folder outside the
    // tree. Following the second would bring in o.bin with its 70000 bytes.
    ASSERT_TRUE(QFile::link(file, dir + QStringLiteral("/t/symlink.bin")));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/outside"), dir + QStringLiteral("/t/folder-link")));

    QStringList files = SelfTest::allFiles(dir + QStringLiteral("/t"));
    files.sort();
    // Both names of the hard link, the hidden file; neither link, nothing behind the folder link.
    EXPECT_EQ(files, (QStringList{dir + QStringLiteral("/t/.hidden"), dir + QStringLiteral("/t/a/file.bin"),
                                  dir + QStringLiteral("/t/link.bin")}));
    struct stat a {
    }, h{};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &a), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(dir + QStringLiteral("/t/.hidden")).constData(), &h), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The sum
    // takes the file with two names once and adds the hidden one; the links and the folders
    // contribute nothing.
    EXPECT_EQ(SelfTest::allocatedSize(dir + QStringLiteral("/t")), (qint64(a.st_blocks) + h.st_blocks) * 512);
}

TEST_F(HarnessTest, RunFolderIsPrivateAndRemovedWithoutFollowingLinks) {
    dir = TestEnv::freshDir(QStringLiteral("run"));
    const std::optional<QString> folder = SelfTest::makeRunFolder();
    ASSERT_TRUE(folder);
    // The run folder is made in the home folder itself and not in the test's own, so removeTree
    // below also serves as the clean-up.
    EXPECT_TRUE(folder->startsWith(QDir::homePath() + QStringLiteral("/plenko-selftest-")));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(*folder).constData(), &st), 0);
    // Access for the owner alone, since the mask shows no bit for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const QString kept = TestEnv::writeFile(dir + QStringLiteral("/kept/file"), "keep");
    // A folder outside the run folder, reachable through a link inside it. A removal that followed
    // the link would delete the kept file; the right one drops just the link.
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/kept"), *folder + QStringLiteral("/link")));
    // A folder with content, so that the removal has to descend before it can delete the parent.
    TestEnv::writeFile(*folder + QStringLiteral("/inner/x"), "x");
    SelfTest::removeTree(*folder);
    EXPECT_FALSE(QFileInfo::exists(*folder));
    EXPECT_TRUE(QFileInfo::exists(kept));
}

TEST(SelfTestText, Forms) {
    using namespace SelfTestText;
    // Numbers take the shortest form that reads back as the same double: 0.1 + 0.2 needs
    // 0.30000000000000004, while 0.82 stays short. Whole numbers keep ".0", and exponents start
    // below 0.0001 and at 1e16, with at least two digits.
    const QList<std::pair<double, const char*>> numbers = {
        {0.82, "0.82"},         {1.0, "1.0"},          {1e-05, "1e-05"},
        {100000.0, "100000.0"}, {std::nan(""), "nan"}, {-2.5, "-2.5"},
        {0.0001, "0.0001"},     {1e16, "1e+16"},       {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(number(value), QString::fromLatin1(text)) << text;
    EXPECT_EQ(list(QStringList()), QStringLiteral("[]"));
    // Quotes and backslashes inside an element are escaped, so the end of each string stays
    // recognisable in a failure line.
    EXPECT_EQ(list(QStringList{QStringLiteral("a\"b"), QStringLiteral("c\\")}),
              QStringLiteral(R"(["a\"b", "c\\"])"));
    EXPECT_EQ(list(QList<qint64>{0, 42}), QStringLiteral("[0, 42]"));
    // A missing map reads like an empty one, unlike a missing value in optional(), which reads
    // nil.
    EXPECT_EQ(map(std::nullopt), QStringLiteral("[:]"));
    // QMap iterates in key order, so the text does not depend on the order of insertion.
    EXPECT_EQ(map(QMap<QString, qint64>{{QStringLiteral("cleanup"), 5}, {QStringLiteral("duplicates"), 7}}),
              QStringLiteral(R"(["cleanup": 5, "duplicates": 7])"));
    EXPECT_EQ(optional(std::nullopt), QStringLiteral("nil"));
    // The fields keep the order in which the caller lists them, total before analyzed, and are not
    // sorted as map keys are.
    const QString stats = record(
        QStringLiteral("VStats"),
        {{QStringLiteral("total"), QStringLiteral("3")}, {QStringLiteral("analyzed"), QStringLiteral("2")}});
    EXPECT_EQ(optional(stats), QStringLiteral("Optional(Plenko.VStats(total: 3, analyzed: 2))"));
}

TEST(SelfTestText, MeaningRunnerForms) {
    using Status = EmbedRunner::Status;
    EXPECT_EQ(SelfTestText::embedStatus(Status::indexing(3, 5)),
              QStringLiteral("indexing(done: 3, total: 5)"));
    // The message is quoted, the numbers of the other states are not, and states without a value
    // stand as bare words.
    EXPECT_EQ(SelfTestText::embedStatus(Status::failed(QStringLiteral("x"))),
              QStringLiteral("failed(\"x\")"));
    EXPECT_EQ(SelfTestText::embedStatus(Status::downloading(0.5)), QStringLiteral("downloading(0.5)"));
    EXPECT_EQ(SelfTestText::embedStatus(Status::idle()), QStringLiteral("idle"));
    EXPECT_EQ(SelfTestText::embedStatus(Status::loading()), QStringLiteral("loading"));
    EXPECT_EQ(SelfTestText::embedStats(std::nullopt), QStringLiteral("nil"));
    // Filled by position, in the order in which the text below names the fields; swapping two
    // fields of the same type would compile and show up only as changed numbers here.
    EmbedStats stats{4, 3, 1, 0, 0, 2048, std::nullopt};
    EXPECT_EQ(SelfTestText::embedStats(stats),
              QStringLiteral("Optional(Plenko.EmbedStats(total: 4, text: 3, image: 1, audio: 0, pending: 0, "
                             "bytes: 2048, sig: nil))"));
    // A value that is set is wrapped on its own, so the text ends in three brackets: for the
    // signature, the record and the outer optional.
    stats.sig = QStringLiteral("org/m|256|p2|v70");
    EXPECT_TRUE(
        SelfTestText::embedStats(stats).endsWith(QStringLiteral("sig: Optional(\"org/m|256|p2|v70\")))")));
}

TEST(SelfTestText, Describe) {
    EXPECT_EQ(SelfTest::describe(std::nullopt), QStringLiteral("not a candidate"));
    Candidate c;
    c.verdict = QStringLiteral("trash");
    c.score = 0.82;
    c.reasons = {QStringLiteral("Installer"), QStringLiteral("Old")};
    // Verdict, score in the number form above, then the reasons joined by "; ".
    EXPECT_EQ(SelfTest::describe(c), QStringLiteral("trash 0.82: Installer; Old"));
    // Without reasons the colon and the blank after it remain, so the text ends in a space.
    c.reasons.clear();
    c.score = 1;
    EXPECT_EQ(SelfTest::describe(c), QStringLiteral("trash 1.0: "));
}

}  // namespace
