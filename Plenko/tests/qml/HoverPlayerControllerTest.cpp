// The hover video's player host over a fake player and fake item sources: a new path bumps the
// generation, sets the old preparation's flag and drops its late answer; the same path with a
// new fill changes only the fill; ready comes with the first frame and stays across the loop
// at the end; a stop clears the item, the observers and ready; a file the player fails on asks
// for a proxy once; destruction without the view's tear-down still stops and cancels; the
// cancellation tests a source kept stay whole after the controller is gone. Over the real
// player: the video it plays keeps its access time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTimer>
#include <QFile>
#include <QMap>
#include <QTest>
#include <QVideoSink>
#include <chrono>
#include <memory>

#include "AccessTimes.h"
#include "HoverPlayerController.h"
#include "MediaFixtures.h"
#include "TestMain.h"

namespace {

using namespace std::chrono_literals;

// What the fake player was told, kept apart from it so that it outlives the controller.
struct PlayerLog {
    QUrl source;
    bool playing = false;
    int seeks = 0;
    int stops = 0;
};

class FakePlayer final : public HoverPlayer {
  public:
    explicit FakePlayer(std::shared_ptr<PlayerLog> log) : m_log(std::move(log)) {}
    void setSource(const QUrl& url) override { m_log->source = url; }
    void play() override { m_log->playing = true; }
    void stop() override {
        m_log->playing = false;
        m_log->source = QUrl();
        ++m_log->stops;
    }
    void seekToStart() override { ++m_log->seeks; }
    void setVideoOutput(QObject*) override {}

  private:
    std::shared_ptr<PlayerLog> m_log;
};

// Item requests that wait until the test answers them (or their flag is set).
struct Requests {
    struct Request {
        QString path;
        HoverPlayerController::Cancelled cancelled;
        bool answered = false;
    };
    QList<std::shared_ptr<Request>> asked;
    QMap<QString, std::optional<QUrl>> answers;

    HoverPlayerController::ItemSource source(std::shared_ptr<Requests> self) {
        return [self](QString path, HoverPlayerController::Cancelled cancelled) {
            auto request = std::make_shared<Request>(Request{path, cancelled});
            self->asked.append(request);
            return wait(self, request);
        };
    }
    static QCoro::Task<std::optional<QUrl>> wait(std::shared_ptr<Requests> self, std::shared_ptr<Request> r) {
        while (!self->answers.contains(r->path)) co_await QCoro::sleepFor(2ms);
        r->answered = true;
        co_return self->answers.value(r->path);
    }
};

class HoverPlayerHost : public ::testing::Test {
  protected:
    void SetUp() override {
        auto player = std::make_unique<FakePlayer>(log);
        fake = player.get();
        controller = std::make_unique<HoverPlayerController>(
            HoverPlayerController::Links{std::move(player), items->source(items), proxies->source(proxies)});
    }

    // Answers `path` with `url` and waits until the controller has had the answer.
    void answer(const std::shared_ptr<Requests>& from, const QString& path, const std::optional<QUrl>& url) {
        from->answers.insert(path, url);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& r : from->asked)
                    if (r->path == path && !r->answered) return false;
                return true;
            },
            2000));
        QCoreApplication::processEvents();
    }

    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
    std::shared_ptr<Requests> items = std::make_shared<Requests>();
    std::shared_ptr<Requests> proxies = std::make_shared<Requests>();
    FakePlayer* fake = nullptr;
    std::unique_ptr<HoverPlayerController> controller;
};

const QUrl kClipA = QUrl::fromLocalFile(QStringLiteral("/v/a.mov"));
const QUrl kClipB = QUrl::fromLocalFile(QStringLiteral("/v/b.mp4"));

TEST_F(HoverPlayerHost, ANewPathDropsTheLateAnswerOfTheOld) {
    controller->update(QStringLiteral("/v/a.mov"), false);
    const int first = controller->generation();
    ASSERT_EQ(items->asked.size(), 1);
    EXPECT_FALSE(items->asked[0]->cancelled());

    controller->update(QStringLiteral("/v/b.mp4"), false);
    EXPECT_GT(controller->generation(), first);
    EXPECT_TRUE(items->asked[0]->cancelled());
    ASSERT_EQ(items->asked.size(), 2);
    EXPECT_FALSE(items->asked[1]->cancelled());

    answer(items, QStringLiteral("/v/a.mov"), kClipA);
    EXPECT_FALSE(controller->attached());
    EXPECT_TRUE(log->source.isEmpty());
    answer(items, QStringLiteral("/v/b.mp4"), kClipB);
    EXPECT_TRUE(controller->attached());
    EXPECT_EQ(log->source, kClipB);
    EXPECT_TRUE(log->playing);
    // Ready waits for the first frame.
    EXPECT_FALSE(controller->ready());
    emit fake->firstFrame();
    EXPECT_TRUE(controller->ready());
}

TEST_F(HoverPlayerHost, TheSamePathWithANewFillChangesOnlyTheFill) {
    controller->setPath(QStringLiteral("/v/a.mov"));
    answer(items, QStringLiteral("/v/a.mov"), kClipA);
    emit fake->firstFrame();
    const int generation = controller->generation();
    controller->setFill(true);
    controller->update(QStringLiteral("/v/a.mov"), true);
    EXPECT_TRUE(controller->fill());
    EXPECT_EQ(controller->generation(), generation);
    EXPECT_EQ(items->asked.size(), 1);
    EXPECT_EQ(log->stops, 1);  // the one before the first preparation
    EXPECT_EQ(log->source, kClipA);
    EXPECT_TRUE(controller->ready());
}

