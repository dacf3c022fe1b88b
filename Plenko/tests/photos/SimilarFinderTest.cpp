// The similar-photo search over a fake core and fake fingerprints: the funnel (dataless rows
// left out, chains joined, the cut-off inclusive, pixel-identical mode without videos, copies of
// a featureless picture joined by their pixels, with the real fingerprints too), the
// keeper, distinct screenshots and pages of text kept apart while their copies group, the media
// cache read back by a second search, stopping, a failed index read, the job
// and its progress lines; and the group record's keeper changes, twins and wasted bytes.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "../media/MediaFixtures.h"
#include "Activity.h"
#include "FakeMediaIndex.h"
#include "LowDetail.h"
#include "SimilarFinder.h"
#include "TestMain.h"

using fake::File;
using fake::json;
using fake::MediaIndex;
using Fingerprints::FeaturePrint;

namespace {

FeaturePrint printAt(float x) {
    FeaturePrint p(Fingerprints::kPrintLength, 0.0f);
    p[0] = x;
    return p;
}

// A test fills index and the tables by path, builds a finder over tools() and runs it, then reads
// the groups, the call counters and the cache. Pictures without a row in hashes, prints or digests
// yield nullopt, which stands for a file that could not be fingerprinted that way. The tables must
// be complete before the search starts, since they are read while it runs.
class SimilarSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::state().reset();
        fake::state().answer = [this](const json& r) { return index.answer(r); };
    }
    // The answer function set in SetUp holds a pointer to this fixture, while the fake's state
    // outlives each test. Resetting it here keeps a later request from reaching an index that is
    // gone.
    void TearDown() override { fake::state().reset(); }

    // Fingerprint fakes over the tables below; each call is counted.
    SimilarFinder::Tools tools() {
        // The distance tool is left unset; a test that needs an exact distance sets it on the
        // object returned here.
        SimilarFinder::Tools t;
        // The file is taken by value because this is a coroutine: a copy lives in its frame, while
        // a reference could outlast what it points to.
        t.hash = [this](FileItem f) -> QCoro::Task<std::optional<quint64>> {
            ++hashCalls;
            hashed.append(f.path);
            auto it = hashes.find(f.path);
            co_return it == hashes.end() ? std::nullopt : std::optional<quint64>(it->second);
        };
        // onPrint runs before the lookup, so a test can act on the finder in the middle of its
        // print step. It is read at call time and may be set after tools() was called.
        t.print = [this](FileItem f) -> QCoro::Task<std::optional<FeaturePrint>> {
            ++printCalls;
            if (onPrint) onPrint();
            auto it = prints.find(f.path);
            co_return it == prints.end() ? std::nullopt : std::optional<FeaturePrint>(printAt(it->second));
        };
        // Unlike the two coroutines above, this is a plain function called on pool threads. It
        // only reads digests, and the counter is atomic, so calls may overlap.
        t.pixels = [this](QString path) -> std::optional<QByteArray> {
            ++pixelCalls;
            auto it = digests.find(path);
            return it == digests.end() ? std::nullopt : std::optional<QByteArray>(it->second);
        };
        // A path without a row gets an empty MediaMeta, not a missing value: no dimensions and no
        // capture date.
        t.meta = [this](FileItem f) {
            ++metaCalls;
            auto it = metas.find(f.path);
            return it == metas.end() ? MediaMeta{} : it->second;
        };
        return t;
    }

    // run() only starts the search; qWaitFor turns the event loop until it ends or ten seconds
    // pass. A failed ASSERT here leaves this helper only, so the calling test still goes on to its
    // own checks.
    void runAndWait(SimilarFinder& finder, bool videos = false) {
        finder.run(videos);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finder.running(); }, 10000));
    }

    // The cache as the fake core holds it (written on the core's threads).
    std::map<std::string, json> cache() {
        // The returned map is copied before the locker is released, so callers can walk it while
        // the core's threads go on writing.
        QMutexLocker l(&fake::state().lock);
        return index.cache;
    }

    // Keeps the members' order, so comparing the result checks how the group is sorted as well as
    // who is in it.
    static QStringList paths(const SimilarGroup& g) {
        QStringList out;
        for (const FileItem& m : g.members) out.append(m.path);
        return out;
    }

    MediaIndex index;
    std::map<QString, quint64> hashes;
    std::map<QString, float> prints;
    std::map<QString, QByteArray> digests;
    std::map<QString, MediaMeta> metas;
    std::function<void()> onPrint;
    QStringList hashed;
    std::atomic<int> pixelCalls = 0;  // counted on the blocking pool
    int hashCalls = 0, printCalls = 0, metaCalls = 0;
    Activity activity;
};

