// The preview window over the application state: shown while the state has an item, the kind
// of preview each file gets, stepping round the list with the arrow keys, closing with Escape,
// a file that is gone, and the model's pure parts. Any QML warning fails the test. Pictures are
// saved beside the test binary (QuickLookWindow-*.png).
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>

#include "AccessTimes.h"
#include "Fmt.h"
#include "MediaFixtures.h"
#include "QuickLookModel.h"
#include "QuickLookState.h"
#include "QuickProbe.h"
#include "StateFixture.h"

namespace {

using namespace QuickProbe;

class QuickLookWindowTest : public fake::StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        files = TestEnv::freshDir(QStringLiteral("quicklook"));
        QImage picture(640, 400, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        picture.save(files + QStringLiteral("/Lake.png"));
        TestEnv::writeFile(files + QStringLiteral("/notes.txt"), "first line\nsecond line\n");
        TestEnv::writeFile(files + QStringLiteral("/data.bin"), QByteArray(3000, '\x01'));
    }

    void TearDown() override {
        window.reset();
        engine.reset();
        StateTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
    }

    QUrl url(const char* name) const {
        return QUrl::fromLocalFile(files + QLatin1Char('/') + QLatin1String(name));
    }

    QQuickWindow* open(const QList<QUrl>& items, const QUrl& shown) {
        AppState& s = start();
        s.quickLook()->setItems(items);
        s.setQuickLookURL(shown);
        engine = std::make_unique<QQmlApplicationEngine>();
        window.reset(showHost(*engine, "import Plenko\nQuickLookWindow {}",
                              QStringLiteral("QuickLookHost.qml"), &s, QSize(900, 680)));
        if (!window) return nullptr;
        model = window->property("model").value<QuickLookModel*>();
        return window.get();
    }

    // A machine without a sound server says so when the player opens its output; no fault here.
    void dropSoundWarnings() {
        QStringList kept;
        for (const QString& warning : warnings->warnings())
            if (!warning.contains(QLatin1String("PulseAudio")) &&
                !warning.contains(QLatin1String("Failed to connect")))
                kept.append(warning);
        warnings = std::make_unique<TestEnv::WarningCollector>();
        for (const QString& warning : kept) warnings->add(warning);
    }

    bool shows(const char* name) {
        QQuickItem* i = find(window.get(), name);
        return i && i->isVisible();
    }

