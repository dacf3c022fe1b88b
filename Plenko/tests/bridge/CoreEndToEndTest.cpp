// The bridge over the real core, end to end: open a temporary index, scan a temporary tree,
// poll the progress, and decode the browse, overview, pile and file replies into records.
// Every step must be answered by the core: a scan that does not start or an operation the core
// refuses fails the test. Nothing here stands in for a core answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "Candidate.h"
#include "Core.h"
#include "FileItem.h"
#include "Overview.h"
#include "Pile.h"
#include "ScanProgress.h"
#include "TestMain.h"

using json = nlohmann::json;

namespace {

template <class T>
T ask(json request) {
    return TestEnv::waitFor(Core::shared().query<T>(std::move(request)));
}

std::string refusalOf(const std::function<void()>& f) {
    try {
        f();
        return "";
    } catch (const CoreError& e) {
        return e.message().toStdString();
    }
}

// Runs `statement`, which asks the core; a refusal fails the test with the core's message.
#define ANSWERED(statement) ASSERT_EQ(refusalOf([&] { statement; }), "")

// The desktop's recently-used list, saying that the files were last used on 1 January 2021.
void writeRecentlyUsed(const QStringList& paths) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(dir);
    QByteArray xbel =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
        "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
        "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const QString& p : paths) {
        xbel += "<bookmark href=\"" + QUrl::fromLocalFile(p).toEncoded() +
                "\" added=\"2021-01-01T00:00:00Z\" modified=\"2021-01-01T00:00:00Z\" "
                "visited=\"2021-01-01T00:00:00Z\"><info><metadata owner=\"http://freedesktop.org\">"
                "<bookmark:applications><bookmark:application name=\"viewer\" exec=\"viewer %u\" "
                "modified=\"2021-01-01T00:00:00Z\" count=\"1\"/></bookmark:applications></metadata></info>"
                "</bookmark>\n";
    }
    xbel += "</xbel>\n";
    QFile f(dir + QStringLiteral("/recently-used.xbel"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xbel);
}

TEST(CoreWithoutIndex, RequestsFailButProgressAnswers) {
    EXPECT_EQ(refusalOf([] { ask<QList<FolderItem>>({{"op", "roots"}}); }), "database not open");
    EXPECT_EQ(refusalOf([] { ask<AnyDecodable>({{"limit", 1}}); }), "database not open");
    const auto progress = Core::shared().progressSync();
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->state, QStringLiteral("idle"));
    EXPECT_FALSE(progress->running());
    ScanOptions options;
    options.roots = {TestEnv::freshDir(QStringLiteral("tree"))};
    EXPECT_FALSE(Core::shared().startScan(options));
    EXPECT_FALSE(Core::shared().isOpened());
}

class CoreEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        m_tree = TestEnv::freshDir(QStringLiteral("tree"));
        TestEnv::writeFile(m_tree + QStringLiteral("/docs/report.pdf"), TestEnv::randomBytes(5000, 1));
        TestEnv::writeFile(m_tree + QStringLiteral("/docs/notes.txt"), TestEnv::randomBytes(1200, 2));
        TestEnv::writeFile(m_tree + QStringLiteral("/docs/old taxes.pdf"), TestEnv::randomBytes(1300000, 3));
        TestEnv::writeFile(m_tree + QStringLiteral("/photos/a.jpg"), TestEnv::randomBytes(8192, 4));
        TestEnv::writeFile(m_tree + QStringLiteral("/photos/copy of a.jpg"), TestEnv::randomBytes(8192, 4));
        TestEnv::writeFile(m_tree + QStringLiteral("/logs/app.log"), TestEnv::randomBytes(1400000, 5));
        TestEnv::writeFile(m_tree + QStringLiteral("/big.iso"), TestEnv::randomBytes(20000, 6));
        // Two large files nobody has used for years: material for the clean-up piles.
        writeRecentlyUsed(
            {m_tree + QStringLiteral("/docs/old taxes.pdf"), m_tree + QStringLiteral("/logs/app.log")});
        m_index = TestEnv::freshDir(QStringLiteral("index")) + QStringLiteral("/index.sqlite");
        ASSERT_EQ(refusalOf([&] { Core::shared().open(m_index); }), "");
    }

    // Starts a scan of the tree; false when the core did not start one.
    bool startScan() {
        ScanOptions options;
        options.roots = {m_tree};
        options.dupMinSize = 1024;
        return Core::shared().startScan(options);
    }

    // Polls the progress as the scan loop does until the scan has ended.
    ScanProgress waitForEnd() {
        QElapsedTimer guard;
        guard.start();
        std::optional<ScanProgress> p;
        for (;;) {
            p = Core::shared().progressSync();
            if (p && !p->running()) return *p;
            if (guard.elapsed() > 120000) {
                ADD_FAILURE() << "scan did not end";
                return p.value_or(ScanProgress{});
            }
            QThread::msleep(20);
        }
    }

    static constexpr qint64 FILES = 7;
    QString m_tree;
    QString m_index;
};

