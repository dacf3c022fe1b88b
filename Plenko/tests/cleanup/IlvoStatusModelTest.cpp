// The Ilvo status line's model: which line shows for the runner's state, the analyser and the
// counts, with its texts and buttons, as one table; the counts refetched by key, a stale or
// failed reply dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QLocale>
#include <QTest>

#include "IlvoStatusModel.h"
#include "KeyedQuery.h"

namespace {

using RunKind = IlvoRunner::Kind;
using Line = IlvoStatusModel::Line;

// Only the failed kind carries a detail text, so the failed rows can expect "database is locked"
// in the line and the tooltip. Fields not set here keep the defaults of Inputs.
IlvoStatusModel::Inputs in(RunKind kind, bool installed = true) {
    IlvoStatusModel::Inputs i;
    i.status = {kind, kind == RunKind::failed ? QStringLiteral("database is locked") : QString()};
    i.installed = installed;
    return i;
}

TEST(IlvoStatusLine, TheLineAndItsTexts) {
    // The expected texts hold grouped digits such as "1,234", so the locale is fixed here. The
    // last statement of the test puts the system locale back for tests that run later in the same
    // process.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A null text skips the check of the main text. A row that leaves out second still asserts
    // that the second text is empty.
    struct Case {
        const char* name;
        IlvoStatusModel::Inputs inputs;
        Line line;
        const char* text;
        const char* second = "";
    };
    // Takes the inputs by value, so each row changes its own copy and can be written as one
    // expression.
    auto with = [](IlvoStatusModel::Inputs i, auto change) {
        change(i);
        return i;
    };
    // The button and bar checks below pick rows by index (1, 2, 5, 6, 7 and 9), so a row inserted
    // before those shifts what they test.
    const Case cases[] = {
        {"installed, only photos ready: nothing", with(in(RunKind::idle), [](auto& i) { i.imageTodo = 5; }),
         Line::none, ""},
        {"photos wait for analysis", with(in(RunKind::done), [](auto& i) { i.waitVision = 3; }),
         Line::summary, "", "3 photos waiting for photo analysis, so Ilvo can read what's in them."},
        {"one file",
         with(in(RunKind::idle),
              [](auto& i) {
                  i.todo = 1;
                  i.imageTodo = 2;
              }),
         Line::summary, "Ilvo hasn't read 1 file yet.", "Photos include what photo analysis already saw."},
        {"waiting, analyser idle: by status", with(in(RunKind::idle), [](auto& i) { i.afterVision = true; }),
         Line::none, ""},
        {"waiting, analyser looking",
         with(in(RunKind::idle),
              [](auto& i) {
                  // The row above sets afterVision alone and expects no line; the waiting line
                  // needs looking as well.
                  i.afterVision = true;
                  i.looking = true;
              }),
         Line::waiting, "Photo analysis is looking at photos. Ilvo reads them when that finishes."},
        {"waiting while running: progress",
         with(in(RunKind::running),
              [](auto& i) {
                  // The same two flags as in the waiting row, but a running kind takes precedence
                  // and shows progress.
                  i.afterVision = true;
                  i.looking = true;
                  i.processed = 12;
                  i.total = 40;
              }),
         Line::progress, "Ilvo is double-checking 12 of 40…"},
        {"run of nothing", in(RunKind::running), Line::progress, "Ilvo is double-checking 0 of 0…"},
        {"more done than expected",
         with(in(RunKind::running),
              [](auto& i) {
                  // With 45 processed of 40 expected, the shown total rises to 45, so the text
                  // never reads "45 of 40".
                  i.processed = 45;
                  i.total = 40;
              }),
         Line::progress, "Ilvo is double-checking 45 of 45…"},
        {"photos, grouped digits",
         with(in(RunKind::running),
              [](auto& i) {
                  i.imagesOnly = true;
                  i.processed = 1234;
                  i.total = 5000;
              }),
         Line::progress, "Ilvo is reading photos · 1,234 of 5,000…"},
        {"failed, not installed", in(RunKind::failed, false), Line::failed,
         "Ilvo stopped: database is locked"},
        {"done, not installed, hidden", with(in(RunKind::done, false), [](auto& i) { i.dismissed = true; }),
         Line::none, ""},
        {"not installed", in(RunKind::notInstalled, false), Line::hint,
         "Want a second opinion? Set up Ilvo once. It downloads onto this computer, then reads each "
         "suggestion on "
         "its own "
         "after every scan."},
        {"idle, not installed", in(RunKind::idle, false), Line::hint, nullptr},
        {"not installed, hidden", with(in(RunKind::notInstalled, false), [](auto& i) { i.dismissed = true; }),
         Line::none, ""},
        {"installing", in(RunKind::installing, false), Line::installing, "Setting up Ilvo…"},
        {"loading", in(RunKind::loading), Line::loading, "Ilvo is getting ready…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IlvoStatusModel::Content got = IlvoStatusModel::content(c.inputs);
        EXPECT_EQ(got.line, c.line);
        if (c.text) {
            EXPECT_EQ(got.text, QString::fromUtf8(c.text));
        }
        EXPECT_EQ(got.secondText, QString::fromUtf8(c.second));
    }

    // The buttons and the bar.
    auto summary = IlvoStatusModel::content(cases[1].inputs);
    EXPECT_TRUE(summary.showReadPhotos);
    EXPECT_TRUE(summary.readPhotosEnabled);
    EXPECT_FALSE(summary.showAsk);
    EXPECT_TRUE(IlvoStatusModel::content(cases[2].inputs).showAsk);
    // Same photos waiting, but with the analyser already looking the button can't be pressed.
    auto looking = cases[1].inputs;
    looking.looking = true;
    EXPECT_FALSE(IlvoStatusModel::content(looking).readPhotosEnabled);
    // A run of 0 of 0 still gets a bar total of 1, so the bar's range is never empty.
    EXPECT_EQ(IlvoStatusModel::content(cases[6].inputs).barTotal, 1.0);
    const auto over = IlvoStatusModel::content(cases[7].inputs);
    EXPECT_EQ(over.barValue, over.barTotal);
    // Both are failed states; the installed flag decides the title, and row 9 has it false.
    EXPECT_EQ(IlvoStatusModel::content(cases[9].inputs).retryTitle, QStringLiteral("Try Setup Again"));
    EXPECT_EQ(IlvoStatusModel::content(in(RunKind::failed)).retryTitle, QStringLiteral("Try Again"));
    EXPECT_EQ(IlvoStatusModel::content(in(RunKind::failed)).tooltip, QStringLiteral("database is locked"));
    for (const auto& [n, text] : std::initializer_list<std::pair<int, const char*>>{
             {1, "1 memory set aside"}, {3, "3 memories set aside"}, {0, ""}}) {
        auto running = cases[5].inputs;
        running.memories = n;
        EXPECT_EQ(IlvoStatusModel::content(running).memoriesText, QString::fromUtf8(text));
    }
    QLocale::setDefault(QLocale::system());
}

// A reply for a key that was replaced meanwhile never lands; a failed one changes nothing.
TEST(KeyedQuery, DropsStaleAndFailedReplies) {
    // The owner and the counters are declared before the query, so they outlive it; its callbacks
    // hold references to the counters.
    QObject owner;
    QList<int> applied;
    int fetches = 0;
    int answered = 0;
    KeyedQuery<int> query(
        &owner,
        [&]() -> QCoro::Task<int> {
            // The number is taken before the coroutine suspends, so each reply keeps its own even
            // when a later fetch has started.
            const int n = ++fetches;
            // The first reply is slow, so it arrives after the second.
            co_await QCoro::sleepFor(std::chrono::milliseconds(n == 1 ? 80 : 5));
            // Counted before the throw, so the wait for the third reply also ends when that fetch
            // fails.
            ++answered;
            if (n == 3) throw std::runtime_error("failed");
            co_return n;
        },
        [&](int v) { applied << v; });
    query.setKey(QStringLiteral("0|0|false|0"));
    query.setKey(QStringLiteral("0|0|false|0"));  // same key: no fetch
    query.setKey(QStringLiteral("1|0|false|0"));
    // Waits for both replies: after the second alone the list would be {2} even if stale replies
    // were let through. The wait also runs the event loop that the sleeps depend on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, 5000)) << "both replies came";
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(applied, QList<int>{2});
    // Starts the third fetch, which throws; the value applied earlier has to stay the only one.
    query.setKey(QStringLiteral("2|0|false|0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 3; }, 5000)) << "the failed reply came";
    EXPECT_EQ(applied, QList<int>{2});
}

}  // namespace