TEST_F(HoverPlayerHost, TheEndLoopsAndAStopClearsEverything) {
    controller->update(QStringLiteral("/v/a.mov"), false);
    answer(items, QStringLiteral("/v/a.mov"), kClipA);
    emit fake->firstFrame();
    for (int lap = 1; lap <= 3; ++lap) {
        emit fake->ended();
        EXPECT_EQ(log->seeks, lap);
        EXPECT_TRUE(log->playing);
        EXPECT_TRUE(controller->ready());
    }
    const int generation = controller->generation();
    controller->dismantle();
    EXPECT_TRUE(controller->current().isEmpty());
    EXPECT_GT(controller->generation(), generation);
    EXPECT_FALSE(controller->attached());
    EXPECT_TRUE(log->source.isEmpty());
    EXPECT_FALSE(log->playing);
    EXPECT_FALSE(controller->ready());
    // The observers are gone with the item.
    emit fake->ended();
    emit fake->firstFrame();
    EXPECT_EQ(log->seeks, 3);
    EXPECT_FALSE(log->playing);
    EXPECT_FALSE(controller->ready());
}

TEST_F(HoverPlayerHost, NoItemAndAFailedFileAskForAProxyOnce) {
    controller->update(QStringLiteral("/v/a.mov"), false);
    answer(items, QStringLiteral("/v/a.mov"), std::nullopt);
    EXPECT_FALSE(controller->attached());
    EXPECT_FALSE(controller->ready());
    EXPECT_TRUE(proxies->asked.isEmpty());

    controller->update(QStringLiteral("/v/b.mp4"), false);
    answer(items, QStringLiteral("/v/b.mp4"), kClipB);
    emit fake->failed();
    EXPECT_FALSE(controller->attached());
    ASSERT_EQ(proxies->asked.size(), 1);
    EXPECT_EQ(proxies->asked[0]->path, QStringLiteral("/v/b.mp4"));
    const QUrl proxy = QUrl::fromLocalFile(QStringLiteral("/cache/motion/b.mp4"));
    answer(proxies, QStringLiteral("/v/b.mp4"), proxy);
    EXPECT_EQ(log->source, proxy);
    emit fake->failed();
    EXPECT_EQ(proxies->asked.size(), 1);
    EXPECT_FALSE(controller->ready());
    EXPECT_TRUE(log->source.isEmpty());
}

TEST_F(HoverPlayerHost, DestructionStopsAndCancels) {
    controller->update(QStringLiteral("/v/a.mov"), false);
    answer(items, QStringLiteral("/v/a.mov"), kClipA);
    controller->update(QStringLiteral("/v/b.mp4"), false);
    ASSERT_EQ(items->asked.size(), 2);
    const int stops = log->stops;
    controller.reset();
    EXPECT_TRUE(items->asked[1]->cancelled());
    EXPECT_EQ(log->stops, stops + 1);
    EXPECT_TRUE(log->source.isEmpty());
    // Its late answer reaches nobody.
    answer(items, QStringLiteral("/v/b.mp4"), kClipB);
    EXPECT_TRUE(log->source.isEmpty());
}

// A source may keep the cancellation test it was given for as long as it likes: after the
// preparations have ended and the controller is gone, the copies the source kept are the flags'
// last owners, and each still answers (set). A flag freed while a copy of its test is held
// (one owner too few, as when the test's lambda is destroyed twice) is a read of freed memory,
// which the sanitizer build reports.
TEST_F(HoverPlayerHost, ASourceMayKeepItsCancellationTests) {
    controller->update(QStringLiteral("/v/a.mov"), false);
    answer(items, QStringLiteral("/v/a.mov"), kClipA);
    controller->update(QStringLiteral("/v/b.mp4"), false);
    answer(items, QStringLiteral("/v/b.mp4"), kClipB);
    controller.reset();
    ASSERT_EQ(items->asked.size(), 2);
    for (const auto& request : items->asked) EXPECT_TRUE(request->cancelled()) << request->path.toStdString();
}

// The application's player reads the video it plays by name: a video opened 500 days ago and
// changed 400 days ago (which a relatime mount moves on the next read) has its access time back
// once the preview stopped.
TEST(HoverPlayer, TheVideoItPlaysKeepsItsAccessTime) {
    const QString folder = TestEnv::freshDir(QStringLiteral("hoverplayer"));
    const QString clip = folder + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(fixtures::writeClip(clip, 2.0));
    const auto accessed = [](const QString& path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_atim.tv_sec;
    };
    const time_t old = ::time(nullptr) - 500 * 86400;
    const auto dateBack = [old](const QString& path) {
        const timespec times[2] = {{old, 0}, {old + 100 * 86400, 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    // Whether this folder's mount moves access times at all: another program's read of a copy
    // (the application's own reads never move them).
    const QString probe = TestEnv::writeFile(folder + QStringLiteral("/probe.bin"), "x");
    ASSERT_TRUE(dateBack(probe));
    ASSERT_GT(AccessTimes::readAsAnotherProgram(probe), 0);
    if (accessed(probe) == old) GTEST_SKIP() << "reads do not move access times on this mount";
    ASSERT_TRUE(dateBack(clip));

    QVideoSink sink;
    auto controller = std::make_unique<HoverPlayerController>();
    controller->setVideoOutput(&sink);
    controller->setPath(clip);
    // Generous bounds: the media framework's first start in a fresh home takes many seconds
    // on a loaded machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->ready(); }, 120000)) << "the clip does not play";
    controller->dismantle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return accessed(clip) == old; }, 30000))
        << "read " << (accessed(clip) - old) / 86400 << " days after its last open";
    controller.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(accessed(clip), old);
}

}  // namespace
