// File contents to vectors through an engine whose vectors come from a hash of the input:
// the order of a mixed batch, the text fallbacks, the picture cache, the chunks and their
// order, the final filter and a movie's frame from a clip made with ffmpeg.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include "AccessTimes.h"
#include "GemmaImageEmbedder.h"
#include "IndexFakes.h"

namespace {

using Pending = EmbedRunner::Pending;
using Vectors = std::vector<std::vector<float>>;

// The path is built from the body, so two texts of one batch share a path only if their bodies are
// equal. Modality 0 stands for text; 1 is a picture or movie and 2 a sound.
Pending text(const QString& title, const QString& body) {
    return {QStringLiteral("/t/") + body, QStringLiteral("k"), 0, title, body};
}
Pending item(const QString& path, int modality) {
    return {path, QStringLiteral("k"), modality, QString(), QString()};
}

// The extension in `name` picks the file format. Red stays within 40 to 239 whatever the width: w
// = 40 gives 80, w = 200 gives 40 again. Calling it twice with one name overwrites the file, which
// the cache test uses.
QString picture(const QString& dir, const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40 + w % 200, 90, 160));
    const QString path = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(image.save(path));
    return path;
}

struct VectorsTest : ::testing::Test {
    std::shared_ptr<fake::HashEngine> engine = std::make_shared<fake::HashEngine>();
    // Built from `engine`, so `engine` must stay declared above it: members are initialised in the
    // order of declaration.
    std::shared_ptr<GemmaImageEmbedder> pictures =
        std::make_shared<GemmaImageEmbedder>(EmbedRunner::imageSide(engine), 512, Vectors{});
    QString dir = TestEnv::freshDir(QStringLiteral("vectors"));

    // Reads the `engine` member at each call, so a test can swap the engine between two runs. The
    // engine's lists of calls grow over all runs that share it.
    Vectors run(const QList<Pending>& items, bool withPictures = true, EmbedRunner::Poster poster = {}) {
        return TestEnv::waitFor(
            EmbedRunner::vectors(items, engine, withPictures ? pictures : nullptr, 512, std::move(poster)));
    }
};

TEST_F(VectorsTest, AMixedBatchKeepsItsOrderAndTheTextsGoInOneCall) {
    EXPECT_TRUE(run({}).empty());
    EXPECT_TRUE(engine->textCalls.empty());

    engine->audio = true;
    const QString png = picture(dir, QStringLiteral("a.png"), 40, 24);
    // Positions 0 and 3 are texts with other kinds between them, so collecting the texts into one
    // call must not shift the results. The title " \n" is only white space and counts as no title.
    const Vectors got =
        run({text(QStringLiteral(" \n"), QStringLiteral("one")), item(png, 1),
             item(QStringLiteral("/s/x.wav"), 2), text(QStringLiteral("T"), QStringLiteral("two")),
             item(QStringLiteral("/q"), 3)});
    ASSERT_EQ(got.size(), 5u);
    ASSERT_EQ(engine->textCalls.size(), 1u);
    EXPECT_EQ(engine->textCalls[0],
              (std::vector<std::string>{"title: none | text: one", "title: T | text: two"}));
    EXPECT_EQ(got[0], fake::hashVector("title: none | text: one", 512));
    EXPECT_EQ(got[3], fake::hashVector("title: T | text: two", 512));
    EXPECT_EQ(got[1].size(), 512u);
    EXPECT_EQ(got[2], fake::hashVector("audio /s/x.wav", 512));
    EXPECT_TRUE(got[4].empty());  // no such modality
}

TEST_F(VectorsTest, TextFallbacksAndTheFinalFilter) {
    // One vector short: every text again alone; the one with no vector stays empty.
    Vectors got = run({text(QStringLiteral("a"), QStringLiteral("fine")),
                       text(QString(), QStringLiteral("unembeddable")),
                       text(QString(), QStringLiteral("nan here")), text(QString(), QStringLiteral("last"))});
    // One call for the batch of four, then four calls with one text each.
    ASSERT_EQ(engine->textCalls.size(), 5u);
    EXPECT_EQ(got[0].size(), 512u);
    EXPECT_TRUE(got[1].empty());
    // One bad number empties the whole vector, but the entry keeps its place, so "last" is still
    // found at index 3.
    EXPECT_TRUE(got[2].empty());  // a NaN
    EXPECT_EQ(got[3], fake::hashVector("title: none | text: last", 512));

    // Now the batch call itself fails, and "y" still gets the vector of its own text.
    engine->failBatches = true;
    got = run({text(QString(), QStringLiteral("x")), text(QString(), QStringLiteral("y"))});
    EXPECT_EQ(got[1], fake::hashVector("title: none | text: y", 512));
    // Without the audio tower sound files stay empty.
    EXPECT_TRUE(run({item(QStringLiteral("/s/x.wav"), 2)})[0].empty());
}

