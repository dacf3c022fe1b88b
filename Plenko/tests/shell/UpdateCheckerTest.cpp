// The update check: version comparison, the feed's decoding (the download link must be https),
// and whole checks against a feed served on the loopback address: newer, equal, 404, bad JSON,
// a non-https download link, an oversized body, a build without a feed, production's refusal
// of plain http, and the daily rule.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include "CoreError.h"
#include "Defaults.h"
#include "ShellFakes.h"
#include "TestMain.h"
#include "UpdateChecker.h"

namespace {

// Exercises UpdateChecker at three levels: its static helpers on plain strings and byte arrays,
// full checks through a fixture, and its name and version getters on a bare instance. In the
// fixture a test sets the reply on the local server, builds a checker, waits for a check to end,
// then reads the recorded alerts, the opened links, the request count and the stored time of the
// last check. Those records and the settable clock live in the fixture and are shared by the
// checkers a test builds, so a test that checks twice either clears them or allows for what is
// already there.
TEST(UpdateCheckerVersions, IsNewer) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // The cases fit this reading: the text is cut at "-" or "+" and its first non-empty piece is
    // split at dots, with empty parts dropped and missing parts counted as 0. So "1..2" reads as
    // 1.2 and beats 1.1, "1.2" equals "1.2.0", "-1" reads as 1, and "1.-1" stops at "1.". A part
    // that is no usable number counts as 0: "1.2a" reads as 1.0, which beats 0.9 but not 1.1, and
    // the twenty-digit number does not beat 1.
    const Case cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"v2.0", "1.9.9", true},
        {"V 2.0 ", "1.9.9", true},
        {"1.2.0-beta", "1.2", false},
        {"1.2.1+7", "1.2", true},
        {"1.2a", "1.1", false},
        {"1.2a", "0.9", true},
        {"", "", false},
        {"-", "0", false},
        {"2", "1.99.99", true},
        {"1.0.1", "1", true},
        {"1..2", "1.1", true},
        {"1.2\t", "1.1", false},
        {"99999999999999999999", "1", false},
        {"-1", "0", true},
        {"+2", "1", true},
        {"1.-1", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::isNewer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.newer)
            << c.a << " vs " << c.b;
}

