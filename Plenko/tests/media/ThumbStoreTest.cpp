// ThumbStore over fake sources (the order in which they are asked, memory and disk caches,
// cancellation, joined requests, broken cache files, icons that are never cached) and over the
// real ones, which make the contact sheet ThumbStoreTest-sheet.png of every kind of fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cmath>
#include <mutex>

#include "MediaFixtures.h"
#include "TestMain.h"
#include "ThumbStore.h"
#include "VipsBridge.h"

namespace {

// The pixels have no alpha channel and PNG is lossless, so a test can compare a colour exactly
// after the picture has been through the disk cache.
QImage solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(c);
    return image;
}

// Sources that answer from tables and record every question ("kind:path").
class FakeSources final : public ThumbSources {
  public:
    // Keyed by the exact path; a path without an entry makes that source answer nullopt. Tests
    // fill these before starting the request that reads them, since the assignment itself takes no
    // lock.
    QMap<QString, QImage> photosAnswers, systemAnswers, makerAnswers;
    // Zero lets makers() answer without suspending. A positive delay holds the request open so
    // that others can arrive while it is still running.
    int makerDelayMs = 0;

    // Returns a copy taken under the lock, so the caller can compare it while further questions
    // are being recorded.
    QStringList calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Drops the recorded questions but keeps the answer tables, so each step of a test can check
    // just its own calls.
    void forget() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    // The requested size is ignored here, in system() and in makers(): the picture comes back at
    // the size the test put in the table.
    QCoro::Task<std::optional<QImage>> photos(QString path, int) override {
        record(QStringLiteral("photos:") + path);
        co_return answer(photosAnswers, path);
    }
    std::optional<QImage> system(const QString& path, int) override {
        record(QStringLiteral("system:") + path);
        return answer(systemAnswers, path);
    }
    // The question is recorded before the delay, so it counts even while the answer is pending.
    // The cancel callback is ignored, so a delay once begun runs to its end.
    QCoro::Task<std::optional<QImage>> makers(QString path, int, std::function<bool()>) override {
        record(QStringLiteral("makers:") + path);
        if (makerDelayMs) co_await QCoro::sleepFor(std::chrono::milliseconds(makerDelayMs));
        co_return answer(makerAnswers, path);
    }
    // Draws a square of the requested size, so the size of the result tells a test which pixel
    // bucket the store asked for.
    QImage fileIcon(const QString& path, int px) override {
        record(QStringLiteral("fileIcon:") + path);
        return solid(px, px, Qt::gray);
    }
    // Records the extension exactly as received, which lets a test see that "d.HEIC" is asked for
    // as "heic".
    QImage typeIcon(const QString& ext, int px) override {
        record(QStringLiteral("typeIcon:") + ext);
        return solid(px, px, Qt::lightGray);
    }

  private:
    // The mutex is not recursive: record() and answer() each take it and release it on return, so
    // neither may be called with it held.
    void record(const QString& call) {
        std::lock_guard lock(m_mutex);
        m_calls.append(call);
    }
    std::optional<QImage> answer(const QMap<QString, QImage>& table, const QString& path) {
        std::lock_guard lock(m_mutex);
        // The explicit check keeps "no entry" apart from an entry holding a null image; value()
        // alone would return a null image for both.
        if (!table.contains(path)) return std::nullopt;
        return table.value(path);
    }
    std::mutex m_mutex;
    QStringList m_calls;
};

// Members are initialised in the order they are declared, and make() reads root and sources, so
// store has to stay last.
struct Rig {
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    QString root = TestEnv::freshDir(QStringLiteral("cache"));
    std::unique_ptr<ThumbStore> store = make();