    void saveBoth(const QString& name) {
        save(window.get(), QStringLiteral("QuickLookWindow-%1.png").arg(name));
        ASSERT_TRUE(resizeTo(window.get(), QSize(480, 360)));
        save(window.get(), QStringLiteral("QuickLookWindow-%1-small.png").arg(name));
        ASSERT_TRUE(resizeTo(window.get(), QSize(900, 680)));
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QuickLookModel* model = nullptr;
    QString files;
};

TEST_F(QuickLookWindowTest, StepsThroughTheItemsAndClosesWithEscape) {
    QQuickWindow* w = open({url("Lake.png"), url("notes.txt"), url("data.bin")}, url("Lake.png"));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(model->kind(), QStringLiteral("image"));
    EXPECT_EQ(text(find(w, "quickLookName")), QStringLiteral("Lake.png"));
    EXPECT_EQ(text(find(w, "quickLookPosition")), QStringLiteral("1 of 3"));
    EXPECT_TRUE(text(find(w, "quickLookFacts")).contains(QStringLiteral(" \u00b7 ")));
    QQuickItem* image = find(w, "quickLookImage");
    ASSERT_NE(image, nullptr);
    // The picture, made at the window's size (here larger than the file: its own size).
    ASSERT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 1; }, 10000));
    EXPECT_EQ(image->property("sourceSize").toSize(), QSize(640, 400));
    saveBoth(QStringLiteral("image"));

    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(app->quickLookURL(), url("notes.txt"));
    EXPECT_EQ(model->kind(), QStringLiteral("text"));
    EXPECT_EQ(model->text(), QStringLiteral("first line\nsecond line\n"));
    EXPECT_TRUE(shows("quickLookText"));
    EXPECT_FALSE(shows("quickLookImage"));
    saveBoth(QStringLiteral("text"));

    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(model->kind(), QStringLiteral("other"));
    EXPECT_TRUE(shows("quickLookOther"));
    EXPECT_EQ(text(find(w, "quickLookPosition")), QStringLiteral("3 of 3"));
    saveBoth(QStringLiteral("other"));
    // Round the list both ways.
    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(app->quickLookURL(), url("Lake.png"));
    QTest::keyClick(w, Qt::Key_Left);
    EXPECT_EQ(app->quickLookURL(), url("data.bin"));

    // Escape closes: nothing written but the empty item, and the window hides.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(app->quickLookURL().isEmpty());
    EXPECT_EQ(app->quickLookItems().size(), 3);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(QuickLookWindowTest, AFileThatIsGoneAndASingleItem) {
    QQuickWindow* w = open({url("gone.jpg")}, url("gone.jpg"));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(model->missing());
    EXPECT_EQ(model->kind(), QStringLiteral("other"));
    EXPECT_EQ(model->facts(), QStringLiteral("This file is no longer there"));
    EXPECT_TRUE(model->position().isEmpty());
    EXPECT_FALSE(shows("quickLookNext"));
    EXPECT_FALSE(find(w, "quickLookOpen")->property("enabled").toBool());
    int opened = 0;
    model->setOpener([&opened](const QUrl&) { ++opened; });
    model->openFile();
    EXPECT_EQ(opened, 0);
    QTest::keyClick(w, Qt::Key_Right);  // nothing to step to
    EXPECT_EQ(app->quickLookURL(), url("gone.jpg"));
    save(w, QStringLiteral("QuickLookWindow-missing.png"));
}

// A folder is there: its icon, its count of items and its date, and Open (the file manager).
TEST_F(QuickLookWindowTest, AFolderIsShownNotGone) {
    const QString folder = files + QStringLiteral("/Pictures");
    QDir().mkpath(folder + QStringLiteral("/Camera"));
    TestEnv::writeFile(folder + QStringLiteral("/a.jpg"), "x");
    QQuickWindow* w = open({QUrl::fromLocalFile(folder)}, QUrl::fromLocalFile(folder));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(model->missing());
    EXPECT_EQ(model->kind(), QStringLiteral("other"));
    EXPECT_TRUE(model->facts().contains(QStringLiteral("2 items"))) << model->facts().toStdString();
    EXPECT_TRUE(model->imageSource(800, 600).isEmpty());
    EXPECT_TRUE(shows("quickLookOther"));
    EXPECT_TRUE(find(w, "quickLookOpen")->property("enabled").toBool());
    QList<QUrl> opened;
    model->setOpener([&opened](const QUrl& u) { opened.append(u); });
    model->openFile();
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    // A folder named like a picture is still a folder.
    const QString odd = files + QStringLiteral("/Shots.jpg");
    QDir().mkpath(odd);
    app->setQuickLookURL(QUrl::fromLocalFile(odd));
    EXPECT_EQ(model->kind(), QStringLiteral("other"));
    EXPECT_FALSE(model->missing());
    saveBoth(QStringLiteral("folder"));
}

// A file's size reads as every list of the index reads it: the space it takes on disk, not its
// length, which in 4 KB blocks rounds to another figure.
TEST_F(QuickLookWindowTest, AFileShowsItsSizeOnDiskAsTheListsDo) {
    QByteArray bytes(956000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919 + i / 13) & 0xff);
    const QString path = TestEnv::writeFile(files + QStringLiteral("/report.bin"), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    const QString onDisk = Fmt::bytes(qint64(st.st_blocks) * 512);
    if (onDisk == Fmt::bytes(bytes.size()))
        GTEST_SKIP() << "this file system allocates " << st.st_blocks * 512
                     << " bytes, which reads as its length";
    QQuickWindow* w = open({QUrl::fromLocalFile(path)}, QUrl::fromLocalFile(path));
    ASSERT_NE(w, nullptr);
    const QStringList facts = model->facts().split(QStringLiteral(" \u00b7 "));
    EXPECT_TRUE(facts.contains(onDisk)) << model->facts().toStdString() << " lacks " << onDisk.toStdString();
    EXPECT_FALSE(facts.contains(Fmt::bytes(bytes.size()))) << model->facts().toStdString();
}