TEST_F(SimilarSearch, ChainsJoinDatalessRowsStayOutAndTheLargestPictureStays) {
    // The last field marks cloud.jpg as dataless. It has the hash of a.jpg and is the largest
    // file, so if it were let in it would be hashed, which the check on hashed below would catch.
    index.files = {{1, "/p/a.jpg", "image", 30000},
                   {2, "/p/b.jpg", "image", 90000},
                   {3, "/p/c.jpg", "image", 50000},
                   {4, "/p/d.jpg", "image", 40000},
                   {5, "/p/cloud.jpg", "image", 99000, true}};
    // The hashes of a, b and c differ from their neighbour in a single bit. That of d has bits 20
    // to 63 set and none below, 45 bits away from a, so d drops out before its missing print
    // matters.
    hashes = {{QStringLiteral("/p/a.jpg"), 0b1},
              {QStringLiteral("/p/b.jpg"), 0b11},
              {QStringLiteral("/p/c.jpg"), 0b111},
              {QStringLiteral("/p/d.jpg"), ~quint64(0) << 20},
              {QStringLiteral("/p/cloud.jpg"), 0b1}};
    // a-b and b-c are within the cut-off, a-c is not: one chain of three.
    prints = {{QStringLiteral("/p/a.jpg"), 0.0f},
              {QStringLiteral("/p/b.jpg"), 0.4f},
              {QStringLiteral("/p/c.jpg"), 0.8f}};
    // a.jpg has 12 million pixels against 3 million for the others but the fewest bytes of the
    // three, so a keeper chosen by file size would be b. None has a capture date, hence no
    // metadata twins in the phase line.
    metas[QStringLiteral("/p/a.jpg")] = MediaMeta{4000, 3000};
    metas[QStringLiteral("/p/b.jpg")] = MediaMeta{2000, 1500};
    metas[QStringLiteral("/p/c.jpg")] = MediaMeta{2000, 1500};

    SimilarFinder finder(fake::core(), tools());
    finder.setActivity(&activity);
    runAndWait(finder);

    ASSERT_EQ(finder.groups().size(), 1);
    const SimilarGroup& g = finder.groups()[0];
    EXPECT_EQ(paths(g), (QStringList{QStringLiteral("/p/b.jpg"), QStringLiteral("/p/c.jpg"),
                                     QStringLiteral("/p/a.jpg")}))
        << "members largest first";
    EXPECT_EQ(g.keeper, 1) << "most pixels stays, though smallest in bytes";
    // Every member but the keeper counts as wasted: 90000 for b and 50000 for c.
    EXPECT_EQ(g.wasted(), 140000);
    EXPECT_FALSE(hashed.contains(QStringLiteral("/p/cloud.jpg")));
    EXPECT_EQ(finder.phase(),
              QStringLiteral("Found 1 groups · 0 pixel-identical · 0 with identical metadata"));

    const auto files = fake::requestsOf("files");
    ASSERT_EQ(files.size(), 1u);
    // The request is compared as a whole, so a changed, missing or added field fails the test.
    // There is just one, since a search without videos asks for images only.
    EXPECT_EQ(files[0], (json{{"op", "files"},
                              {"kind", "image"},
                              {"minSize", 8000},
                              {"limit", 5000},
                              {"sort", "size"},
                              {"library", true},
                              {"projects", false}}));
    ASSERT_EQ(activity.jobs().size(), 1);
    EXPECT_EQ(activity.jobs()[0].title, QStringLiteral("Finding similar photos"));
    EXPECT_EQ(activity.jobs()[0].state, Activity::State::done);
    EXPECT_EQ(activity.jobs()[0].detail, finder.phase());
}