TEST_F(VectorsTest, PictureCacheIsTakenOverOnlyForAnUnchangedFileOfTheRightLength) {
    const QString same = picture(dir, QStringLiteral("same.png"), 32, 32);
    const QString changed = picture(dir, QStringLiteral("changed.png"), 32, 32);
    const QString longer = picture(dir, QStringLiteral("longer.png"), 32, 32);
    const std::vector<float> kept = fake::hashVector("kept", 512);
    pictures->remember(same, kept);
    pictures->remember(changed, kept);
    // Its file never changes, so the length alone, 768 where 512 is asked for, must rule this
    // vector out.
    pictures->remember(longer, fake::hashVector("long", 768));
    picture(dir, QStringLiteral("changed.png"), 48, 32);
    QFile f(changed);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The two writes can fall so close together that the file system gives them the same time.
    // Half a minute ahead makes the difference certain.
    f.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime);
    f.close();

    const Vectors got = run({item(same, 1), item(changed, 1), item(longer, 1)});
    EXPECT_EQ(got[0], kept);
    EXPECT_NE(got[1], kept);
    EXPECT_EQ(got[1].size(), 512u);
    EXPECT_EQ(got[2].size(), 512u);
    // A run uses up the entries it looks at: the two that did not fit are gone as well as the one
    // taken over.
    EXPECT_EQ(pictures->cached(), 0u);
    ASSERT_EQ(engine->imageCalls.size(), 1u);
    // Only the changed and the longer picture reached the engine; the remembered one cost no call.
    EXPECT_EQ(engine->imageCalls[0].size(), 2u);

    // No image embedder: pictures stay empty.
    EXPECT_TRUE(run({item(same, 1)}, false)[0].empty());
    // An engine loaded without vision embeds none.
    engine = std::make_shared<fake::HashEngine>(false);
    // The cache is empty by now, so a vector could only come from this engine, and it gets no
    // call.
    EXPECT_TRUE(run({item(same, 1)})[0].empty());
    EXPECT_TRUE(engine->imageCalls.empty());
}

TEST_F(VectorsTest, ReadingAPictureLeavesItsAccessTime) {
    if (!AccessTimes::moveOnRead(dir)) GTEST_SKIP() << "the temporary folder is mounted noatime";
    const QString png = picture(dir, QStringLiteral("old.png"), 40, 24);
    ASSERT_TRUE(AccessTimes::makeOld(png));
    const timespec before = AccessTimes::of(png);
    // The length shows that the file really was read; with an empty result an unchanged access
    // time would prove nothing.
    ASSERT_EQ(run({item(png, 1)})[0].size(), 512u);
    EXPECT_TRUE(AccessTimes::same(AccessTimes::of(png), before));
}

TEST_F(VectorsTest, PicturesGoInChunksOfSixteenInPositionOrder) {
    QList<Pending> items;
    std::vector<int64_t> expected;
    GemmaVisionConfig vision = *engine->cfg().vision;
    for (int i = 0; i < 17; ++i) {
        // Seventeen different sizes: i = 0 to 8 give widths 16 to 80 at height 16, and i = 9 to 16
        // start again from width 16 at height 24.
        const int w = 16 + 8 * (i % 9), h = 16 + 8 * (i / 9);
        items.append(item(picture(dir, QStringLiteral("p%1.png").arg(i), w, h), 1));
        const auto [tw, th] = GemmaEmbedEngine::targetSize(w, h, vision, 70);
        // Columns of patches times 1000 plus rows, the number the fake engine records for a
        // picture, so its calls can be compared by size and order.
        expected.push_back((tw / vision.patch) * 1000 + th / vision.patch);
    }
    // One unreadable file and a photos address in the first chunk.
    TestEnv::writeFile(items[3].path, "not a picture");
    // Inserting moves the later items up by one, so p16.png ends at index 17. `expected` never had
    // an entry for this address, and only the unreadable file's entry is taken out below.
    items.insert(5, item(QStringLiteral("photos://ABC"), 1));
    expected.erase(expected.begin() + 3);
    const Vectors got = run(items);
    // Eighteen items make chunks of sixteen and two. The chunks are cut by position before the
    // unusable items drop out, so the first call holds 16 - 2 = 14 pictures and is not filled up
    // from the second.
    ASSERT_EQ(engine->imageCalls.size(), 2u);
    std::vector<int64_t> seen = engine->imageCalls[0];
    seen.insert(seen.end(), engine->imageCalls[1].begin(), engine->imageCalls[1].end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(engine->imageCalls[0].size(), 14u);
    EXPECT_TRUE(got[3].empty());
    EXPECT_TRUE(got[5].empty());
    EXPECT_EQ(got[17].size(), 512u);
}

TEST_F(VectorsTest, AMovieIsOneFrameMadeByFFmpeg) {
    EXPECT_TRUE(EmbedRunner::isMovie(QStringLiteral("/a/b/Clip.MP4")));
    EXPECT_FALSE(EmbedRunner::isMovie(QStringLiteral("/a/b/photo.jpg")));
    // Only a real extension counts, not a file that is merely named mp4.
    EXPECT_FALSE(EmbedRunner::isMovie(QStringLiteral("/a/mp4")));
    const QString clip = dir + QStringLiteral("/clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc=size=96x64:rate=10"), QStringLiteral("-t"),
         QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    // Also false when ffmpeg could not be started, so the test needs ffmpeg on the machine.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const Vectors got = run({item(clip, 1)}, true, EmbedRunner::ffmpegPoster());
    ASSERT_EQ(engine->imageCalls.size(), 1u);
    const auto [tw, th] = GemmaEmbedEngine::targetSize(96, 64, *engine->cfg().vision, 70);
    // One entry means one frame, although the clip has ten. The 4 stands where the chunk test uses
    // `vision.patch`, so the two must agree.
    EXPECT_EQ(engine->imageCalls[0], (std::vector<int64_t>{(tw / 4) * 1000 + th / 4}));
    EXPECT_EQ(got[0].size(), 512u);
    // Without a way to take frames the movie stays empty.
    EXPECT_TRUE(run({item(clip, 1)})[0].empty());
}

}  // namespace
