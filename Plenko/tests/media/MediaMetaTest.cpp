// MediaMeta from image files with EXIF and from a clip with a creation time; the twin key,
// the summary line and the stored form; MediaCache's batches over a fake core.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <nlohmann/json.hpp>
#include <ostream>

#include "../state/FakeCore.h"
#include "MediaFixtures.h"
#include "MediaMeta.h"
#include "TestMain.h"

// GoogleTest finds this by argument lookup, so it has to be in the namespace of MediaMeta and not
// in the unnamed one below. Failing comparisons then show the fields in words.
void PrintTo(const MediaMeta& m, std::ostream* os) {
    const auto opt = [](const std::optional<QString>& s) {
        return s ? "\"" + s->toStdString() + "\"" : "none";
    };
    *os << m.width << "x" << m.height << " captured " << opt(m.captured) << " camera " << opt(m.camera)
        << " lens " << opt(m.lens) << " gps " << opt(m.gps) << " duration "
        << (m.duration ? std::to_string(*m.duration) : "none");
}

namespace {

// The static makes the folder once, on the first call, and all tests here share it. File names
// must therefore differ between tests.
QString fixture(const char* name) {
    static const QString dir = TestEnv::freshDir(QStringLiteral("meta"));
    return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

// Sets just the path and the kind; the kind is given by hand, so a test can pass a text file off
// as a video.
FileItem item(const QString& path, const char* kind) {
    FileItem f;
    f.path = path;
    f.kind = QString::fromLatin1(kind);
    return f;
}

// Each case writes a JPEG, adds EXIF if it has any, and compares everything read back in one go,
// so a field that should be absent is checked too.
TEST(MediaMetaTest, ReadsImageFacts) {
    using fixtures::ExifField;
    struct Case {
        const char* name;
        int w, h, orientation;
        QList<ExifField> fields;
        MediaMeta expected;
    };
    // In the first case orientation 6 swaps 400 x 300 to 300 x 400, the original time wins over
    // the digitized one, and the fraction is added as ".123". Its latitude is 37 + 19 / 60 +
    // 54.552 / 3600 = 37.33182. The second case has only the digitized time, which still takes the
    // original's fraction, a maker without a model, and a latitude without a longitude, which
    // gives no position.
    const Case cases[] = {
        {"turned.jpg",
         400,
         300,
         6,
         {{"Exif.Photo.DateTimeOriginal", QStringLiteral("2023:05:06 07:08:09"), {}},
          {"Exif.Photo.SubSecTimeOriginal", QStringLiteral("123"), {}},
          {"Exif.Photo.DateTimeDigitized", QStringLiteral("2024:01:01 00:00:00"), {}},
          {"Exif.Image.Make", QStringLiteral("Maker"), {}},
          {"Exif.Image.Model", QStringLiteral("Cam 1"), {}},
          {"Exif.Photo.LensModel", QStringLiteral("50mm"), {}},
          {"Exif.GPSInfo.GPSLatitude", QString(), {{37, 1}, {19, 1}, {54552, 1000}}},
          {"Exif.GPSInfo.GPSLongitude", QString(), {{122, 1}, {1, 1}, {52248, 1000}}}},
         {300, 400, QStringLiteral("2023:05:06 07:08:09.123"), QStringLiteral("Maker Cam 1"),
          QStringLiteral("50mm"), QStringLiteral("37.33182,122.03118"), std::nullopt}},
        {"digitized.jpg",
         64,
         48,
         0,
         {{"Exif.Photo.DateTimeDigitized", QStringLiteral("2024:01:01 00:00:00"), {}},
          {"Exif.Photo.SubSecTimeOriginal", QStringLiteral("5"), {}},
          {"Exif.Image.Make", QStringLiteral("Maker"), {}},
          {"Exif.GPSInfo.GPSLatitude", QString(), {{37, 1}, {0, 1}, {0, 1}}}},
         {64, 48, QStringLiteral("2024:01:01 00:00:00.5"), QStringLiteral("Maker"), std::nullopt,
          std::nullopt, std::nullopt}},
        {"plain.jpg",
         64,
         48,
         0,
         {},
         {64, 48, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = fixture(c.name);
        ASSERT_TRUE(fixtures::writeImage(path, fixtures::ramp(c.w, c.h, Qt::red)));
        // The plain case skips this step, so its file is read just as Qt wrote it.
        if (c.orientation || !c.fields.isEmpty()) {
            ASSERT_TRUE(fixtures::addExif(path, QImage(), c.orientation, c.fields));
        }
        EXPECT_EQ(MediaMeta::read(item(path, "image")), c.expected);
    }
    // A file that isn't there gives the empty facts and not an error.
    EXPECT_EQ(MediaMeta::read(item(fixture("missing.jpg"), "image")), MediaMeta{});
}

TEST(MediaMetaTest, ReadsAClipWithItsCreationTime) {
    const QString clip = fixture("clip.mp4");
    QProcess p;
    // Run here and not through fixtures::writeClip(), which has no way to pass a creation time.
    p.start(QStringLiteral("/usr/bin/ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=320x180:rate=10:duration=1.5"), QStringLiteral("-c:v"),
             QStringLiteral("mpeg4"), QStringLiteral("-metadata"),
             QStringLiteral("creation_time=2024-03-04T05:06:07.250000Z"), clip});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);
    const MediaMeta m = MediaMeta::read(item(clip, "video"));
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 180);
    // Stops the test if there is no duration, as the next line dereferences it.
    ASSERT_TRUE(m.duration);
    // The tolerance is half a frame at 10 frames a second.
    EXPECT_NEAR(*m.duration, 1.5, 0.05);
    // The quarter second in the tag is dropped.
    EXPECT_EQ(m.captured, std::optional<QString>(QStringLiteral("2024-03-04T05:06:07Z")));
    EXPECT_EQ(m.camera, std::nullopt);
    // The QuickTime creation date wins over creation_time; offsets are turned into UTC.
    const MediaMeta tagged = MediaMeta::fromProbe(
        R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":-1920,"height":1080}],
            "format":{"duration":"12.34","tags":{"creation_time":"2020-01-01T00:00:00Z",
            "com.apple.quicktime.creationdate":"2021-06-01T12:00:00+0200"}}})");
    EXPECT_EQ(tagged.width, 1920);
    EXPECT_EQ(tagged.captured, std::optional<QString>(QStringLiteral("2021-06-01T10:00:00Z")));
    const QString text = fixture("notes.txt");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a clip");
    f.close();
    EXPECT_EQ(MediaMeta::read(item(text, "video")), MediaMeta{});  // ffprobe fails: nothing known
}