#define SCAN()                                                                     \
    do {                                                                           \
        ASSERT_TRUE(startScan()) << "cv_scan_start did not start a scan";          \
        const ScanProgress end = waitForEnd();                                     \
        ASSERT_EQ(end.state, QStringLiteral("done")) << end.message.toStdString(); \
        EXPECT_EQ(end.files, FILES);                                               \
        EXPECT_TRUE(end.message.isEmpty());                                        \
    } while (0)

TEST_F(CoreEndToEnd, FailedOpenKeepsTheOpenIndex) {
    const QString missing = TestEnv::root() + QStringLiteral("/nowhere/at/all/index.sqlite");
    EXPECT_EQ(
        refusalOf([&] { Core::shared().open(missing); }),
        "Could not open the index database at " + missing.toStdString() + ": unable to open database file.");
    EXPECT_TRUE(Core::shared().isOpened());
    EXPECT_TRUE(ask<QList<FolderItem>>({{"op", "roots"}}).isEmpty());
    EXPECT_EQ(refusalOf([] { ask<AnyDecodable>({{"limit", 1}}); }), "unknown op: ");
    EXPECT_EQ(refusalOf([] { ask<AnyDecodable>({{"op", "folder"}}); }), "path required");
}

// An index that another program held to itself stopped the start with "Could not open the
// index database (-2) at …", which said neither why nor what to do. The start now waits a few
// seconds for the other program, then names it, with its process, and says what to do; the index
// in service stays, and the next start after the other program let go opens the index.
TEST_F(CoreEndToEnd, AnIndexAnotherProgramHoldsIsRefusedNamingItAndWhatToDo) {
    const QString held = TestEnv::freshDir(QStringLiteral("held")) + QStringLiteral("/index.sqlite");
    ANSWERED(Core::shared().open(held));
    ANSWERED(Core::shared().open(m_index));  // none of the held index's files stay open here
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), held});
    ASSERT_TRUE(shell.waitForStarted()) << "sqlite3 did not start";
    shell.write(
        "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM files; SELECT 'held';\n");
    QByteArray out;
    QElapsedTimer guard;
    guard.start();
    while (!out.contains("held\n") && guard.elapsed() < 30000)
        if (shell.waitForReadyRead(1000)) out += shell.readAllStandardOutput();
    ASSERT_TRUE(out.contains("held\n")) << "sqlite3 did not take the index: " << out.toStdString()
                                        << shell.readAllStandardError().toStdString();

    const std::string said = refusalOf([&] { Core::shared().open(held); });
    const std::string who = "Could not open the index database at " + held.toStdString() +
                            ": another program (sqlite3, process " + std::to_string(shell.processId()) +
                            ") held the index for more than ";
    EXPECT_TRUE(said.starts_with(who)) << said;
    EXPECT_TRUE(said.ends_with(" seconds; quit it or let it finish, then try again.")) << said;
    EXPECT_EQ(Core::shared().indexPath(), m_index);
    EXPECT_TRUE(ask<QList<FolderItem>>({{"op", "roots"}}).isEmpty());

    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(30000));
    ANSWERED(Core::shared().open(held));
    EXPECT_EQ(Core::shared().indexPath(), held);
}