TEST_F(SimilarSearch, PlenkosOwnThumbnailsAreNoVersionsOfThePhotos) {
    // The path is built from the same cache location Qt reports to the program, so it holds
    // wherever the test environment puts that folder.
    const std::string thumb =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString() +
        "/Plenko/thumbs/ab/ab12.png";
    index.files = {
        {1, "/p/a.jpg", "image", 90000}, {2, "/p/b.jpg", "image", 60000}, {3, thumb, "image", 20000}};
    // The thumbnail shares the photos' hash, and its print lies between theirs, so nothing but its
    // path can keep it out. The last check shows that it is left out before hashing, not dropped
    // from a finished group.
    for (const auto& f : index.files) hashes[QString::fromStdString(f.path)] = 0b1;
    prints = {{QStringLiteral("/p/a.jpg"), 0.0f},
              {QStringLiteral("/p/b.jpg"), 0.1f},
              {QString::fromStdString(thumb), 0.05f}};
    SimilarFinder finder(fake::core(), tools());
    runAndWait(finder);
    ASSERT_EQ(finder.groups().size(), 1);
    EXPECT_EQ(paths(finder.groups()[0]),
              (QStringList{QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg")}));
    EXPECT_FALSE(hashed.contains(QString::fromStdString(thumb)));
}

TEST_F(SimilarSearch, TheCutOffItselfMatchesAndASecondSearchDecodesNothing) {
    index.files = {{1, "/p/a.png", "image", 20000}, {2, "/p/b.png", "image", 10000}};
    hashes = {{QStringLiteral("/p/a.png"), 0b1}, {QStringLiteral("/p/b.png"), 0b1}};
    prints = {{QStringLiteral("/p/a.png"), 0.0f}, {QStringLiteral("/p/b.png"), 1.0f}};
    // Size and capture date are equal, which makes the pair metadata twins. The equal digests make
    // it a pixel twin as well, so both counts in the phase line are 1.
    metas[QStringLiteral("/p/a.png")] = MediaMeta{100, 100, QStringLiteral("2024:01:01 10:00:00")};
    metas[QStringLiteral("/p/b.png")] = MediaMeta{100, 100, QStringLiteral("2024:01:01 10:00:00")};
    digests = {{QStringLiteral("/p/a.png"), "same"}, {QStringLiteral("/p/b.png"), "same"}};
    SimilarFinder::Tools t = tools();
    // Every pair gets this distance whatever its prints hold, so the 0 and 1 in the table above
    // decide nothing here. The finder keeps its default threshold.
    t.distance = [](const FeaturePrint&, const FeaturePrint&) { return 0.45f; };
    SimilarFinder finder(fake::core(), t);
    runAndWait(finder);
    ASSERT_EQ(finder.groups().size(), 1);
    // Both twin sets leave out the keeper. At equal dimensions the larger file, id 1, is kept, so
    // only 2 is listed.
    EXPECT_EQ(finder.groups()[0].pixelTwins, QSet<qint64>{2});
    EXPECT_EQ(finder.groups()[0].metadataTwins(), QSet<qint64>{2});
    EXPECT_EQ(finder.phase(),
              QStringLiteral("Found 1 groups · 1 pixel-identical · 1 with identical metadata"));
    EXPECT_EQ(hashCalls, 2);
    EXPECT_EQ(printCalls, 2);
    EXPECT_EQ(metaCalls, 2);

    // The hashes are written after the hashing pass returns: wait for the cache to hold them.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The size is checked first because at() throws on a missing path, and the rows may not
        // have been written yet.
        const auto rows = cache();
        return rows.size() == 2 && rows.at("/p/a.png").contains("dhash") &&
               rows.at("/p/b.png").contains("dhash");
    }));
    EXPECT_EQ(cache().at("/p/a.png")["dhash"], 1);
    // The counters are not reset, so finding them still at 2 after this run means that no tool was
    // called again.
    runAndWait(finder);
    EXPECT_EQ(finder.groups().size(), 1);
    EXPECT_EQ(hashCalls, 2) << "hashes come from the cache";
    EXPECT_EQ(printCalls, 2) << "prints come from the cache";
    EXPECT_EQ(metaCalls, 2) << "metadata comes from the cache";
}

TEST_F(SimilarSearch, PixelModeKeepsEqualPixelsAndNoVideo) {
    index.files = {{1, "/p/a.png", "image", 30000},
                   {2, "/p/a.webp", "image", 20000},
                   {3, "/p/a.jpg", "image", 10000},
                   {4, "/p/a.mp4", "video", 90000}};
    // The video gets the same hash, print, dimensions and digest as the PNG, so only its kind can
    // keep it out of the group. The JPEG looks alike too and falls out by its digest alone.
    for (const char* p : {"/p/a.png", "/p/a.webp", "/p/a.jpg", "/p/a.mp4"}) {
        hashes[QString::fromLatin1(p)] = 0b101;
        prints[QString::fromLatin1(p)] = 0.1f;
        metas[QString::fromLatin1(p)] = MediaMeta{640, 480};
    }
    digests = {{QStringLiteral("/p/a.png"), "P"},
               {QStringLiteral("/p/a.webp"), "P"},
               {QStringLiteral("/p/a.jpg"), "J"},
               {QStringLiteral("/p/a.mp4"), "P"}};
    SimilarFinder finder(fake::core(), tools());
    // A threshold of 0 selects the pixel-identical mode: looking alike is no longer enough, and
    // members must have equal digests.
    finder.setThreshold(0);
    runAndWait(finder, true);
    // With videos on, the finder asks for images first and for videos in a second request, so the
    // missing video is the mode's doing and not that of an index never asked.
    EXPECT_EQ(fake::requestsOf("files").size(), 2u);
    EXPECT_EQ(fake::requestsOf("files")[1]["kind"], "video");
    ASSERT_EQ(finder.groups().size(), 1);
    const SimilarGroup& g = finder.groups()[0];
    EXPECT_EQ(paths(g), (QStringList{QStringLiteral("/p/a.png"), QStringLiteral("/p/a.webp")}));
    EXPECT_EQ(g.keeper, 1);
    EXPECT_EQ(g.pixelTwins, QSet<qint64>{2});
}