    // Builds a store on the same directory and sources. Replacing the old one with it empties the
    // memory cache but keeps the PNG files, which is how a test reaches the disk path.
    std::unique_ptr<ThumbStore> make() {
        return std::make_unique<ThumbStore>(ThumbStore::Options{root, sources});
    }
    // Blocks until the request has finished. An empty cancelled function means that the request is
    // not cancellable.
    std::optional<QImage> image(const QString& path, double side, ThumbStore::Cancelled cancelled = {}) {
        return TestEnv::waitFor(store->image(path, side, std::move(cancelled)));
    }
    // Takes the pixel bucket, not the side. The name depends on the file's modification time at
    // the moment of the call, so after setMtime() the same arguments give another path.
    QString pngOf(const QString& path, int px) const {
        return store->dir() + QLatin1Char('/') + ThumbStore::digest(path, QStringLiteral("thumb"), px) +
               QStringLiteral(".png");
    }
    int pngCount() const {
        return int(QDir(store->dir()).entryList({QStringLiteral("*.png")}, QDir::Files).size());
    }
};

// Creates missing parent folders and truncates an existing file, so it can also overwrite a cache
// file with broken bytes. Returns the path so that it can be used inside an expression.
QString touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

// Sets access and modification time together; nsec is the fraction, so 250000000 means a quarter
// of a second. A failed ASSERT leaves this helper but not the test that called it.
void setMtime(const QString& path, qint64 sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Polls for up to ten seconds, because the PNG may appear after the request has been answered. It
// decodes the file instead of testing that it exists, since a broken or half-written file would
// exist too. qWait() keeps the event loop running meanwhile.
bool waitForLoadable(const QString& png) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        if (VipsBridge::loadPng(png)) return true;
        QTest::qWait(20);
    }
    return false;
}