TEST(UpdateCheckerFeed, Decoding) {
    // The unknown key "extra" must not fail the decoding, so a feed can gain fields without
    // breaking builds already installed.
    const auto feed = UpdateChecker::decodeFeed(
        R"({"version":"2.1","url":"https://downloads.example/plenko-2.1.tar.gz","notes":"Faster.","extra":1})");
    EXPECT_EQ(feed.version, QStringLiteral("2.1"));
    EXPECT_EQ(feed.url, QUrl(QStringLiteral("https://downloads.example/plenko-2.1.tar.gz")));
    EXPECT_EQ(feed.notes, QStringLiteral("Faster."));
    // A null for the notes counts as no notes, while a number there makes the whole feed invalid,
    // as the list below shows.
    EXPECT_FALSE(
        UpdateChecker::decodeFeed(R"({"version":"2","url":"https://d.example/x","notes":null})").notes);

    const char* invalid[] = {
        "",                                               // nothing
        "[1,2]",                                          // not an object
        R"({"version":"2"})",                             // no url
        R"({"url":"https://d.example/x"})",               // no version
        R"({"version":2,"url":"https://d.example/x"})",   // version not a text
        R"({"version":"2","url":"http://d.example/x"})",  // not https
        R"({"version":"2","url":"file:///etc/passwd"})",
        R"x({"version":"2","url":"javascript:alert(1)"})x",
        R"({"version":"2","url":"https://"})",                       // no host
        R"({"version":"2","url":"https://d.example/x","notes":5})",  // notes not a text
        "{\"version\":\"2\",",                                       // cut off
    };
    // Each body has to throw CoreError itself; the body is printed on failure because the loop
    // gives no other hint which entry slipped through.
    for (const char* body : invalid)
        EXPECT_THROW(UpdateChecker::decodeFeed(QByteArray(body)), CoreError) << body;
}

// Owns what the checkers point to. A checker gets raw pointers to the settings, the network
// manager and the alerts, and callbacks that hold the fixture, so it must not outlive the test
// body that made it.
class UpdateCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts with its own settings file, so "updateCheckedAt" is missing until a
        // check stores it; the tests that expect no stored time rely on this.
        defaults = std::make_unique<Defaults>(
            TestEnv::freshDir(QStringLiteral("updates")) + QStringLiteral("/s.json"),
            QStringList{QStringLiteral("test")});
    }

    // The default cap is 262144 bytes. The test server speaks plain http, so checks against it
    // need the loopback exception, which is on unless a test turns it off.
    std::unique_ptr<UpdateChecker> checker(const QUrl& feed, bool loopback = true, qint64 cap = 256 * 1024) {
        UpdateChecker::Config config;
        config.feed = feed;
        config.allowLoopbackHttp = loopback;
        config.maxBodyBytes = cap;
        UpdateChecker::Deps deps;
        deps.defaults = defaults.get();
        deps.network = &network;
        deps.alerts = &alerts;
        deps.bundle = {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.0")},
                       {QStringLiteral("CFBundleName"), QStringLiteral("Plenko")}};
        // Links are recorded here instead of being handed to a browser.
        deps.openUrl = [this](const QUrl& url) { opened.append(url); };
        // Reads the field at each call, so a test can move the clock after the checker was built.
        deps.now = [this] { return now; };
        return std::make_unique<UpdateChecker>(config, deps);
    }

    std::optional<double> checkedAt() const {
        const QVariant v = defaults->object(QStringLiteral("updateCheckedAt"));
        if (!v.isValid()) return std::nullopt;
        return v.toDouble();
    }

    std::unique_ptr<Defaults> defaults;
    QNetworkAccessManager network;
    shellfake::RecordingAlerts alerts;
    shellfake::FeedServer server;
    QList<QUrl> opened;
    // In seconds, as the daily rule's steps of 86399 and 2 show. The value is fixed, so a stored
    // time can be compared exactly.
    double now = 1.8e9;
};

TEST_F(UpdateCheck, NewerVersionIsOfferedAndDownloadOpensItsLink) {
    server.body =
        R"({"version":"1.3","url":"https://downloads.example/plenko-1.3.tar.gz","notes":"Faster scans."})";
    auto c = checker(server.url());
    TestEnv::waitFor(c->check(false));  // offered even when nobody asked
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Plenko 1.3 is available"));
    EXPECT_EQ(
        alerts.shown[0].informative,
        QStringLiteral("You have 1.2.0.\n\nFaster scans.\n\nDownload it, quit Plenko and install the new "
                       "version. Your settings, history and permissions stay."));
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList{QStringLiteral("Download"), QStringLiteral("Later")}));
    // The alert's answer was left at its default here, and the link opens, so that default stands
    // for "Download".
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://downloads.example/plenko-1.3.tar.gz"))});
    EXPECT_EQ(checkedAt(), now);
    EXPECT_TRUE(server.lastRequest.startsWith("GET /update.json HTTP/1.1"));
    EXPECT_TRUE(server.lastRequest.toLower().contains("accept: application/json"));

    // "Later" opens nothing; empty notes still add their two line breaks.
    alerts.shown.clear();
    opened.clear();
    // The answer is an index into the alert's buttons: 0 is "Download", 1 is "Later".
    alerts.answer = 1;
    server.body = R"({"version":"2","url":"https://downloads.example/p","notes":""})";
    TestEnv::waitFor(c->check(true));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown[0].informative.startsWith(QStringLiteral("You have 1.2.0.\n\n\n\nDownload it")));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheck, EqualVersionIsUpToDateWhenAsked) {
    // "1.2" against the bundle's "1.2.0" also covers versions that are equal but written
    // differently.
    server.body = R"({"version":"1.2","url":"https://downloads.example/p"})";
    auto c = checker(server.url());
    TestEnv::waitFor(c->check(false));
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(checkedAt(), now);

    // Moves the clock so that the second check's stored time differs from the first one's;
    // otherwise the last comparison of times would pass even if nothing had been stored again.
    now += 10;
    TestEnv::waitFor(c->check(true));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0], (Alert{QStringLiteral("Plenko is up to date"),
                                      QStringLiteral("You have the latest version, 1.2.0."),
                                      {}}));
    EXPECT_EQ(checkedAt(), now);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheck, FailuresStoreNothingAndSpeakOnlyWhenAsked) {
    struct Case {
        int status;
        QByteArray body;
        QString informative;  // empty: any text
    };
    // Where a body names a version it is 9, newer than 1.2.0, so a feed that wrongly passed would
    // raise an offer. The last body has 300 * 1024 + 2 = 307202 bytes, over the cap of 262144, and
    // its text shows that the size was the reason and not the missing fields.
    const Case cases[] = {
        {404, "{}", QStringLiteral("the update feed answered 404")},
        {200, "not json", QStringLiteral("The update feed is not a valid JSON document.")},
        {200, R"({"version":"9","url":"http://downloads.example/p"})",
         QStringLiteral("The update feed's download address is not an https address.")},
        {200, R"({"version":"9"})", QStringLiteral("The update feed has no download address.")},
        {200, QByteArray(300 * 1024, ' ') + "{}", QStringLiteral("the update feed is too large")},
    };
    auto c = checker(server.url());
    for (const Case& k : cases) {
        server.status = k.status;
        server.body = k.body;
        alerts.shown.clear();
        // The unasked check runs first, while the alerts are empty, so the single alert counted
        // afterwards can only come from the asked one.
        TestEnv::waitFor(c->check(false));
        EXPECT_TRUE(alerts.shown.isEmpty()) << k.status;
        TestEnv::waitFor(c->check(true));
        ASSERT_EQ(alerts.shown.size(), 1) << k.status;
        EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Couldn't check for updates"));
        EXPECT_EQ(alerts.shown[0].informative, k.informative);
        EXPECT_FALSE(checkedAt().has_value());
        EXPECT_TRUE(opened.isEmpty());
    }
}