TEST_F(SimilarSearch, ANewFinderReadsThePixelDigestsBackFromTheCache) {
    // a, b and c are the same size; a and b share their pixels, c does not. d is smaller.
    index.files = {{1, "/p/a.png", "image", 40000},
                   {2, "/p/b.webp", "image", 30000},
                   {3, "/p/c.jpg", "image", 20000},
                   {4, "/p/d.jpg", "image", 10000}};
    for (const char* p : {"/p/a.png", "/p/b.webp", "/p/c.jpg", "/p/d.jpg"}) {
        hashes[QString::fromLatin1(p)] = 0b11;
        prints[QString::fromLatin1(p)] = 0.1f;
        metas[QString::fromLatin1(p)] = MediaMeta{640, 480};
    }
    metas[QStringLiteral("/p/d.jpg")] = MediaMeta{320, 240};
    digests = {{QStringLiteral("/p/a.png"), QByteArray(32, 'P')},
               {QStringLiteral("/p/b.webp"), QByteArray(32, 'P')},
               {QStringLiteral("/p/c.jpg"), QByteArray(32, 'J')},
               {QStringLiteral("/p/d.jpg"), QByteArray(32, 'D')}};
    // Similar: the keeper and its same-sized members are digested. Pixel-identical: every
    // picture of the group, including the ones that fall out of it.
    struct Case {
        // pixelCalls is both the number of pictures digested over the two rounds together and the
        // number of digests the cache must hold afterwards.
        double threshold;
        int pixelCalls;
        QStringList members;
    } cases[] = {{0.45, 3, {"/p/a.png", "/p/b.webp", "/p/c.jpg", "/p/d.jpg"}},
                 {0.0, 4, {"/p/a.png", "/p/b.webp"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        index.cache.clear();
        // Reset for each case but not for each round: the totals after the second round must equal
        // those after the first, for example 3 and 3 at 0.45, which holds only if the second round
        // calls no tool.
        hashCalls = printCalls = metaCalls = pixelCalls = 0;
        for (int round = 0; round < 2; ++round) {
            // A new finder in each round has nothing in memory from the last one, so whatever it
            // knows must come from the cache.
            SimilarFinder finder(fake::core(), tools());
            finder.setThreshold(c.threshold);
            runAndWait(finder);
            ASSERT_EQ(finder.groups().size(), 1);
            EXPECT_EQ(paths(finder.groups()[0]), c.members);
            EXPECT_EQ(finder.groups()[0].pixelTwins, QSet<qint64>{2});
            EXPECT_EQ(pixelCalls, c.pixelCalls) << "round " << round << ": the second decodes no pixels";
            EXPECT_EQ(metaCalls, 4);
            EXPECT_EQ(hashCalls, 4);
            EXPECT_EQ(printCalls, 4);
            // The digests may reach the cache after the search has ended. Without this wait the
            // second round could start too early and decode pixels again, failing the count above
            // at random.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                int stored = 0;
                for (const auto& [path, row] : cache())
                    stored += MediaCache::decodePixels(QString::fromStdString(row.value("meta", ""))) ? 1 : 0;
                return stored == c.pixelCalls;
            })) << "the digests are stored beside the facts";
        }
    }
}

