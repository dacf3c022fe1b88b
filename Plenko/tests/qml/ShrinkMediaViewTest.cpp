// The Shrink Media page headless: the toolbar in its empty, running and finished states, a
// queue with a job in every state, three dropped files as three adds, the settings popup with
// ffmpeg missing, a quality retyped without a write, and the comparison sheet on the focused
// job. Any QML warning fails the test. Pictures are saved beside the test binary
// (ShrinkMediaViewTest-*.png).
#include <QMimeData>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <algorithm>

#include "FileSize.h"
#include "QuickProbe.h"
#include "ShrinkPageFixture.h"
#include "ShrinkQueueModel.h"

namespace fake {
namespace {

using namespace QuickProbe;

class ShrinkMediaView : public ShrinkViewTest {
  protected:
    ShrinkMediaView() : ShrinkViewTest("ShrinkMediaView", "shrinkMediaView") {}

    QQuickWindow* open(QSize size = QSize(1000, 640)) {
        if (!ShrinkViewTest::open(size)) return nullptr;
        queue = find(window.get(), "shrinkQueue")->property("model").value<ShrinkQueueModel*>();
        return window.get();
    }

    ShrinkQueueModel* queue = nullptr;
};

TEST_F(ShrinkMediaView, EmptyQueueThenEveryJobStateThenOnlyFinished) {
    tools({QStringLiteral("cjxl"), QStringLiteral("cwebp"), QStringLiteral("ffmpeg")});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(shown("emptyQueue"));
    EXPECT_EQ(text(find(w, "emptyTitle")),
              QStringLiteral("Drop photos, videos or audio here to shrink them"));
    EXPECT_FALSE(enabled("clearButton"));
    EXPECT_FALSE(enabled("shrinkButton"));
    EXPECT_FALSE(shown("removeButton"));
    EXPECT_TRUE(shown("compareButton"));
    EXPECT_FALSE(enabled("compareButton"));
    EXPECT_TRUE(text(find(w, "presetsButton")).startsWith(QStringLiteral("Best Quality"))) << "the defaults";
    EXPECT_EQ(text(find(w, "footerTotal")), QStringLiteral("0 files · ") + Fmt::bytes(0));
    save(w, QStringLiteral("ShrinkMediaViewTest-empty.png"));
    w->resize(640, 420);
    save(w, QStringLiteral("ShrinkMediaViewTest-empty-small.png"));
    w->resize(1000, 640);
    QTest::qWait(100);

    const QString home = QDir::homePath() + QStringLiteral("/Pictures");
    QDir().mkpath(home);
    auto at = [&](const QString& name, qint64 bytes) {
        const QString path = home + QLatin1Char('/') + name;
        TestEnv::writeFile(path, QByteArray(bytes, 'x'));
        return path;
    };
    encoder->cutTo = 571000;
    films->sleepMs = 60000;
    media()->add({{at(QStringLiteral("Beach at dusk.jpg"), 1000000), 1000000},
                  {at(QStringLiteral("Screenshot.png"), 300000), 300000},
                  {at(QStringLiteral("Interview.wav"), 5000000), 5000000},
                  {at(QStringLiteral("Holiday film.mov"), 80000000), 80000000},
                  {at(QStringLiteral("Drone flight.mp4"), 120000000), 120000000}});
    EXPECT_TRUE(enabled("shrinkButton"));
    QTest::qWait(50);
    click(w, find(w, "shrinkButton"));
    ASSERT_TRUE(media()->running());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& jobs = media()->jobs();
            return jobs[0].state.finished() && jobs[1].state.finished() && jobs[2].state.finished() &&
                   jobs[3].state.kind == ShrinkEngine::State::Kind::working;
        },
        10000));
    EXPECT_EQ(media()->jobs()[4].state.kind, ShrinkEngine::State::Kind::pending) << "one heavy job at a time";
    // Running: Stop in Shrink's place, Clear Ended off, no Remove even with a selection.
    queue->clickRow(0, false, false);
    QTest::qWait(50);
    EXPECT_TRUE(shown("stopButton"));
    EXPECT_FALSE(shown("shrinkButton"));
    EXPECT_FALSE(enabled("clearButton"));
    EXPECT_FALSE(shown("removeButton"));
    EXPECT_FALSE(enabled("presetsButton"));
    EXPECT_TRUE(enabled("settingsButton"));
    QStringList statuses = texts(visible(w, "jobStatus"));
    EXPECT_EQ(statuses.size(), 5);
    // Saved next to the original: a copy of its own size, the original kept.
    const QString copy = QStringLiteral("Copy Beach at dusk (compressed).jpg (") + Fmt::bytes(571000) +
                         QStringLiteral("), original kept");
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [&](const QString& t) {
        return t.startsWith(copy);
    })) << statuses.join(u'|').toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Shrinking…")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Waiting")));
    EXPECT_TRUE(texts(visible(w, "jobSaved")).contains(QStringLiteral("−42%")));
    EXPECT_TRUE(texts(visible(w, "jobFolder")).contains(QStringLiteral("~/Pictures")));
    QTest::qWait(300);  // thumbnails
    save(w, QStringLiteral("ShrinkMediaViewTest-queue.png"));
    w->resize(640, 420);
    save(w, QStringLiteral("ShrinkMediaViewTest-queue-small.png"));
    w->resize(1000, 640);
    QTest::qWait(100);

    // Stopped with the pending film left: only finished jobs once it is removed.
    click(w, find(w, "stopButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !media()->running(); }, 10000));
    queue->setSelection({media()->jobs()[4].path});
    QTest::qWait(50);
    ASSERT_TRUE(shown("removeButton"));
    click(w, find(w, "removeButton"));
    EXPECT_TRUE(queue->selection().isEmpty());
    QTest::qWait(50);
    EXPECT_TRUE(enabled("clearButton"));
    // The film Stop ended waits for the next Shrink.
    EXPECT_TRUE(enabled("shrinkButton"));
    click(w, find(w, "clearButton"));
    EXPECT_TRUE(media()->jobs().isEmpty());
    QTest::qWait(50);
    EXPECT_TRUE(shown("emptyQueue"));
}

// The fault: a long encode showed "Shrinking…" alone. Its row gives the share done and, once
// its pace is known, the time left: a tenth a minute with six tenths to go is six minutes.
TEST_F(ShrinkMediaView, ALongEncodeShowsItsShareAndTimeLeft) {
    tools({QStringLiteral("ffmpeg")});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    // Each step moves the share and the engine's clock at once, in the encoder's own turn. Held
    // by both, as the engine and the encoder outlive this function.
    struct Steps {
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        int wanted = 1;
        int applied = 0;
    };
    const auto steps = std::make_shared<Steps>();
    media()->setClock([steps] { return steps->now; });
    films->sleepMs = 60000;
    films->progressNow = [steps] {
        for (; steps->applied < steps->wanted; ++steps->applied) steps->now = steps->now.addSecs(60);
        return 0.1 * steps->applied;
    };
    const QString film = file(QStringLiteral("Holiday film.mov"), 4000);
    media()->add({{film, 4000}, {file(QStringLiteral("Harbour.jpg"), 1000), 1000}});
    click(w, find(w, "shrinkButton"));
    const auto status = [&] {
        const QStringList all = texts(visible(w, "jobStatus"));
        const auto it = std::find_if(all.begin(), all.end(), [](const QString& t) {
            return t.startsWith(QStringLiteral("Shrinking"));
        });
        return it == all.end() ? QString() : *it;
    };
    for (int step = 1; step <= 4; ++step) {
        steps->wanted = step;
        const QString share = QStringLiteral("Shrinking… %1%").arg(step * 10);
        ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith(share); }, 10000))
            << status().toStdString();
    }
    EXPECT_EQ(status(), QStringLiteral("Shrinking… 40% · about 6 min left"));
    save(w, QStringLiteral("ShrinkMediaViewTest-progress.png"));
    w->resize(640, 420);
    QTest::qWait(100);
    save(w, QStringLiteral("ShrinkMediaViewTest-progress-small.png"));
}