TEST_F(CoreEndToEnd, FreshIndexBeforeAnyScan) {
    const auto progress = Core::shared().progressSync();
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->state, QStringLiteral("idle"));
    EXPECT_TRUE(ask<QList<FolderItem>>({{"op", "roots"}}).isEmpty());
    const auto listing = ask<FolderListing>({{"op", "folder"}, {"path", m_tree}, {"limit", 50}});
    EXPECT_FALSE(listing.folder.has_value());
    EXPECT_TRUE(listing.folders.isEmpty());
    EXPECT_TRUE(listing.files.isEmpty());
    EXPECT_TRUE(ask<QList<ScanInfo>>({{"op", "scans"}}).isEmpty());
}

TEST_F(CoreEndToEnd, ScanFillsRootsFoldersAndHistory) {
    SCAN();

    const auto roots = ask<QList<FolderItem>>({{"op", "roots"}});
    ASSERT_EQ(roots.size(), 1);
    EXPECT_EQ(roots[0].path, m_tree);
    EXPECT_EQ(roots[0].fileCount, FILES);
    EXPECT_GE(roots[0].size, 1400000 + 1300000 + 20000 + 2 * 8192 + 5000 + 1200);

    const auto listing = ask<FolderListing>({{"op", "folder"}, {"path", m_tree}, {"limit", 50}});
    ASSERT_TRUE(listing.folder.has_value());
    EXPECT_EQ(*listing.folder, roots[0]);
    ASSERT_EQ(listing.folders.size(), 3);
    EXPECT_EQ(listing.folders[0].path, m_tree + QStringLiteral("/logs"));  // largest first
    EXPECT_EQ(listing.folders[0].fileCount, 1);
    ASSERT_EQ(listing.files.size(), 1);
    EXPECT_EQ(listing.files[0].name, QStringLiteral("big.iso"));
    EXPECT_EQ(listing.files[0].logical, 20000);
    EXPECT_FALSE(listing.files[0].isPackage);

    const auto scans = ask<QList<ScanInfo>>({{"op", "scans"}});
    ASSERT_FALSE(scans.isEmpty());
    EXPECT_EQ(scans[0].root, m_tree);
    EXPECT_EQ(scans[0].state, QStringLiteral("done"));
    EXPECT_EQ(scans[0].fileCount, FILES);
}

TEST_F(CoreEndToEnd, OverviewAfterScan) {
    SCAN();
    Overview o;
    ANSWERED(o = ask<Overview>({{"op", "overview"}}));
    EXPECT_EQ(o.files, FILES);
    EXPECT_GT(o.bytes, 0);
    ASSERT_EQ(o.roots.size(), 1);
    EXPECT_EQ(o.roots[0].path, m_tree);
    ASSERT_EQ(o.topFiles.size(), FILES);
    EXPECT_EQ(o.topFiles[0].name, QStringLiteral("app.log"));
    EXPECT_EQ(o.topFolders.size(), 3);
    ASSERT_TRUE(o.lastScan.has_value());
    EXPECT_EQ(o.lastScan->state, QStringLiteral("done"));
    EXPECT_TRUE(o.grew.isEmpty());  // one scan only
}