TEST_F(UpdateCheck, NothingAnswersOnThePort) {
    QUrl dead = server.url();
    // Only the port changes, so the address still passes the loopback rule and the failure comes
    // from the connection.
    dead.setPort(1);  // nothing listens there
    auto c = checker(dead);
    TestEnv::waitFor(c->check(true));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Couldn't check for updates"));
    // The wording is left open, since only the fact that some reason is given matters here.
    EXPECT_FALSE(alerts.shown[0].informative.isEmpty());
    EXPECT_FALSE(checkedAt().has_value());
}

TEST_F(UpdateCheck, ProductionTakesOnlyHttps) {
    server.body = R"({"version":"9","url":"https://downloads.example/p"})";
    auto c = checker(server.url(), /*loopback=*/false);
    TestEnv::waitFor(c->check(true));
    // The server is up and would offer version 9, so a count of 0 shows that the address was
    // refused before any request, not that a request failed.
    EXPECT_EQ(server.requests, 0);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Couldn't check for updates"));
    EXPECT_FALSE(checkedAt().has_value());

    // Even with loopback allowed, plain http elsewhere is refused before anything is sent.
    alerts.shown.clear();
    // The exact text below matters: a name under .example does not resolve, so a failed lookup
    // would also raise an alert, but with another reason.
    auto elsewhere = checker(QUrl(QStringLiteral("http://updates.example/update.json")));
    TestEnv::waitFor(elsewhere->check(true));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].informative,
              QStringLiteral("the update feed's address is not an https address"));
}