// A selection once put "Remove" where "Compare" had been, so a click meant for Compare removed
// the file; and "Shrink" was white on the style's near-white highlight.
TEST_F(ShrinkMediaView, TheToolbarKeepsItsPlacesAndShrinkIsReadable) {
    tools({QStringLiteral("cjxl"), QStringLiteral("cwebp"), QStringLiteral("ffmpeg")});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    films->sleepMs = 60000;
    media()->add(
        {{file(QStringLiteral("a.jpg"), 1000), 1000}, {file(QStringLiteral("film.mov"), 2000), 2000}});
    QTest::qWait(50);
    const auto xOf = [&](const char* name) { return find(w, name)->mapToScene(QPointF()).x(); };
    const char* fixed[] = {"compareButton", "clearButton", "shrinkButton"};
    QList<qreal> before;
    for (const char* name : fixed) before.append(xOf(name));
    ASSERT_FALSE(shown("removeButton"));

    queue->clickRow(0, false, false);
    QTest::qWait(50);
    ASSERT_TRUE(shown("removeButton"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(xOf(fixed[i]), before[i]) << fixed[i];
    const QRectF remove(find(w, "removeButton")->mapToScene(QPointF()), find(w, "removeButton")->size());
    const QRectF compare(find(w, "compareButton")->mapToScene(QPointF()), find(w, "compareButton")->size());
    EXPECT_FALSE(remove.intersects(compare));
    save(w, QStringLiteral("ShrinkMediaViewTest-toolbar-selected.png"));

    // The prominent button: white text on a dark enough ground.
    QQuickItem* shrink = find(w, "shrinkButton");
    ASSERT_TRUE(shrink->isEnabled());
    QTest::qWait(300);
    const QImage picture = w->grabWindow();
    const QPointF inside = shrink->mapToScene(QPointF(4, shrink->height() / 2));
    const QColor ground = picture.pixelColor((inside * w->effectiveDevicePixelRatio()).toPoint());
    EXPECT_LT(ground.lightnessF(), 0.6) << ground.name().toStdString();

    // Running, Stop takes Shrink's place and Clear Ended stays where it was.
    click(w, shrink);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("stopButton"); }, 5000));
    EXPECT_EQ(xOf("stopButton"), before[2]);
    EXPECT_EQ(xOf("clearButton"), before[1]);
}