TEST(ThumbStoreTest, BucketsAndKeys) {
    // The results match twice the side, rounded up to 64, 128, 256, 512 or 768: 32 gives 64, 32.5
    // gives 65 and so 128, and 1000 is capped at 768. Negative and non-finite sides give the
    // smallest bucket, even positive infinity.
    const std::pair<double, int> buckets[] = {
        {-5, 64},   {0, 64},    {32, 64},   {32.5, 128}, {40, 128}, {60, 128},      {64, 128},      {65, 256},
        {100, 256}, {256, 512}, {384, 768}, {1000, 768}, {NAN, 64}, {INFINITY, 64}, {-INFINITY, 64}};
    for (const auto& [side, px] : buckets) EXPECT_EQ(ThumbStore::bucket(side), px) << side;

    // A whole number of seconds is written with ".0". Any change to this text changes the file
    // names and so orphans existing cache files.
    EXPECT_EQ(ThumbStore::keyText(QStringLiteral("/a/b.jpg"), QStringLiteral("thumb"), 1700000000, 128),
              QStringLiteral("v2|thumb|/a/b.jpg|1700000000.0|128"));
    EXPECT_EQ(ThumbStore::keyText(QStringLiteral("/a/b.jpg"), QStringLiteral("motion"), 1700000000.25, 64),
              QStringLiteral("v2|motion|/a/b.jpg|1700000000.25|64"));
    // The accented letter and the space check that the path is hashed as UTF-8, without escaping.
    const QString file = touch(TestEnv::freshDir(QStringLiteral("keys")) + QStringLiteral("/é photo.jpg"));
    // Hashes the expected key text independently of the store, which pins the digest to lower-case
    // hex SHA-256 of that text.
    const auto sha = [](const QString& text) {
        return QString::fromLatin1(
            QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    };
    setMtime(file, 1700000000, 0);
    EXPECT_EQ(ThumbStore::digest(file, QStringLiteral("thumb"), 256),
              sha(QStringLiteral("v2|thumb|") + file + QStringLiteral("|1700000000.0|256")));
    // A quarter of a second is exact in binary floating point, so the key reads ".25" without
    // rounding noise.
    setMtime(file, 1700000000, 250000000);
    EXPECT_EQ(ThumbStore::digest(file, QStringLiteral("thumb"), 256),
              sha(QStringLiteral("v2|thumb|") + file + QStringLiteral("|1700000000.25|256")));
    EXPECT_EQ(ThumbStore::digest(QStringLiteral("photos://X/L0/001/a.jpg"), QStringLiteral("thumb"), 64),
              sha(QStringLiteral("v2|thumb|photos://X/L0/001/a.jpg|0.0|64")));
    // This 64 is the length of a SHA-256 in hex digits, not the pixel size passed in.
    EXPECT_EQ(ThumbStore::digest(file, QStringLiteral("thumb"), 64).size(), 64);
}

TEST(ThumbStoreTest, SourcesAreAskedInOrder) {
    Rig rig;
    const QString dir = TestEnv::freshDir(QStringLiteral("order"));
    const QString doc = touch(dir + QStringLiteral("/a.pdf"));
    const QString photo = touch(dir + QStringLiteral("/b.jpg"));
    // The file is an ordinary one; the folder ending in ".photoslibrary" in its path is what sends
    // it to the library first.
    const QString inLibrary = touch(dir + QStringLiteral("/L.photoslibrary/originals/0/c.jpg"));
    // The upper-case extension is deliberate: the placeholder below must be asked for in lower
    // case.
    const QString item = QStringLiteral("photos://0A2B3C4D-0000-0000-0000-000000000001/L0/001/d.HEIC");
    const QString missing = dir + QStringLiteral("/gone.xyz");
    rig.sources->systemAnswers[doc] = solid(128, 64, Qt::red);
    rig.sources->makerAnswers[photo] = solid(128, 96, Qt::blue);
    rig.sources->makerAnswers[inLibrary] = solid(96, 128, Qt::green);

    // The expected size also selects the request: 64 x 64 is asked with side 32, any other size
    // with side 64, which is the 128-pixel bucket.
    struct Case {
        QString path;
        QStringList calls;
        QSize size;
    };
    const Case cases[] = {
        {doc, {QStringLiteral("system:") + doc}, {128, 64}},
        {photo, {QStringLiteral("system:") + photo, QStringLiteral("makers:") + photo}, {128, 96}},
        // Library files go to the library, then to the makers; never to the system thumbnailer.
        {inLibrary,
         {QStringLiteral("photos:") + inLibrary, QStringLiteral("makers:") + inLibrary},
         {96, 128}},
        // A Photos item the library cannot deliver shows its type's placeholder.
        {item, {QStringLiteral("photos:") + item, QStringLiteral("typeIcon:heic")}, {128, 128}},
        {missing,
         {QStringLiteral("system:") + missing, QStringLiteral("makers:") + missing,
          QStringLiteral("typeIcon:xyz")},
         {128, 128}},
        // A folder gets its icon, which is not cached: asked again it is made again.
        {dir,
         {QStringLiteral("system:") + dir, QStringLiteral("makers:") + dir,
          QStringLiteral("fileIcon:") + dir},
         {64, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        rig.sources->forget();
        const auto image = rig.image(c.path, c.size == QSize(64, 64) ? 32 : 64);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.size);
        EXPECT_EQ(rig.sources->calls(), c.calls);
    }
    rig.sources->forget();
    rig.image(dir, 32);
    // System, makers and file icon are asked once more; a cached folder icon would have left the
    // list empty.
    EXPECT_EQ(rig.sources->calls().size(), 3);
    // Placeholders are kept per extension: the second HEIC item asks no type icon.
    rig.sources->forget();
    rig.image(QStringLiteral("photos://0A2B3C4D-0000-0000-0000-000000000002/L0/001/e.heic"), 64);
    EXPECT_EQ(rig.sources->calls().size(), 1);
    // Equal cache keys mean that both are the same shared image; two separately drawn icons with
    // equal pixels would differ.
    EXPECT_EQ(rig.store->placeholder(QStringLiteral("/x/a.HEIC")).cacheKey(),
              rig.store->placeholder(QStringLiteral("/y/b.heic")).cacheKey());
}

TEST(ThumbStoreTest, MemoryThenDiskThenANewKeyForANewMtime) {
    Rig rig;
    const QString photo = touch(TestEnv::freshDir(QStringLiteral("cached")) + QStringLiteral("/p.jpg"));
    // A fixed time makes the key stable here and certain to differ after the change further down.
    setMtime(photo, 1700000000, 0);
    rig.sources->makerAnswers[photo] = solid(128, 96, Qt::blue);
    ASSERT_TRUE(rig.image(photo, 40));
    // The PNG must be complete before the store is replaced, or the new one would find nothing on
    // disk and ask the sources.
    ASSERT_TRUE(waitForLoadable(rig.pngOf(photo, 128)));
    // Sides 40 and 60 share the 128-pixel picture: from memory, nothing asked.
    rig.sources->forget();
    EXPECT_EQ(rig.image(photo, 60)->size(), QSize(128, 96));
    EXPECT_TRUE(rig.sources->calls().isEmpty());
    // A new store reads the PNG from disk; no part file is left beside it.
    rig.store = rig.make();
    const auto disk = rig.image(photo, 60);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_TRUE(rig.sources->calls().isEmpty());
    EXPECT_EQ(QDir(rig.store->dir()).entryList(QDir::Files).size(), 1);
    // A cancelled request still gets what is cached.
    EXPECT_TRUE(rig.image(photo, 60, [] { return true; }));
    // Side 65 asks for 256 pixels: its own key.
    rig.image(photo, 65);
    // One question to system and one to makers; the list was still empty from the steps before.
    EXPECT_EQ(rig.sources->calls().size(), 2);
    ASSERT_TRUE(waitForLoadable(rig.pngOf(photo, 256)));
    EXPECT_EQ(rig.pngCount(), 2);
    // A new modification time makes the picture again and writes another PNG.
    setMtime(photo, 1700000100, 0);
    rig.sources->forget();
    rig.image(photo, 60);
    EXPECT_EQ(rig.sources->calls(),
              QStringList({QStringLiteral("system:") + photo, QStringLiteral("makers:") + photo}));
    // pngOf() now names the file for the new time, so this waits for the new PNG and not for the
    // old one.
    ASSERT_TRUE(waitForLoadable(rig.pngOf(photo, 128)));
    // The 128 and 256 pictures of the old time stay on disk beside the new 128 one.
    EXPECT_EQ(rig.pngCount(), 3);

    // Clearing removes the pictures from memory and disk but leaves both directories in place for
    // later writes.
    rig.store->clear();
    EXPECT_EQ(rig.store->memoryCount(), 0);
    EXPECT_TRUE(QDir(rig.store->dir()).exists() && QDir(rig.store->motion()).exists());
    EXPECT_EQ(rig.pngCount(), 0);
}

TEST(ThumbStoreTest, CancelledBrokenAndJoinedRequests) {
    Rig rig;
    const QString dir = TestEnv::freshDir(QStringLiteral("requests"));
    const QString photo = touch(dir + QStringLiteral("/p.jpg"));
    rig.sources->makerAnswers[photo] = solid(64, 64, Qt::red);
    // Cancelled before anything was made: nothing is asked.
    EXPECT_EQ(rig.image(photo, 32, [] { return true; }), std::nullopt);
    EXPECT_TRUE(rig.sources->calls().isEmpty());

    // A cache file that does not decode is a miss: made again and rewritten.
    const QString png = rig.pngOf(photo, 64);
    // The bytes begin like a PNG but hold no image, so the file is found under the right name and
    // fails only when decoded.
    touch(png, "\x89PNG broken");
    EXPECT_EQ(rig.image(photo, 32)->pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(rig.sources->calls().size(), 2);
    ASSERT_TRUE(waitForLoadable(png));

    // Three requests for one key at once make the picture once.
    const QString slow = touch(dir + QStringLiteral("/slow.jpg"));
    rig.sources->makerAnswers[slow] = solid(64, 48, Qt::green);
    rig.sources->makerDelayMs = 150;
    rig.sources->forget();
    // Sides 32, 30 and 20 all fall in the 64-pixel bucket and so share a key. All three start
    // before the first wait; waiting for one earlier would let the others be answered from memory
    // without testing the join.
    auto a = rig.store->image(slow, 32);
    auto b = rig.store->image(slow, 30);
    auto c = rig.store->image(slow, 20);
    EXPECT_EQ(TestEnv::waitFor(std::move(a))->size(), QSize(64, 48));
    EXPECT_EQ(TestEnv::waitFor(std::move(b))->size(), QSize(64, 48));
    EXPECT_EQ(TestEnv::waitFor(std::move(c))->size(), QSize(64, 48));
    EXPECT_EQ(rig.sources->calls().count(QStringLiteral("makers:") + slow), 1);
}

TEST(ThumbStoreTest, BumpEpochTellsTheViews) {
    QSignalSpy spy(&ThumbEpoch::shared(), &ThumbEpoch::valueChanged);
    // The epoch is shared by the whole process, so the test compares with the value before the
    // bump and not with a fixed number.
    const int before = ThumbEpoch::shared().value();
    ThumbStore::bumpEpoch();
    // wait() succeeds only for a signal that arrives while it runs, so the change has to be
    // delivered through the event loop and not inside bumpEpoch().
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(ThumbEpoch::shared().value(), before + 1);
}

TEST(ThumbStoreTest, ContactSheetOfEveryKind) {
    const QString dir = TestEnv::freshDir(QStringLiteral("sheet"));
    const auto p = [&](const char* name) { return dir + QLatin1Char('/') + QString::fromLatin1(name); };
    ASSERT_TRUE(fixtures::writeImage(p("photo.jpg"), fixtures::ramp(1200, 800, QColor(230, 120, 30))));
    // The full picture is red and its embedded thumbnail blue, so the colour of the tile shows
    // which of them was used.
    ASSERT_TRUE(fixtures::writeImage(p("exif-thumb.jpg"), fixtures::ramp(4000, 3000, Qt::red)));
    ASSERT_TRUE(fixtures::addExif(p("exif-thumb.jpg"), fixtures::ramp(160, 120, QColor(40, 90, 220)), 0));
    ASSERT_TRUE(fixtures::writeImage(p("turned.jpg"), fixtures::ramp(600, 300, QColor(30, 160, 90))));
    // EXIF orientation 6 asks for a quarter turn clockwise, so this 600 x 300 picture is upright
    // when it is taller than wide.
    ASSERT_TRUE(fixtures::addExif(p("turned.jpg"), QImage(), 6));
    // An extreme shape: fitted to 128 pixels wide, its height is 8 * 128 / 1000, about one pixel,
    // and must not become zero.
    ASSERT_TRUE(fixtures::writeImage(p("wide.png"), fixtures::ramp(1000, 8, QColor(200, 40, 160)), "PNG"));
    ASSERT_TRUE(fixtures::writeHeic(p("photo.heic"), fixtures::ramp(96, 64, QColor(38, 140, 64))));
    ASSERT_TRUE(fixtures::writeDng(p("camera.dng"), 300, 200, 80, Qt::green));
    // The frames are red and then blue, so the tile shows which frame was taken; the APNG uses the
    // same pair.
    ASSERT_TRUE(fixtures::writeAnimatedGif(
        p("anim.gif"), {solid(48, 32, QColor(230, 25, 25)), solid(48, 32, QColor(25, 38, 230))}, 80));
    ASSERT_TRUE(fixtures::writeApng(
        p("anim.png"), {solid(48, 32, QColor(230, 25, 25)), solid(48, 32, QColor(25, 38, 230))}));
    ASSERT_TRUE(fixtures::writePdf(p("doc.pdf")));
    ASSERT_TRUE(fixtures::writeMp3(p("song.mp3"),
                                   {fixtures::jpegBytes(fixtures::ramp(300, 300, QColor(120, 60, 200)))}));
    ASSERT_TRUE(fixtures::writeClip(p("clip.mp4"), 1.0));
    touch(p("notes.txt"), "plain text");
    QDir().mkpath(p("folder"));

    // With null given for the sources, the store works with the real ones.
    ThumbStore store(ThumbStore::Options{TestEnv::freshDir(QStringLiteral("sheet-cache")), nullptr});
    struct Tile {
        const char* label;
        QString path;
        bool picture;  // made by a maker, not an icon
    };
    const Tile tiles[] = {
        {"JPEG", p("photo.jpg"), true},
        {"EXIF thumbnail", p("exif-thumb.jpg"), true},
        {"orientation 6", p("turned.jpg"), true},
        {"1000 x 8 PNG", p("wide.png"), true},
        {"HEIC", p("photo.heic"), true},
        {"DNG", p("camera.dng"), true},
        {"GIF", p("anim.gif"), true},
        {"APNG", p("anim.png"), true},
        {"PDF", p("doc.pdf"), true},
        {"MP3 artwork", p("song.mp3"), true},
        {"video", p("clip.mp4"), true},
        {"text file", p("notes.txt"), false},
        {"folder", p("folder"), false},
        {"missing .psd", p("missing.psd"), false},
        {"photos:// item", QStringLiteral("photos://0A2B3C4D-0000-0000-0000-000000000009/L0/001/x.mov"),
         false}};
    const int cell = 150, columns = 5;
    // Rounds up so that a partly filled last row gets its space: 15 tiles give (15 + 4) / 5 = 3
    // rows. Each row is 24 pixels higher than a cell, for the caption.
    const int rows = int((std::size(tiles) + columns - 1) / columns);
    QImage sheet(columns * cell, rows * (cell + 24), QImage::Format_RGB32);
    sheet.fill(QColor(0xf5, 0xf5, 0xf7));
    QPainter painter(&sheet);
    QFont font;
    font.setPixelSize(12);
    painter.setFont(font);
    for (size_t i = 0; i < std::size(tiles); ++i) {
        SCOPED_TRACE(tiles[i].label);
        const auto image = TestEnv::waitFor(store.image(tiles[i].path, 64));
        // A failure here ends the test before the sheet is saved.
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->isNull());
        if (tiles[i].picture) {
            EXPECT_GE(std::max(image->width(), image->height()), 8);
        }
        // Tiles run left to right, then down. Tile 7 is in column 2 of row 1, so its box starts at
        // x = 2 * 150 + 11 = 311 and y = 174 + 11 = 185.
        const QRect box((int(i) % columns) * cell + 11, (int(i) / columns) * (cell + 24) + 11, 128, 128);
        painter.fillRect(box, QColor(0xe4, 0xe6, 0xea));
        // Smaller pictures are enlarged to the box as well, so the caption gives the real size of
        // the thumbnail. A 128 x 64 picture keeps its size and is centred 32 pixels down.
        const QImage shown = image->scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(box.x() + (box.width() - shown.width()) / 2,
                          box.y() + (box.height() - shown.height()) / 2, shown);
        painter.setPen(QColor(0x30, 0x30, 0x36));
        // The caption starts 3 pixels inside the cell and is 144 wide, leaving 3 on the right. It
        // ends 162 pixels below the top of the row, within the 174 available.
        painter.drawText(QRect(box.x() - 8, box.bottom() + 4, cell - 6, 20), Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromLatin1(tiles[i].label) + QStringLiteral("  ") +
                             QString::number(image->width()) + QStringLiteral("x") +
                             QString::number(image->height()));
    }
    // The painter must let go of the image before it is saved.
    painter.end();
    // The path is relative, so the sheet lands in the working directory of the test run.
    EXPECT_TRUE(sheet.save(QStringLiteral("ThumbStoreTest-sheet.png")));
}

}  // namespace