TEST_F(UpdateCheck, BuildWithoutFeed) {
    auto c = checker(QUrl());
    TestEnv::waitFor(c->check(false));
    EXPECT_TRUE(alerts.shown.isEmpty());
    TestEnv::waitFor(c->check(true));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0], (Alert{QStringLiteral("Updates aren't set up in this build"),
                                      QStringLiteral("Visit the Plenko website for the latest version."),
                                      {}}));
    EXPECT_FALSE(checkedAt().has_value());
    // The server's address was never given to this checker; the count confirms that no other
    // address is used in its place.
    EXPECT_EQ(server.requests, 0);
}

TEST_F(UpdateCheck, DailyRule) {
    server.body = R"({"version":"1.2","url":"https://downloads.example/p"})";
    auto c = checker(server.url());
    TestEnv::waitFor(c->checkIfDue());  // never checked: due
    EXPECT_EQ(server.requests, 1);
    // One second short of a day (86400) since the stored check. The 2 added next make it 86401,
    // which is due.
    now += 86399;
    TestEnv::waitFor(c->checkIfDue());  // less than a day
    EXPECT_EQ(server.requests, 1);
    now += 2;
    TestEnv::waitFor(c->checkIfDue());
    EXPECT_EQ(server.requests, 2);

    // A stored time in the future gives a negative age, which must not count as due.
    defaults->set(QStringLiteral("updateCheckedAt"), now + 5000);  // the clock was set back
    TestEnv::waitFor(c->checkIfDue());
    EXPECT_EQ(server.requests, 2);

    defaults->set(QStringLiteral("updateCheckedAt"), 0);
    // This settings file has no stored time, so by age alone a check would be due; the "-selfTest"
    // argument is what has to hold it back.
    auto selfTest = std::make_unique<Defaults>(
        TestEnv::freshDir(QStringLiteral("st")) + QStringLiteral("/s.json"),
        QStringList{QStringLiteral("test"), QStringLiteral("-selfTest"), QStringLiteral("/tmp/report.json")});
    UpdateChecker::Config config;
    config.feed = server.url();
    config.allowLoopbackHttp = true;
    // No bundle is given, so the current version falls back to "0" and the feed's 1.2 would be
    // offered. A check that ran by mistake would therefore show up in the alerts as well as in the
    // request count.
    UpdateChecker::Deps deps;
    deps.defaults = selfTest.get();
    deps.network = &network;
    deps.alerts = &alerts;
    deps.openUrl = [](const QUrl&) {};
    deps.now = [this] { return now; };
    UpdateChecker duringSelfTest(config, deps);
    TestEnv::waitFor(duringSelfTest.checkIfDue());
    EXPECT_EQ(server.requests, 2);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST(UpdateCheckerBundle, NameAndVersionFallBack) {
    UpdateChecker::Deps deps;
    // Neither settings, network nor alerts are set, so building a checker and asking its name and
    // version must work without them.
    UpdateChecker bare({}, deps);
    EXPECT_EQ(bare.currentVersion(), QStringLiteral("0"));
    EXPECT_EQ(bare.name(), QStringLiteral("Plenko"));
    // The version is a number here, not a text, and must be treated like a missing one instead of
    // being turned into "3".
    deps.bundle = {{QStringLiteral("CFBundleShortVersionString"), 3},
                   {QStringLiteral("CFBundleName"), QStringLiteral("Plenko Beta")}};
    UpdateChecker named({}, deps);
    EXPECT_EQ(named.currentVersion(), QStringLiteral("0"));  // not a text
    EXPECT_EQ(named.name(), QStringLiteral("Plenko Beta"));
    // Both names are now present, and the display name must win over CFBundleName.
    deps.bundle.insert(QStringLiteral("CFBundleDisplayName"), QStringLiteral("Plenko Display"));
    UpdateChecker display({}, deps);
    EXPECT_EQ(display.name(), QStringLiteral("Plenko Display"));
}

}  // namespace