TEST_F(ShrinkMediaView, ThreeDroppedFilesAreThreeAdds) {
    tools({});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    QList<QUrl> urls;
    for (const char* name : {"one.jpg", "two.jpg", "three.mov"})
        urls.append(QUrl::fromLocalFile(file(QString::fromLatin1(name))));
    QSignalSpy adds(media(), &ShrinkEngine::jobsChanged);
    QMimeData data;
    data.setUrls(urls);
    const QPoint centre(w->width() / 2, w->height() / 2);
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    QTest::qWait(50);
    EXPECT_TRUE(find(w, "dropArea")->property("containsDrag").toBool());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return media()->jobs().size() == 3; }, 5000));
    EXPECT_EQ(adds.size(), 3) << "one add per dropped file";
    EXPECT_EQ(media()->jobs()[0].size, FileSize::onDisk(media()->jobs()[0].path));
}

TEST_F(ShrinkMediaView, SettingsPopupWithoutFFmpeg) {
    tools({});
    QQuickWindow* w = open(QSize(1000, 760));
    ASSERT_NE(w, nullptr);
    click(w, find(w, "settingsButton"));
    QQuickItem* page = find(w, "shrinkMediaView");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->property("settingsOpen").toBool(); }, 2000));
    EXPECT_TRUE(shown("ffmpegNote"));
    EXPECT_FALSE(find(w, "ffmpegGroup")->isEnabled());
    EXPECT_TRUE(find(w, "resolutionPicker")->isEnabled());
    EXPECT_EQ(
        text(find(w, "ffmpegNote")),
        QStringLiteral(
            "Bitrate, speed and audio options need ffmpeg. Without it videos and audio can't be shrunk."));
    save(w, QStringLiteral("ShrinkMediaViewTest-settings.png"));

    // The photo quality retyped as shown writes nothing; a new number writes once.
    MediaSettings& s = app.root().mediaSettings();
    s.setImageFormat(MediaSettings::ImageFormat::avif);
    s.setQuality(0.333);
    QTest::qWait(50);
    QQuickItem* field = find(w, "photoQuality");
    ASSERT_TRUE(field && field->isVisible());
    QQuickItem* number = namedBelow({field}, "qualityNumber").value(0);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(text(number), QStringLiteral("33"));
    QSignalSpy writes(&s, &MediaSettings::changed);
    number->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(writes.size(), 0);
    EXPECT_DOUBLE_EQ(s.values().quality, 0.333);
    number->setProperty("text", QStringLiteral("72"));
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(writes.size(), 1);
    EXPECT_DOUBLE_EQ(s.values().quality, 0.72);
    EXPECT_EQ(text(number), QStringLiteral("72"));

    // The fault: the field's validator swallowed a fourth digit, so "1000" could not be typed.
    // Typed numbers past either end are taken and clamped.
    const struct {
        const char* typed;
        double quality;
        const char* shown;
    } typedCases[] = {
        {"1000", 1.0, "100"}, {"250", 1.0, "100"}, {"-5", 0.01, "1"}, {"0", 0.01, "1"}, {"55", 0.55, "55"}};
    for (const auto& c : typedCases) {
        SCOPED_TRACE(c.typed);
        number->forceActiveFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (const char* k = c.typed; *k; ++k) QTest::keyClick(w, *k);
        EXPECT_EQ(text(number), QString::fromLatin1(c.typed));
        QTest::keyClick(w, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(s.values().quality, c.quality);
        EXPECT_EQ(text(number), QString::fromLatin1(c.shown));
    }
}

TEST_F(ShrinkMediaView, CompareOpensTheSheetOnTheFocusedJob) {
    tools({});
    store({QStringLiteral("-shrinkFiles"), file(QStringLiteral("a.jpg"))});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(media()->jobs().size(), 1) << "the launch switch queued the file";
    queue->clickRow(0, false, false);
    QTest::qWait(50);
    ASSERT_TRUE(enabled("compareButton"));
    click(w, find(w, "compareButton"));
    ASSERT_TRUE(queue->compareOpen());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return texts(visible(w, "compareTitle")).contains(QStringLiteral("a.jpg")); }, 2000));
    EXPECT_TRUE(
        text(find(w, "compareSubtitle")).startsWith(QStringLiteral("Preview with the current settings")));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !queue->compareOpen(); }, 2000));
}

}  // namespace
}  // namespace fake
