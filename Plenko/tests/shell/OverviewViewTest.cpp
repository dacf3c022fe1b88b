// The home page in the main window over the real core: a home with Documents, Downloads and
// a cache, scanned twice with a folder grown in between and one file trashed; the sections,
// clicks into Browse, and the empty index. Saves pictures at the window's default and small
// sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QTest>

#include "AppState.h"
#include "AppWindows.h"
#include "Fmt.h"
#include "Maintenance.h"
#include "OverviewPage.h"
#include "TrashActions.h"

namespace {

using namespace QuickProbe;
using TestEnv::randomBytes;
using TestEnv::writeFile;

class OverviewViewTest : public appwindows::AppWindowTest {
  protected:
    // Scans the home folder and waits for the page to show its sections again.
    void scanHome() {
        app->state().setToast(std::nullopt);
        app->state().scanRun()->start(QStringList{QDir::homePath()});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return app->state().toastText().startsWith(QStringLiteral("Scan finished")); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(window, "folderRow").isEmpty(); }, 10000));
        ASSERT_TRUE(frameDrawn(window)) << "the rows laid out";
    }

    void saveBoth(const QString& name) {
        save(window, QStringLiteral("OverviewViewTest-%1.png").arg(name));
        const QSize normal = window->size();
        ASSERT_TRUE(resizeTo(window, window->minimumSize()));
        save(window, QStringLiteral("OverviewViewTest-%1-small.png").arg(name));
        ASSERT_TRUE(resizeTo(window, normal));
    }
};

TEST_F(OverviewViewTest, SectionsAfterTwoScans) {
    const QString home = QDir::homePath();
    for (int i = 0; i < 6; ++i)
        writeFile(home + QStringLiteral("/Documents/report-%1.pdf").arg(i),
                  randomBytes(2000000 + 40000 * i, i));
    for (int i = 0; i < 4; ++i)
        writeFile(home + QStringLiteral("/Downloads/setup-%1.iso").arg(i),
                  randomBytes(900000 + 50000 * i, 10 + i));
    writeFile(home + QStringLiteral("/.cache/thumbnails/big.bin"), randomBytes(500000, 20));
    const QString doomed = writeFile(home + QStringLiteral("/Downloads/old.zip"), randomBytes(200000, 30));
    scanHome();

    // The Documents folder grows, a download goes to the Trash.
    writeFile(home + QStringLiteral("/Documents/thesis.pdf"), randomBytes(3000000, 40));
    TestEnv::waitFor(app->state().trashActions()->performTrash(
        TrashRequest({TrashItem{doomed, 200000}}, QStringLiteral("manual"))));
    scanHome();
    // The rows of the page's load after the second scan.
    const auto rowName = [&](const char* rows) {
        QQuickItem* row = visible(window, rows).value(0);
        return row ? row->property("name").toString() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return rowName("folderRow") == QStringLiteral("Documents") &&
                   rowName("fileRow") == QStringLiteral("thesis.pdf");
        },
        10000));

    EXPECT_TRUE(find(window, "answerCard")->isVisible());
    EXPECT_TRUE(find(window, "diskBarSection")->isVisible());
    EXPECT_FALSE(find(window, "homeEmpty")->isVisible());
    QStringList folders;
    for (QQuickItem* row : visible(window, "folderRow")) folders.append(row->property("name").toString());
    EXPECT_EQ(folders.value(0), QStringLiteral("Documents"));
    EXPECT_TRUE(folders.contains(QStringLiteral("Downloads")));
    EXPECT_EQ(visible(window, "fileRow").value(0)->property("name").toString(), QStringLiteral("thesis.pdf"));
    // The page loads again after the scan's revision.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "changedSection")->isVisible(); }, 10000));
    QStringList changed;
    const auto readChanged = [&] {
        changed.clear();
        for (QQuickItem* row : visible(window, "growthRow"))
            changed.append(row->property("modelData").toMap().value(QStringLiteral("shown")).toString());
        return changed.contains(QStringLiteral("~/Documents"));
    };
    ASSERT_TRUE(QTest::qWaitFor(readChanged, 10000)) << changed.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(changed.contains(QStringLiteral("~/Documents")))
        << changed.join(QLatin1Char(',')).toStdString();
    // The download is in the Trash: moved there, not saved, until the Trash is emptied.
    const auto cardSays = [&](const QString& title, const QString& total) {
        return QTest::qWaitFor(
            [&] {
                return find(window, "savingsCard")->isVisible() &&
                       text(find(window, "savingsCardTitle")) == title &&
                       text(find(window, "savingsCardTotal")) == total;
            },
            10000);
    };
    const QString trashedBytes = Fmt::bytes(200000);
    EXPECT_TRUE(cardSays(QStringLiteral("Moved to Trash by Plenko"), trashedBytes))
        << text(find(window, "savingsCardTitle")).toStdString();
    EXPECT_EQ(text(find(window, "savingsTrashNote")),
              QStringLiteral("Space only comes back once the Trash is emptied."));
    saveBoth(QStringLiteral("home"));
    // Every biggest folder says where it is, under its name.
    for (QQuickItem* row : visible(window, "folderRow")) {
        QQuickItem* place = namedBelow({row}, "sizeRowPlace").value(0);
        ASSERT_NE(place, nullptr);
        EXPECT_TRUE(place->isVisible());
        const QString shown = row->property("sub").toString();  // "~/Documents"
        EXPECT_EQ(text(place), shown.left(shown.lastIndexOf(QLatin1Char('/')))) << shown.toStdString();
    }
    const QSize normal = window->size();
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(window, size));
        save(window, QStringLiteral("OverviewViewTest-home-%1.png").arg(size.width()));
    }
    ASSERT_TRUE(resizeTo(window, normal));
    ASSERT_TRUE(QDir(home + QStringLiteral("/.local/share/Trash")).removeRecursively());
    app->state().setRevision(app->state().revision() + 1);
    EXPECT_TRUE(cardSays(QStringLiteral("Saved by Plenko"), trashedBytes));
    EXPECT_FALSE(find(window, "savingsTrashNote")->isVisible());
    saveBoth(QStringLiteral("home-emptied"));

    // A biggest folder opens Browse on it.
    click(window, visible(window, "folderRow").value(0));
    EXPECT_EQ(app->state().page(), Page::browse);
    // The Browse page takes the focus over and opens the folder.
    const auto browsePage = [&] {
        QQuickItem* view = find(window, "browseView");
        return view ? view->property("page").value<QObject*>() : nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return browsePage() != nullptr; }, 10000));
    (void)QTest::qWaitFor(
        [&] { return browsePage()->property("path").toString() == home + QStringLiteral("/Documents"); },
        10000);
    EXPECT_EQ(browsePage()->property("path").toString(), home + QStringLiteral("/Documents"));
    EXPECT_EQ(app->state().focusPath(), std::nullopt);

    // Documents in the disk bar opens All Files filtered.
    app->state().setPage(Page::home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "segment_documents") != nullptr; }, 10000));
    ASSERT_TRUE(settled(window, find(window, "segment_documents"))) << "the disk bar drawn";
    // Each legend swatch shows its segment's colour as drawn; the faint "System and other" read
    // lighter on the window than on the bar, like the free space.
    {
        const QImage shot = window->grabWindow();
        auto drawn = [&](const char* name) {
            QQuickItem* i = find(window, name);
            EXPECT_NE(i, nullptr) << name;
            return i ? shot.pixelColor(i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint())
                     : QColor();
        };
        for (const auto& [segment, swatch] : {std::pair{"segment_system", "swatch_system"},
                                              std::pair{"segment_documents", "swatch_documents"}}) {
            const QColor a = drawn(segment), b = drawn(swatch);
            EXPECT_LE(
                std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()),
                6)
                << segment << " " << a.name().toStdString() << " vs " << b.name().toStdString();
        }
    }
    click(window, find(window, "legend_documents"));
    EXPECT_EQ(app->state().page(), Page::browse);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browsePage() != nullptr; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return browsePage()->property("scope").toString() == QStringLiteral("files") &&
                   browsePage()->property("kinds").toStringList() == QStringList{QStringLiteral("document")};
        },
        10000));
}

