// The Shrink Documents page headless: the empty page with its texts and toolbar, a queue of
// PDFs, the running queue (the checkbox and the whole settings form disabled, Add Biggest and
// Settings not), the Add Biggest menu's items, and the settings popup with qpdf and Ghostscript
// missing. Any QML warning fails the test. Pictures are saved beside the test binary
// (ShrinkDocsViewTest-*.png).
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "QuickProbe.h"
#include "ShrinkPageFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;

class ShrinkDocsView : public ShrinkViewTest {
  protected:
    ShrinkDocsView() : ShrinkViewTest("ShrinkDocsView", "shrinkDocsView") {}

    QQuickWindow* open() { return ShrinkViewTest::open(kDefault); }

    // Saves the window at the default size and at a small one, named `name` and `name`-small.
    void saveBoth(const QString& name) {
        save(window.get(), QStringLiteral("ShrinkDocsViewTest-") + name + QStringLiteral(".png"));
        window->resize(kSmall);
        save(window.get(), QStringLiteral("ShrinkDocsViewTest-") + name + QStringLiteral("-small.png"));
        window->resize(kDefault);
        QTest::qWait(100);
    }

    bool settingsOpen() { return find(window.get(), "shrinkDocsView")->property("showSettings").toBool(); }

    // A file in the test home's Documents folder.
    QString document(const QString& name, qint64 bytes) {
        const QString folder = QDir::homePath() + QStringLiteral("/Documents");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        TestEnv::writeFile(path, QByteArray(bytes, 'x'));
        return path;
    }

    static constexpr QSize kDefault{1000, 640};
    static constexpr QSize kSmall{640, 420};
};