TEST(MediaMetaTest, SignatureSummaryAndStoredForm) {
    MediaMeta m{4000,         3000,        QStringLiteral("2023:05:06 07:08:09"), std::nullopt, std::nullopt,
                std::nullopt, std::nullopt};
    // Seven fields joined by bars, with the absent ones left empty so that each keeps its place.
    // Facts with nothing in them have no signature at all, so two unknown files don't pass for
    // twins.
    EXPECT_EQ(m.signature(), std::optional<QString>(QStringLiteral("4000|3000|2023:05:06 07:08:09||||")));
    EXPECT_EQ(MediaMeta{}.signature(), std::nullopt);
    // Absent parts are left out of the summary together with their separators, and the duration is
    // cut to one decimal: 12.34 becomes 12.3.
    const MediaMeta video{1920, 1080, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 12.34};
    EXPECT_EQ(video.summary(), QStringLiteral("1920\u00D71080 \u00B7 12.3s"));
    EXPECT_EQ(MediaMeta{}.summary(), QStringLiteral("No metadata"));
    EXPECT_EQ((MediaMeta{0, 0, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("1.00000,2.00000"),
                         std::nullopt})
                  .summary(),
              QStringLiteral("GPS"));
    // All fields set. 1.25 lies exactly between two steps, and both texts expect 1.2.
    const MediaMeta full{
        1, 2, QStringLiteral("c"), QStringLiteral("cam"), QStringLiteral("lens"), QStringLiteral("g"), 1.25};
    EXPECT_EQ(full.signature(), std::optional<QString>(QStringLiteral("1|2|c|cam|lens|g|1.2")));
    EXPECT_EQ(full.summary(), QStringLiteral("1\u00D72 \u00B7 c \u00B7 cam \u00B7 1.2s \u00B7 GPS"));
    // The two differ only in the capture time, so this fails if the hash leaves that field out.
    EXPECT_NE(qHash(m), qHash(MediaMeta{4000, 3000, QString(), std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt}));

    // Absent fields are not written as null but left out.
    EXPECT_EQ(MediaCache::encode(m),
              std::optional<QString>(
                  QStringLiteral(R"({"width":4000,"height":3000,"captured":"2023:05:06 07:08:09"})")));
    // The stored form keeps the duration in full, unlike the signature: 1.25 comes back as 1.25.
    EXPECT_EQ(MediaCache::decode(MediaCache::encode(full)), std::optional<MediaMeta>(full));
    // Unknown keys are ignored.
    EXPECT_EQ(MediaCache::decode(QStringLiteral(R"({"width":1,"height":2,"extra":true})")),
              std::optional<MediaMeta>(MediaMeta{1, 2}));
    // One bad field spoils the whole entry, even an optional one: a height that is missing or a
    // string, a numeric position, a fractional width, and text that is no JSON object.
    for (const char* bad :
         {R"({"width":1})", R"({"width":1,"height":"2"})", R"({"width":1,"height":2,"gps":3})", "not json",
          "[1,2]", R"({"width":1.5,"height":2})"})
        EXPECT_EQ(MediaCache::decode(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_EQ(MediaCache::decode(std::nullopt), std::nullopt);

    // A pixel digest rides along with the facts; the facts read the same with or without it.
    const QByteArray digest(32, '\x7f');
    // The digest is 32 bytes long. One of 31 bytes is left out without a complaint, and the result
    // equals the form without a digest.
    const auto withDigest = MediaCache::encode(full, digest);
    EXPECT_EQ(MediaCache::decode(withDigest), std::optional<MediaMeta>(full));
    EXPECT_EQ(MediaCache::decodePixels(withDigest), std::optional<QByteArray>(digest));
    EXPECT_EQ(MediaCache::encode(full, QByteArray(31, 'x')), MediaCache::encode(full)) << "not a digest";
    // Missing, too short, malformed or not a string: in each case there is no digest, even where
    // the facts beside it are sound.
    for (const char* bad :
         {R"({"width":1,"height":2})", R"({"width":1,"height":2,"pixels":"AAAA"})",
          R"({"width":1,"height":2,"pixels":"!!"})", R"({"width":1,"height":2,"pixels":3})", "not json"})
        EXPECT_EQ(MediaCache::decodePixels(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_EQ(MediaCache::decodePixels(std::nullopt), std::nullopt);
}

// 1001 paths make batches of 500, 500 and 1, and the middle one is made to fail. The second half
// covers empty input and the batches of set().
TEST(MediaMetaTest, CacheGetAsksInBatchesAndKeepsWhatArrives) {
    fake::state().reset();
    int batch = 0;
    {
        QMutexLocker l(&fake::state().lock);
        // Counts only the media_cache_get requests. The second gets an error, the others one row
        // for each path asked for.
        fake::state().answer = [&batch](const fake::json& request) -> fake::json {
            if (request["op"] != "media_cache_get") return {{"ok", nullptr}};
            if (++batch == 2) return {{"error", "database is locked"}};
            fake::json rows = fake::json::array();
            for (const auto& p : request["paths"])
                rows.push_back(
                    {{"path", p}, {"dhash", 7}, {"fprint", nullptr}, {"meta", R"({"width":1,"height":1})"}});
            return {{"ok", rows}};
        };
    }
    QList<QString> paths;
    for (int i = 0; i < 1001; ++i) paths.append(QStringLiteral("/p/%1.jpg").arg(i));
    const auto rows = TestEnv::waitFor(MediaCache::get(paths, fake::core()));
    std::vector<fake::json> requests;
    {
        // Copies the requests under the lock, so the checks below work on a fixed list.
        QMutexLocker l(&fake::state().lock);
        requests = fake::state().requests;
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["paths"].size(), 500u);
    EXPECT_EQ(requests[1]["paths"].size(), 500u);
    EXPECT_EQ(requests[2]["paths"].size(), 1u);
    // 500 rows from the first batch and 1 from the third. The error costs only its own paths, 500
    // to 999, and doesn't stop the batch after it.
    EXPECT_EQ(rows.size(), 501);
    EXPECT_TRUE(rows.contains(QStringLiteral("/p/0.jpg")) && rows.contains(QStringLiteral("/p/1000.jpg")));
    EXPECT_FALSE(rows.contains(QStringLiteral("/p/500.jpg")));
    EXPECT_EQ(rows.value(QStringLiteral("/p/3.jpg")).dhash, std::optional<qint64>(7));

    // Clears the recorded requests. As exactly two are counted at the end, both from the long
    // set(), the empty get() and set() must have sent nothing.
    fake::state().reset();
    EXPECT_TRUE(TestEnv::waitFor(MediaCache::get({}, fake::core())).isEmpty());
    TestEnv::waitFor(MediaCache::set({}, fake::core()));
    // All 501 items are the same, so this also shows that batches go by count and that duplicates
    // are not merged.
    QList<nlohmann::json> items(501, nlohmann::json{{"path", "/p/a.jpg"}, {"key", "k"}});
    TestEnv::waitFor(MediaCache::set(items, fake::core()));
    QMutexLocker l(&fake::state().lock);
    ASSERT_EQ(fake::state().requests.size(), 2u);
    EXPECT_EQ(fake::state().requests[0]["op"], "media_cache_set");
    EXPECT_EQ(fake::state().requests[0]["items"].size(), 500u);
    EXPECT_EQ(fake::state().requests[1]["items"].size(), 1u);
}

}  // namespace