TEST_F(SimilarSearch, FeaturelessHashesStandOnlyOnEqualPixelsAtEveryLevel) {
    // Hash 0 (flat) and all ones (a strong falling gradient) start no look-alike pair; such
    // copies still group when their pixels are equal. flat.* and grey print nothing; red has a
    // print, so it is never set beside them; ramp.jpg looks like the ramps but its pixels differ.
    const quint64 ones = ~quint64(0);
    // An empty print stands for a picture that yields none, and gets no row in the prints table.
    struct Picture {
        const char* path;
        quint64 hash;
        std::optional<float> print;
        const char* digest;
    } pictures[] = {{"/p/flat.png", 0, {}, "F"},      {"/p/flat.webp", 0, {}, "F"},
                    {"/p/grey.png", 0, {}, "G"},      {"/p/red.png", 0, 0.9f, "F"},
                    {"/p/ramp.png", ones, 0.0f, "R"}, {"/p/ramp.webp", ones, 0.0f, "R"},
                    {"/p/ramp.jpg", ones, 0.05f, "J"}};
    qint64 id = 0;
    for (const Picture& p : pictures) {
        const QString path = QString::fromLatin1(p.path);
        // Sizes fall in table order, from 89000 for the first picture to 83000 for the last. As
        // all dimensions are equal, the first picture of a group is its keeper.
        index.files.push_back({++id, p.path, "image", 90000 - id * 1000});
        hashes[path] = p.hash;
        if (p.print) prints[path] = *p.print;
        digests[path] = p.digest;
        metas[path] = MediaMeta{100, 100};
    }
    for (double threshold : {0.0, 0.25, 0.45}) {
        SCOPED_TRACE(threshold);
        index.cache.clear();
        pixelCalls = 0;
        SimilarFinder finder(fake::core(), tools());
        finder.setThreshold(threshold);
        runAndWait(finder);
        QList<QStringList> groups;
        for (const SimilarGroup& g : finder.groups()) {
            groups.append(paths(g));
            // Each expected group is a pair led by its keeper, so the second member must be the
            // only twin.
            EXPECT_EQ(g.pixelTwins, QSet<qint64>{g.members[1].id});
        }
        // The order in which the finder lists its groups is not under test, so they are sorted
        // before they are compared.
        std::sort(groups.begin(), groups.end());
        EXPECT_EQ(groups,
                  (QList<QStringList>{{QStringLiteral("/p/flat.png"), QStringLiteral("/p/flat.webp")},
                                      {QStringLiteral("/p/ramp.png"), QStringLiteral("/p/ramp.webp")}}));
        EXPECT_EQ(pixelCalls, 6) << "every picture but red decoded once";
    }
}

TEST_F(SimilarSearch, LosslessCopiesOfAStrongGradientGroup) {
    // Every row falls from left to right, so the difference hash has all 64 bits set.
    QImage ramp(640, 480, QImage::Format_RGB888);
    // The value runs from 255 at x = 0 to 0 at x = 639, about one step every 2.5 pixels, the same
    // in every row, with hue and saturation held still.
    for (int x = 0; x < ramp.width(); ++x)
        for (int y = 0; y < ramp.height(); ++y)
            ramp.setPixelColor(x, y, QColor::fromHsv(200, 180, 255 - x * 255 / 639));
    const QString dir = TestEnv::freshDir(QStringLiteral("gradient"));
    const QString png = dir + QStringLiteral("/ramp.png"), webp = dir + QStringLiteral("/ramp.webp");
    ASSERT_TRUE(fixtures::writeImage(png, ramp, "PNG"));
    ASSERT_TRUE(fixtures::writeWithVips(webp, ramp, "[lossless]"));
    // Checks the premise first: both files must hash to all ones. With any other hash the pair
    // might group by its looks, and the test would prove nothing about featureless pictures.
    for (const QString& path : {png, webp}) {
        const std::optional<QImage> thumbnail = Fingerprints::imageThumbnail(path, Fingerprints::kHashSide);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(Fingerprints::dHash(*thumbnail), ~quint64(0)) << path.toStdString();
    }
    // A smooth gradient can compress to very little, and the finder asks for files of at least
    // 8000 bytes. The additions lift both reported sizes above that.
    index.files = {{1, png.toStdString(), "image", QFileInfo(png).size() + 10000},
                   {2, webp.toStdString(), "image", QFileInfo(webp).size() + 9000}};
    for (double threshold : {0.0, 0.45}) {
        SCOPED_TRACE(threshold);
        index.cache.clear();
        SimilarFinder finder(fake::core(), {});
        finder.setThreshold(threshold);
        runAndWait(finder);
        ASSERT_EQ(finder.groups().size(), 1) << finder.phase().toStdString();
        EXPECT_EQ(finder.groups()[0].members.size(), 2);
        // Only the number of twins is checked, since the encoders' output decides which file is
        // the larger and so which one is kept.
        EXPECT_EQ(finder.groups()[0].pixelTwins.size(), 1);
    }
}