TEST_F(ShrinkDocsView, EmptyQueuedAndRunning) {
    tools({QStringLiteral("qpdf"), QStringLiteral("gs")});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(shown("emptyQueue"));
    EXPECT_EQ(text(find(w, "emptyTitle")), QStringLiteral("Drop documents here to shrink them"));
    EXPECT_EQ(
        text(find(w, "emptyText")),
        QStringLiteral("Or use Add Files, or right-click a document in Plenko and choose Shrink. Originals "
                       "stay unless you choose to replace them, and then they go to the Trash, where "
                       "History can put them back.\n\nShrinks PDFs, Word, Excel, PowerPoint and "
                       "OpenDocument files, zip/tar/rar archives and text files over 10 MB."));
    EXPECT_FALSE(shown("compareButton")) << "no job of this page is compared";
    EXPECT_TRUE(enabled("addBiggestButton"));
    EXPECT_TRUE(enabled("settingsButton"));
    EXPECT_FALSE(enabled("keepOpenableCheck")) << "this computer cannot compress files on disk";
    EXPECT_FALSE(find(w, "keepOpenableCheck")->property("checked").toBool());
    EXPECT_FALSE(enabled("shrinkButton"));
    saveBoth(QStringLiteral("empty"));

    // The Add Biggest menu's items.
    click(w, find(w, "addBiggestButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "addBiggestItem").size() == 3; }, 2000));
    EXPECT_EQ(texts(visible(w, "addBiggestItem")),
              (QStringList{"Documents over 10 MB", "Archives over 100 MB", "Logs over 10 MB"}));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "addBiggestItem").isEmpty(); }, 2000));

    docs()->add({{document(QStringLiteral("Annual report 2025.pdf"), 3'400'000), 3'400'000},
                 {document(QStringLiteral("Scanned contracts.pdf"), 18'200'000), 18'200'000},
                 {document(QStringLiteral("Thesis final (print).pdf"), 9'600'000), 9'600'000}});
    QTest::qWait(50);
    EXPECT_TRUE(shown("queueTable"));
    EXPECT_TRUE(enabled("shrinkButton"));
    EXPECT_EQ(texts(visible(w, "jobStatus")), (QStringList{"Waiting", "Waiting", "Waiting"}));
    saveBoth(QStringLiteral("queued"));

    // A row's menu: its entries and a divider (it opened empty and white, its divider refused).
    QQuickItem* status = visible(w, "jobStatus").value(0);
    ASSERT_NE(status, nullptr);
    QTest::mouseClick(w, Qt::RightButton, {}, status->mapToScene(status->boundingRect().center()).toPoint());
    // In order once the menu has laid its entries out.
    const QStringList entries{"Quick Look Original", "Reveal in File Manager", "Remove from Queue"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(visible(w, "menuItem")) == entries; }, 2000))
        << texts(visible(w, "menuItem")).join(u'|').toStdString();
    for (QQuickItem* entry : visible(w, "menuItem"))
        EXPECT_GT(entry->height(), 10) << text(entry).toStdString();
    save(w, QStringLiteral("ShrinkDocsViewTest-rowMenu.png"));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "menuItem").isEmpty(); }, 2000));

    // Two finished, then three more running.
    pdfs->cutTo = 2'100'000;
    click(w, find(w, "shrinkButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !docs()->running(); }, 10000));
    pdfs->sleepMs = 60000;
    docs()->add({{document(QStringLiteral("Product catalogue.pdf"), 42'000'000), 42'000'000},
                 {document(QStringLiteral("Board minutes.pdf"), 2'500'000), 2'500'000}});
    QTest::qWait(50);
    click(w, find(w, "shrinkButton"));
    ASSERT_TRUE(docs()->running());
    QTest::qWait(50);
    EXPECT_TRUE(shown("stopButton"));
    EXPECT_FALSE(enabled("keepOpenableCheck"));
    EXPECT_TRUE(enabled("addBiggestButton")) << "the page never disables it";
    EXPECT_TRUE(enabled("settingsButton"));
    const QStringList statuses = texts(visible(w, "jobStatus"));
    EXPECT_EQ(statuses.filter(QStringLiteral("Shrinking…")).size(), 2) << statuses.join(u'|').toStdString();
    // Saved next to the originals: copies, the originals kept.
    EXPECT_EQ(statuses.filter(QStringLiteral(", original kept")).size(), 3)
        << statuses.join(u'|').toStdString();
    saveBoth(QStringLiteral("running"));

    // The settings open while the queue runs: the whole form is disabled.
    click(w, find(w, "settingsButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("docSettingsPane"); }, 2000));
    EXPECT_TRUE(settingsOpen());
    EXPECT_FALSE(enabled("docSettingsForm"));
    click(w, find(w, "settingsButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown("docSettingsPane"); }, 2000));
    EXPECT_FALSE(settingsOpen()) << "the button inverts it";
}

TEST_F(ShrinkDocsView, SettingsWithoutQpdfOrGhostscript) {
    tools({});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    click(w, find(w, "settingsButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("docSettingsPane"); }, 2000));
    EXPECT_TRUE(enabled("docSettingsForm"));
    EXPECT_FALSE(enabled("keepOpenableSwitch"));
    EXPECT_EQ(
        text(find(w, "keepOpenableCaption")),
        QStringLiteral("Not available on this computer: its file systems can't compress files on disk."));
    EXPECT_TRUE(shown("qpdfWarning"));
    EXPECT_TRUE(text(find(w, "qpdfWarning")).startsWith(QStringLiteral("qpdf isn't installed")));
    EXPECT_TRUE(enabled("docOptions"));
    EXPECT_TRUE(enabled("docOutputPicker"));
    EXPECT_EQ(text(find(w, "outputCaption")),
              QStringLiteral("Files that wouldn't get at least 5% smaller are left alone. Dates are kept."));
    saveBoth(QStringLiteral("settings"));

    // Ghostscript's mode chosen elsewhere: no warning, and the picker shows the choice with its
    // suffix (a picker that only named the form's revision in a statement stayed on its first
    // row).
    app.root().docSettings().setPdf(DocSettings::PDFMode::max);
    QTest::qWait(50);
    EXPECT_FALSE(shown("qpdfWarning"));
    QQuickItem* box = namedBelow({find(w, "pdfPicker")}, "pickerBox").value(0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("displayText").toString(),
              QStringLiteral("Smallest (Ghostscript) (needs Ghostscript)"));

    // A stored "Keep files openable" disables the options below it.
    app.root().docSettings().setKeepOpenable(true);
    QTest::qWait(50);
    EXPECT_TRUE(enabled("keepOpenableSwitch")) << "it can be turned off";
    EXPECT_FALSE(enabled("docOptions"));
    EXPECT_FALSE(enabled("docOutputPicker"));
    EXPECT_EQ(text(find(w, "outputCaption")),
              QStringLiteral("Compressed files replace their originals (which "
                             "go to the Trash, so History can undo it)."));
    EXPECT_TRUE(find(w, "keepOpenableCheck")->property("checked").toBool());

    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown("docSettingsPane"); }, 2000));
    EXPECT_FALSE(settingsOpen()) << "dismissing the popup clears it";
}

}  // namespace
}  // namespace fake