// The safe figure used to count an installer at its full size although another hard link to it,
// outside what would go, keeps every byte: Home and the safe clean-up sheet promised space that
// trashing could not free. Both now leave such files out and say so in their help.
TEST_F(OverviewViewTest, TheSafeFigureLeavesOutFilesWithOtherLinks) {
    const QString home = QDir::homePath();
    // Installers left in Downloads, which a seeded rule proposes; one has a link elsewhere.
    const QString alone = writeFile(home + QStringLiteral("/Downloads/left-a.deb"), randomBytes(2000000, 50));
    const QString linked =
        writeFile(home + QStringLiteral("/Downloads/left-b.deb"), randomBytes(2000000, 51));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Software")));
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                     QFile::encodeName(home + QStringLiteral("/Software/kept.deb")).constData()),
              0);
    // Changed two years ago and last read just after.
    const time_t old = ::time(nullptr) - 800 * 86400;
    const timespec times[2] = {{old + 10, 0}, {old, 0}};
    for (const QString& p : {alone, linked})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(alone).constData(), &st), 0);
    const qint64 aloneBytes = qint64(st.st_blocks) * 512;
    scanHome();

    // The page model, by its id in the view that shows the title.
    QQmlContext* view = qmlContext(find(window, "answerTitle"));
    auto* page = view ? qobject_cast<OverviewPage*>(view->objectForName(QStringLiteral("home"))) : nullptr;
    ASSERT_NE(page, nullptr);
    // The proposals of the plan, (count, bytes): the two installers.
    const auto proposed = [&]() -> std::optional<std::pair<qint64, qint64>> {
        if (!page->plan() || page->plan()->piles.isEmpty()) return std::nullopt;
        std::pair<qint64, qint64> sum{0, 0};
        for (const Pile& p : page->plan()->piles) sum = {sum.first + p.count, sum.second + p.bytes};
        return sum;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return proposed().has_value(); }, 10000));
    // Both are proposed; only the one without other links frees anything.
    EXPECT_EQ(proposed(), std::make_pair(qint64(2), aloneBytes));
    EXPECT_EQ(hoverToolTip(window, find(window, "answerTitle")), CleanupPlan::figuresNote());
    window->resize(1440, 900);
    save(window, QStringLiteral("OverviewViewTest-links.png"));
    window->resize(980, 640);
    save(window, QStringLiteral("OverviewViewTest-links-small.png"));
    QTest::mouseMove(window, QPoint(2, 2));

    click(window, find(window, "reviewFreeButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* selected = find(window, "safeSelected");
            return selected && selected->isVisible() && text(selected).endsWith(QStringLiteral(" selected"));
        },
        10000));
    EXPECT_EQ(hoverToolTip(window, find(window, "safeSelected")), CleanupPlan::figuresNote());
    // Each group's figure says the same.
    ASSERT_FALSE(visible(window, "rowBytes").isEmpty());
    EXPECT_EQ(hoverToolTip(window, visible(window, "rowBytes").value(0)), CleanupPlan::figuresNote());
    save(window, QStringLiteral("OverviewViewTest-links-sheet-small.png"));
    window->resize(1440, 900);
    save(window, QStringLiteral("OverviewViewTest-links-sheet.png"));
}