TEST_F(CoreEndToEnd, PilesAfterScan) {
    SCAN();
    QList<Pile> piles;
    ANSWERED(piles = ask<QList<Pile>>({{"op", "piles"}}));
    QStringList sampled;
    for (const Pile& p : piles) {
        EXPECT_TRUE(p.verdict == QStringLiteral("trash") || p.verdict == QStringLiteral("review"))
            << p.id().toStdString();
        EXPECT_NE(p.pile, QStringLiteral("copies"));
        EXPECT_LE(p.sample.size(), 4);
        EXPECT_GE(p.count, p.sample.size());
        EXPECT_GT(p.bytes, 0);
        sampled += p.sample;
    }
    // The log unused since 2021 is proposed for clean-up, and so lands in a pile.
    EXPECT_TRUE(sampled.contains(m_tree + QStringLiteral("/logs/app.log")))
        << sampled.join(QLatin1Char(' ')).toStdString();
}

TEST_F(CoreEndToEnd, FilesAfterScan) {
    SCAN();
    FilesPage all, page;
    ANSWERED(all = ask<FilesPage>({{"op", "files"}, {"limit", 100}}));
    EXPECT_EQ(all.total, FILES);
    ASSERT_EQ(all.rows.size(), FILES);
    QSet<qint64> ids;
    for (const FileItem& f : all.rows) {
        EXPECT_TRUE(f.path.startsWith(m_tree + QLatin1Char('/'))) << f.path.toStdString();
        EXPECT_GT(f.logical, 0);
        ids.insert(f.id);
    }
    EXPECT_EQ(ids.size(), FILES);

    page = ask<FilesPage>({{"op", "files"}, {"limit", 2}, {"offset", 2}});
    EXPECT_EQ(page.total, FILES);
    EXPECT_EQ(page.rows.size(), 2);
}

}  // namespace

// An index that can only be read was told only when a scan or a Trash record failed on it.
// The core's report now says why from the open on, and the bridge gives the alert for it. A
// file with a second name by a hard link is not even read (what is written under the other
// name may be only in that name's log): the alert says so, and a read answers why too.
TEST_F(CoreEndToEnd, AnIndexWithASecondNameIsSaidToBeUnreadAndWhy) {
    EXPECT_FALSE(Core::shared().readOnlyNotice().has_value());
    const QString second = QFileInfo(m_index).path() + QStringLiteral("/second.sqlite");
    ASSERT_TRUE(QFile::link(m_index, second + QStringLiteral(".symlink")));  // a link is no second name
    ASSERT_EQ(refusalOf([&] { Core::shared().open(second + QStringLiteral(".symlink")); }), "");
    EXPECT_FALSE(Core::shared().readOnlyNotice().has_value());
    ASSERT_EQ(::link(QFile::encodeName(m_index).constData(), QFile::encodeName(second).constData()), 0)
        << std::strerror(errno);

    ASSERT_EQ(refusalOf([&] { Core::shared().open(m_index); }), "");
    const QString real = QFileInfo(m_index).canonicalFilePath();
    const std::string why =
        "The index database cannot be read: " + real.toStdString() +
        " has 2 names (hard links); its other name is " +
        QFileInfo(second).canonicalFilePath().toStdString() +
        ". The file is one, but SQLite keeps a write-ahead log and shared memory beside each name, so what "
        "is "
        "written under one name is not seen under another. Give the file one name again: copy it to a new "
        "name "
        "and move the copy over it, or remove the other name. Plenko shows nothing of the index until then.";
    EXPECT_EQ(Core::shared().readOnlyNotice().value_or(QString()).toStdString(), why);
    // A read and a write answer the same, in the same words.
    EXPECT_EQ(refusalOf([] { ask<QList<FolderItem>>({{"op", "roots"}}); }), why);
    EXPECT_EQ(refusalOf([] {
                  ask<AnyDecodable>({{"op", "trash_record"},
                                     {"batch", "b1"},
                                     {"items", {{{"original", "/d/x"}, {"trashed", "/T/x"}, {"size", 7}}}}});
              }),
              why);

    // Another index, which may be written, says nothing of it.
    const QString other = TestEnv::freshDir(QStringLiteral("other")) + QStringLiteral("/index.sqlite");
    ASSERT_EQ(refusalOf([&] { Core::shared().open(other); }), "");
    EXPECT_FALSE(Core::shared().readOnlyNotice().has_value());
}