// Videos and sound play in the window (the player's component is made where it was declared),
// and no control of the player takes the keys: the arrows step and Space closes after a click
// on Play or into a text.
TEST_F(QuickLookWindowTest, MediaPlaysAndTheKeysStayWithTheWindow) {
    const QString clip = files + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(fixtures::writeClip(clip, 1.0));
    QQuickWindow* w =
        open({QUrl::fromLocalFile(clip), url("notes.txt"), url("Lake.png")}, QUrl::fromLocalFile(clip));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(model->kind(), QStringLiteral("video"));
    QQuickItem* media = find(w, "quickLookMedia");
    ASSERT_NE(media, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return media->property("status").toInt() == 1; }, 5000));  // Ready
    EXPECT_TRUE(shows("quickLookVideo"));
    QQuickItem* play = find(w, "quickLookPlay");
    ASSERT_NE(play, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, play->mapToScene(play->boundingRect().center()).toPoint());
    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(app->quickLookURL(), url("notes.txt"));
    EXPECT_EQ(media->property("status").toInt(), 0) << "the player goes with the video";

    QQuickItem* text = find(w, "quickLookText");
    ASSERT_NE(text, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, text->mapToScene(QPointF(60, 30)).toPoint());
    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(app->quickLookURL(), url("Lake.png"));
    QTest::keyClick(w, Qt::Key_Left);
    QTest::keyClick(w, Qt::Key_Left);
    EXPECT_EQ(app->quickLookURL(), QUrl::fromLocalFile(clip));
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_TRUE(app->quickLookURL().isEmpty());
    dropSoundWarnings();
}

// The preview's own reads leave the files' access times as they were: a video the player
// loads, a text shown, a picture and a file without a preview, each opened 500 days ago and
// changed 400 days ago (which a relatime mount moves on the next read). A file the user opens
// from the preview keeps the access time that open gave it.
TEST_F(QuickLookWindowTest, ThePreviewLeavesAccessTimesAsTheyWere) {
    const QString clip = files + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(fixtures::writeClip(clip, 1.0));
    const QStringList paths = {clip, files + QStringLiteral("/notes.txt"),
                               files + QStringLiteral("/Lake.png"), files + QStringLiteral("/data.bin")};
    const auto accessed = [](const QString& path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_atim.tv_sec;
    };
    const time_t old = ::time(nullptr) - 500 * 86400;
    for (const QString& p : paths) {
        const timespec times[2] = {{old, 0}, {old + 100 * 86400, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
    }
    // Whether this folder's mount moves access times at all: another program's read of a copy
    // (the application's own reads never move them).
    const QString probe = TestEnv::writeFile(files + QStringLiteral("/probe.bin"), "x");
    const timespec probeTimes[2] = {{old, 0}, {old + 100 * 86400, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(probe).constData(), probeTimes, 0);
    ASSERT_GT(AccessTimes::readAsAnotherProgram(probe), 0);
    if (accessed(probe) == old) GTEST_SKIP() << "reads do not move access times on this mount";

    QList<QUrl> items;
    for (const QString& p : paths) items.append(QUrl::fromLocalFile(p));
    QQuickWindow* w = open(items, items.first());
    ASSERT_NE(w, nullptr);
    const auto player = [&]() -> QObject* {
        for (QObject* o : w->findChildren<QObject*>())
            if (o->inherits("QMediaPlayer")) return o;
        return nullptr;
    };
    // The player has read the file: loaded (2) or further, or refused it (7).
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return player() && player()->property("mediaStatus").toInt() >= 2; }, 10000));
    QQuickItem* image = find(w, "quickLookImage");
    ASSERT_NE(image, nullptr);
    for (int i = 1; i < paths.size(); ++i) {
        QTest::keyClick(w, Qt::Key_Right);
        if (model->kind() == QLatin1String("image")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 1; }, 10000));
        }
    }
    EXPECT_EQ(model->text(), QString()) << "data.bin shows no text";
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(app->quickLookURL().isEmpty());
    // Put back once the preview's views let go of the files.
    for (const QString& p : paths) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return accessed(p) == old; }, 5000))
            << p.toStdString() << " was read " << (accessed(p) - old) / 86400 << " days after its last open";
    }

    // "Open": the application it opens reads the file, and that read stands.
    const QString notes = paths[1];
    model->setOpener([](const QUrl& url) { AccessTimes::readAsAnotherProgram(url.toLocalFile()); });
    app->setQuickLookURL(QUrl::fromLocalFile(notes));
    ASSERT_EQ(model->path(), notes);
    model->openFile();
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(app->quickLookURL().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_GT(accessed(notes), old + 100 * 86400) << "the user's open of the file was undone";
    dropSoundWarnings();
}