// Home said "Another 2.12 GB is worth a look" where Clean Up said "Worth a look 2.28 GB": the
// leftovers of removed apps were left out of Home's figure. Pictures:
// OverviewViewTest-worth-a-look-1120.png and -1024.png.
TEST_F(OverviewViewTest, WorthALookHoldsTheLeftoversOfRemovedApps) {
    const QString home = QDir::homePath();
    writeFile(home + QStringLiteral("/Downloads/setup.deb"), randomBytes(1500000, 60));
    scanHome();
    QQmlContext* view = qmlContext(find(window, "answerTitle"));
    auto* page = view ? qobject_cast<OverviewPage*>(view->objectForName(QStringLiteral("home"))) : nullptr;
    ASSERT_NE(page, nullptr);
    // The housekeeping groups the scan's end refreshes are in before the leftovers are given.
    Maintenance& maintenance = root->maintenance();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page->plan() && !page->plan()->look().isEmpty() && !maintenance.loading() &&
                   app->state().activity()->running().isEmpty();
        },
        10000));
    Maintenance::Entry gone;
    gone.path = home + QStringLiteral("/.var/app/org.gone.Editor");
    gone.name = QStringLiteral("org.gone.Editor");
    gone.size = 159400000;
    maintenance.setEntries({{Maintenance::Group::leftovers, {gone}}});
    const qint64 older = page->plan()->lookBytes() - gone.size;
    ASSERT_GT(older, 0);
    const QString shown = QStringLiteral("Nothing clearly safe to remove. ") + Fmt::bytes(older + gone.size) +
                          QStringLiteral(" of older files and leftovers from removed apps is worth a look.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(find(window, "answerSubtitle")) == shown; }, 10000))
        << text(find(window, "answerSubtitle")).toStdString();
    const QSize size = window->size();
    for (const QSize at : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(window, at));
        save(window, QStringLiteral("OverviewViewTest-worth-a-look-%1.png").arg(at.width()));
    }
    EXPECT_EQ(text(find(window, "answerSubtitle")), shown);
    ASSERT_TRUE(resizeTo(window, size));
}

TEST_F(OverviewViewTest, AnEmptyIndex) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return find(window, "homeEmpty") && find(window, "homeEmpty")->isVisible(); }, 10000));
    EXPECT_EQ(text(find(window, "emptyTitle")), QStringLiteral("No index yet"));
    EXPECT_EQ(text(find(window, "scanNowButton")), QStringLiteral("Scan Now"));
    EXPECT_TRUE(text(find(window, "emptyText")).startsWith(QStringLiteral("Plenko looks through ~")));
    saveBoth(QStringLiteral("empty"));
}

TEST_F(OverviewViewTest, AScanInProgress) {
    for (int i = 0; i < 6000; ++i) writeFile(QDir::homePath() + QStringLiteral("/many/%1/f.txt").arg(i), "x");
    app->state().scanRun()->start(QStringList{QDir::homePath()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "progressLabel")->isVisible(); }, 10000));
    EXPECT_EQ(text(find(window, "progressLabel")), QStringLiteral("Looking through your files…"));
    // At once: the scan would end while a settled picture waits.
    EXPECT_TRUE(window->grabWindow().save(QCoreApplication::applicationDirPath() +
                                          QStringLiteral("/OverviewViewTest-scanning.png")));
    app->state().scanRun()->cancel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->state().scanRun()->isScanning(); }, 30000));
}

}  // namespace