TEST_F(SimilarSearch, DistinctLowDetailPicturesStayApartWhileTheirCopiesGroup) {
    // Screenshots of one gradient with other lines of text, the gradient without text running
    // two ways, windows of an editor holding other text and pages of text photographed alike
    // all print alike; none of them is a copy of another. The copies (a screenshot saved again
    // as a JPEG and at half size, a page saved again, a photo at a lower quality and size)
    // are, and nothing else is.
    const QString dir = TestEnv::freshDir(QStringLiteral("lowdetail"));
    QList<std::pair<QString, QImage>> distinct;
    const QColor families[][2] = {{QColor(12, 52, 28), QColor(42, 118, 70)},
                                  {QColor(0, 92, 112), QColor(58, 198, 218)},
                                  {QColor(12, 26, 92), QColor(60, 110, 208)},
                                  {QColor(46, 16, 72), QColor(138, 70, 168)}};
    for (int seed = 1; seed <= 8; ++seed) {
        // Seeds 1 to 8 go round the four colour pairs twice. Seeds 1 and 5, for instance, share a
        // gradient and differ only in what the seed draws, which is the hard case here.
        const QColor* f = families[seed % 4];
        distinct.append(
            {QStringLiteral("screen%1.png").arg(seed), lowdetail::gradientScreen(f[0], f[1], seed)});
    }
    // Seed 0 draws the gradient without text. This picture and the next share their colours and
    // differ only in the direction in which the gradient runs.
    distinct.append(
        {QStringLiteral("wallpaper.png"), lowdetail::gradientScreen(families[0][0], families[0][1], 0)});
    distinct.append({QStringLiteral("across.png"),
                     lowdetail::gradientScreen(families[0][0], families[0][1], 0, QPointF(1440, 0))});
    for (int seed = 1; seed <= 4; ++seed)
        distinct.append({QStringLiteral("editor%1.png").arg(seed), lowdetail::editorWindow(seed, seed > 2)});
    for (int seed = 1; seed <= 3; ++seed)
        distinct.append({QStringLiteral("page%1.jpg").arg(seed), lowdetail::photographedPage(seed)});
    qint64 id = 0;
    const auto add = [&](const QString& name, const QImage& picture, int quality = 90) {
        const QString path = dir + QLatin1Char('/') + name;
        // The suffix picks the format. PNGs are saved at Qt's default setting (-1), and the
        // quality applies to the JPEGs. As above, 10000 is added to the size so that
        // well-compressed pictures pass the finder's lower limit.
        EXPECT_TRUE(picture.save(path, nullptr, name.endsWith(QLatin1String(".png")) ? -1 : quality))
            << name.toStdString();
        index.files.push_back({++id, path.toStdString(), "image", QFileInfo(path).size() + 10000});
    };
    for (const auto& [name, picture] : distinct) add(name, picture);
    // (A gradient's screenshot whose text leaves its difference hash at 0 pairs only by equal
    // pixels, as any featureless picture does, so the copies are of an editor's window.)
    const QImage screen = lowdetail::editorWindow(20, false);
    add(QStringLiteral("copy.png"), screen);
    add(QStringLiteral("copy.jpg"), screen, 85);
    add(QStringLiteral("copy-half.png"),
        screen.scaled(720, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QImage page = lowdetail::photographedPage(20);
    add(QStringLiteral("pagecopy.jpg"), page, 92);
    add(QStringLiteral("pagecopy-q70.jpg"), page, 70);
    const QImage photo = fixtures::scene(20, 1600, 1200);
    add(QStringLiteral("photo.jpg"), photo, 92);
    add(QStringLiteral("photo-q60.jpg"), photo, 60);
    add(QStringLiteral("photo-half.jpg"),
        photo.scaled(800, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    // The comparison goes by position, so names and groups are written in sorted order: '-' sorts
    // before '.', which puts copy-half.png ahead of copy.jpg. None of the 17 distinct pictures may
    // turn up here, not even in a pair of their own.
    const QList<QStringList> expected{
        {QStringLiteral("copy-half.png"), QStringLiteral("copy.jpg"), QStringLiteral("copy.png")},
        {QStringLiteral("pagecopy-q70.jpg"), QStringLiteral("pagecopy.jpg")},
        {QStringLiteral("photo-half.jpg"), QStringLiteral("photo-q60.jpg"), QStringLiteral("photo.jpg")}};
    for (double threshold : {0.45, 0.7}) {
        SCOPED_TRACE(threshold);
        index.cache.clear();
        for (int round = 0; round < 2; ++round) {  // then again from the prints the first stored
            SimilarFinder finder(fake::core(), {});
            finder.setThreshold(threshold);
            runAndWait(finder);
            EXPECT_EQ(fake::groupNames(finder.groups()), expected) << "round " << round;
        }
    }
}

TEST_F(SimilarSearch, PixelModeDecodesNoMemberOfASizeOfItsOwn) {
    // The smaller JPEG looks alike but has a size no other member has: it is never decoded in
    // full. The JPEG of the shared size is; the PNG and the WebP have their digests from the
    // hashing step's decoding.
    const QImage scene = fixtures::scene(5);
    const QString dir = TestEnv::freshDir(QStringLiteral("sizes"));
    const QString png = dir + QStringLiteral("/a.png"), webp = dir + QStringLiteral("/a.webp"),
                  jpeg = dir + QStringLiteral("/a.jpg"), small = dir + QStringLiteral("/small.jpg");
    ASSERT_TRUE(fixtures::writeImage(png, scene, "PNG"));
    ASSERT_TRUE(fixtures::writeWithVips(webp, scene, "[lossless]"));
    ASSERT_TRUE(fixtures::writeImage(jpeg, scene, "JPEG"));
    ASSERT_TRUE(fixtures::writeImage(
        small, scene.scaled(600, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG"));
    qint64 id = 0;
    // The sizes are made up, 89000 down to 86000, so that the order of the members does not hang
    // on how well each format compresses.
    for (const QString& path : {png, webp, jpeg, small})
        index.files.push_back({++id, path.toStdString(), "image", 90000 - id * 1000});
    QStringList decoded;
    QMutex lock;
    SimilarFinder::Tools t;
    // Only the pixel tool is replaced, to record which files are decoded in full; the digest is
    // still the real one. The lock guards the list, as the tool is called from several pool
    // threads, and it also makes the decodings run one after another.
    t.pixels = [&](QString path) {
        QMutexLocker held(&lock);
        decoded.append(path);
        return Fingerprints::pixelHash(path);
    };
    // This first search shows that all four pictures group by their looks. Without it, the small
    // JPEG's absence from the second result could just mean that it was never a candidate.
    SimilarFinder looser(fake::core(), t);
    looser.setThreshold(0.45);
    runAndWait(looser);
    ASSERT_EQ(looser.groups().size(), 1) << "the four look alike";
    ASSERT_EQ(looser.groups()[0].members.size(), 4);
    EXPECT_EQ(looser.groups()[0].pixelTwins, QSet<qint64>{2});

    decoded.clear();
    // With these digests still in the cache the second search would have nothing to decode, and
    // the list checked below would stay empty.
    index.cache.clear();  // digests kept by the first search
    SimilarFinder finder(fake::core(), t);
    finder.setThreshold(0);
    runAndWait(finder);
    ASSERT_EQ(finder.groups().size(), 1);
    EXPECT_EQ(paths(finder.groups()[0]), (QStringList{png, webp}));
    EXPECT_EQ(decoded, (QStringList{jpeg}));
    EXPECT_EQ(Fingerprints::pixelSize(small), std::pair(qint64(600), qint64(450)));
}

TEST_F(SimilarSearch, StoppingInThePrintStepPublishesAndStoresNothing) {
    index.files = {{1, "/p/a.jpg", "image", 30000}, {2, "/p/b.jpg", "image", 20000}};
    hashes = {{QStringLiteral("/p/a.jpg"), 0b1}, {QStringLiteral("/p/b.jpg"), 0b1}};
    prints = {{QStringLiteral("/p/a.jpg"), 0.0f}, {QStringLiteral("/p/b.jpg"), 0.1f}};
    SimilarFinder finder(fake::core(), tools());
    finder.setActivity(&activity);
    // Called from within the print tool, while the search is surely running. If the second run()
    // were not ignored, it would show as another job in the count below.
    onPrint = [&] {
        finder.run(false);  // ignored while running
        finder.stop();
    };
    finder.run(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finder.running(); }, 10000));
    EXPECT_TRUE(finder.groups().isEmpty());
    // The phase keeps the line of the step in which the search was stopped, and the job takes the
    // same line as its detail.
    EXPECT_EQ(finder.phase(), QStringLiteral("Comparing 2 photos by what they show"));
    ASSERT_EQ(activity.jobs().size(), 1);
    EXPECT_EQ(activity.jobs()[0].state, Activity::State::cancelled);
    EXPECT_EQ(activity.jobs()[0].detail, finder.phase());
    // Cache writes can arrive after a search has ended, so their absence means something only
    // after a short pause. Just the prints are checked: hashes from the finished hashing step may
    // well be stored.
    QTest::qWait(50);
    for (const auto& [path, row] : cache()) EXPECT_FALSE(row.contains("fprint")) << path;
}

TEST_F(SimilarSearch, AFailedIndexReadFailsTheJobWithItsMessage) {
    // Makes the fake index answer the files request with an error, whose text must reach both the
    // phase and the job unchanged.
    index.failFiles = true;
    SimilarFinder finder(fake::core(), tools());
    finder.setActivity(&activity);
    runAndWait(finder);
    EXPECT_TRUE(finder.groups().isEmpty());
    EXPECT_EQ(finder.phase(), QStringLiteral("database is locked"));
    ASSERT_EQ(activity.jobs().size(), 1);
    EXPECT_EQ(activity.jobs()[0].state, Activity::State::failed);
    EXPECT_EQ(activity.jobs()[0].detail, QStringLiteral("database is locked"));
}

TEST_F(SimilarSearch, TheJobHearsOfHashingEveryTwentyFifthFile) {
    for (int i = 0; i < 30; ++i) {
        const std::string path = "/p/" + std::to_string(i) + ".jpg";
        index.files.push_back({i + 1, path, "image", 10000 + i});
        // Every byte of a hash repeats i + 1, at most 30, so nothing carries over. Any two hashes
        // differ in at least 8 bits, and none is 0 or all ones.
        hashes[QString::fromStdString(path)] = quint64(i + 1) * 0x0101010101010101ull;
    }
    SimilarFinder finder(fake::core(), tools());
    finder.setActivity(&activity);
    QStringList details;
    QObject::connect(&activity, &Activity::jobsChanged, &activity, [&] {
        if (!activity.jobs().isEmpty()) details.append(activity.jobs()[0].detail);
    });
    runAndWait(finder);
    // The signal can fire more than once with the same detail, so repeated lines are dropped
    // before counting.
    details.removeDuplicates();
    QStringList fingerprinting;
    for (const QString& d : details)
        if (d.startsWith(QStringLiteral("Fingerprinting"))) fingerprinting.append(d);
    // Of 30 files only the 25th is reported; there is no closing line for the last one.
    EXPECT_EQ(fingerprinting, QStringList{QStringLiteral("Fingerprinting 25/30")});
}

TEST(SimilarGroupRecord, KeeperChangesTwinsAndWaste) {
    auto file = [](qint64 id, qint64 size) {
        FileItem f;
        f.id = id;
        f.size = size;
        return f;
    };
    SimilarGroup g;
    g.members = {file(1, 300), file(2, 200), file(3, 100)};
    g.keeper = 1;
    g.pixelTwins = {2, 3};
    EXPECT_EQ(g.wasted(), 300);
    g.setKeeper(1);
    EXPECT_EQ(g.pixelTwins, (QSet<qint64>{2, 3})) << "the same keeper changes nothing";
    g.setKeeper(2);
    EXPECT_EQ(g.keeper, 2);
    EXPECT_EQ(g.pixelTwins, (QSet<qint64>{1, 3})) << "a twin swaps places with the old keeper";
    // With 2 as the keeper the waste is 300 + 100, so it follows the keeper and not the order of
    // the members.
    EXPECT_EQ(g.wasted(), 400);
    // Now 1 is no twin of keeper 2. Making it the keeper must clear the set, because 3 was only
    // known to equal 2.
    g.pixelTwins = {3};
    g.setKeeper(1);
    EXPECT_TRUE(g.pixelTwins.isEmpty()) << "twins of the old keeper say nothing of the new one";

    const MediaMeta shot{4000, 3000, QStringLiteral("2024:05:01 12:00:00"), QStringLiteral("Cam")};
    MediaMeta undated = shot;
    undated.captured.reset();
    g.meta = {{1, shot}, {2, shot}};  // 3 has no metadata
    EXPECT_EQ(g.metadataTwins(), QSet<qint64>{2});
    g.meta = {{1, undated}, {2, undated}, {3, undated}};
    EXPECT_TRUE(g.metadataTwins().isEmpty()) << "no capture date, no twins";
    // 2 and 3 match each other, but the keeper is 1 again and its metadata has a date, so neither
    // is its twin.
    g.meta = {{1, shot}, {2, undated}, {3, undated}};
    EXPECT_TRUE(g.metadataTwins().isEmpty()) << "equal among themselves, not the keeper's";
    EXPECT_EQ(g.keeperFile()->id, 1);
    // An id that no member has yields a null pointer, so callers must check keeperFile() before
    // using it.
    g.keeper = 99;
    EXPECT_EQ(g.keeperFile(), nullptr);
}

}  // namespace