// An open preview costs nothing while nothing changes: once its picture is shown, the window
// draws no more frames and asks for no more pictures (the spinner shown while it loaded is gone).
TEST_F(QuickLookWindowTest, AnIdlePreviewDrawsNothing) {
    QQuickWindow* w = open({url("Lake.png")}, url("Lake.png"));
    ASSERT_NE(w, nullptr);
    QQuickItem* image = find(w, "quickLookImage");
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 1; }, 10000));
    int frames = 0;
    QObject::connect(w, &QQuickWindow::frameSwapped, w, [&frames] { ++frames; });
    QSignalSpy sources(image, SIGNAL(sourceChanged(QUrl)));
    QTest::qWait(1500);  // the idle period watched
    EXPECT_LE(frames, 2) << "frames drawn while idle";
    EXPECT_EQ(sources.count(), 0);
}

// The window opens within the screen, also on a small one.
TEST_F(QuickLookWindowTest, OpensWithinTheScreen) {
    AppState& s = start();
    s.quickLook()->setItems({url("Lake.png")});
    s.setQuickLookURL(url("Lake.png"));
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(engine.get());
    component.setData("import Plenko\nQuickLookWindow {}", QUrl(QStringLiteral("qrc:/QuickLookHost.qml")));
    window.reset(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&s)}})));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());
    EXPECT_GE(window->width(), window->minimumWidth());
    EXPECT_GE(window->height(), window->minimumHeight());
}

TEST(QuickLookModel, KindsAndText) {
    struct Case {
        const char* path;
        const char* kind;
    } cases[] = {{"/a/b.JPG", "image"},     {"/a/scan.pdf", "image"},  {"/a/clip.mov", "video"},
                 {"/a/song.flac", "audio"}, {"/a/readme.txt", "text"}, {"/a/main.cpp", "text"},
                 {"/a/app.deb", "other"},   {"/a/noext", "other"}};
    for (const Case& c : cases)
        EXPECT_EQ(QuickLookModel::kindOf(QString::fromLatin1(c.path)), QString::fromLatin1(c.kind)) << c.path;

    // Only the first 256 KiB is read, and a character cut at that edge is dropped.
    const QString dir = TestEnv::freshDir(QStringLiteral("quicklook-text"));
    QByteArray big(QuickLookModel::kTextLimit - 1, 'a');
    big += "\xc3\xa9tail";  // "é" across the limit
    const QString path = TestEnv::writeFile(dir + QStringLiteral("/big.txt"), big);
    const QString read = QuickLookModel::readText(path);
    EXPECT_EQ(read.size(), QuickLookModel::kTextLimit - 1);
    EXPECT_FALSE(read.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(QuickLookModel::readText(dir + QStringLiteral("/none.txt")).isEmpty());
}

}  // namespace
