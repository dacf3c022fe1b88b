// The shrink groups' own fixtures and judges: the test signal, the pixel comparison and the list
// of lost metadata, including the EXIF block a JPEG XL file keeps brotli-compressed.
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vips/vips.h>

#include <QFile>
#include <QImage>
#include <QtEndian>
#include <exiv2/exiv2.hpp>

#include "FileMeta.h"
#include "SelfTest.h"
#include "TestMain.h"
#include "VipsBridge.h"

namespace {

// Fixtures are built, damaged in one known way and handed to the judges, which must report exactly
// that damage and nothing else. The helpers form the toolbox for this: some rewrite EXIF or file
// times in place, others assemble JPEG XL boxes byte by byte. Each test works in its own fresh
// directory. A file's modification time is itself judged, so a helper that rewrites a file puts
// the times back, and a time under test is set last.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads four bytes at `at` without a bounds check, so callers assert the size first.
quint32 le32(const QByteArray& bytes, int at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

void setMtime(const QString& path, double seconds) {
    const timespec when{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Rewrites the EXIF values of a picture with `edit`, keeping its dates.
void editExif(const QString& path, const std::function<void(Exiv2::ExifData&)>& edit) {
    // The times are taken before the rewrite, which would otherwise move the modification time and
    // add "modified date" to the losses a case expects.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    edit(image->exifData());
    image->writeMetadata();
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Takes degrees, minutes and seconds as three fractions separated by spaces. The hemisphere is a
// separate tag and stays as it was.
void setLatitude(Exiv2::ExifData& exif, const char* rationals) {
    Exiv2::URationalValue v;
    v.read(rationals);
    exif["Exif.GPSInfo.GPSLatitude"] = v;
}

// A container box: a big-endian length that counts its own 8-byte header, then the four-character
// type and the payload. Two bytes of payload give a length of 10.
QByteArray box(const QByteArray& type, const QByteArray& payload) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(8 + payload.size()), out.data());
    return out + type + payload;
}

QByteArray brotli(const QByteArray& data) {
    // `size` goes in as the room available and comes back as the bytes written, so the buffer is
    // cut to it afterwards. Without the cut, trailing zeros would follow the stream.
    size_t size = BrotliEncoderMaxCompressedSize(size_t(data.size()));
    QByteArray out(qsizetype(size), '\0');
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      size_t(data.size()), reinterpret_cast<const uint8_t*>(data.constData()),
                                      &size, reinterpret_cast<uint8_t*>(out.data())));
    out.truncate(qsizetype(size));
    return out;
}

// Gives each test an empty directory, so names such as rich.jpg can recur between tests.
class ShrinkFixtureTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = TestEnv::freshDir(QStringLiteral("shrinkfix")); }
    QString dir;
};

TEST_F(ShrinkFixtureTest, TheTestSignalHasItsHeaderAndTheSameBytesEveryRun) {
    const QString a = dir + QStringLiteral("/a.wav");
    const QString b = dir + QStringLiteral("/b.wav");
    const QString empty = dir + QStringLiteral("/empty.wav");
    SelfTest::writeWAV(a, 3);
    SelfTest::writeWAV(b, 3);
    SelfTest::writeWAV(empty, 0);
    const QByteArray wav = readAll(a);
    // 44 header bytes plus 3 s of 44100 frames at 4 bytes each, 529244 in all. The reads below
    // depend on it.
    ASSERT_EQ(wav.size(), 44 + 3 * 44100 * 4);
    EXPECT_EQ(wav.left(4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file, hence 36 and not 44 plus the data.
    EXPECT_EQ(le32(wav, 4), 36u + 3 * 44100 * 4);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le32(wav, 20), 0x00020001u);  // PCM, two channels
    EXPECT_EQ(le32(wav, 24), 44100u);
    // Bytes per second: 44100 frames of 4 bytes.
    EXPECT_EQ(le32(wav, 28), 176400u);
    EXPECT_EQ(le32(wav, 32), 0x00100004u);  // block align 4, 16 bits
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), 3u * 44100 * 4);
    // Frames 0 and 1 from the generator seeded with 7: -343, 537, 964, 1788.
    EXPECT_EQ(wav.mid(44, 8).toHex(), "a9fe1902c403fc06");
    EXPECT_EQ(readAll(b), wav);
    const QByteArray none = readAll(empty);
    // Zero seconds still gives a complete header, with a data length of 0.
    ASSERT_EQ(none.size(), 44);
    EXPECT_EQ(le32(none, 4), 36u);
    EXPECT_EQ(le32(none, 40), 0u);
}

TEST_F(ShrinkFixtureTest, SamePixelsIsExactAndIgnoresColoursUnderZeroAlpha) {
    // The libvips calls below need the library started.
    ASSERT_TRUE(VipsBridge::start());
    QImage picture(40, 30, QImage::Format_RGBA8888);
    // The factors keep each channel within a byte: 39 * 6 = 234 and 29 * 8 = 232. Columns 0 to 4
    // are fully transparent but still carry colours.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) picture.setPixelColor(x, y, QColor(x * 6, y * 8, 90, x < 5 ? 0 : 255));
    const QString png = dir + QStringLiteral("/p.png");
    ASSERT_TRUE(picture.save(png));

    const QString webp = dir + QStringLiteral("/p.webp");
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(png).constData(), nullptr);
    ASSERT_NE(v, nullptr);
    // Lossless WebP may alter colours under zero alpha unless told to keep them, so this file also
    // needs the comparison to ignore them.
    ASSERT_EQ(vips_webpsave(v, QFile::encodeName(webp).constData(), "lossless", TRUE, nullptr), 0);
    g_object_unref(v);

    // Copying past the right edge fills column 40 with transparent pixels. One opaque pixel there
    // makes the extra column visible as well.
    QImage larger = picture.copy(0, 0, 41, 30);
    larger.setPixelColor(40, 0, QColor(1, 2, 3));
    QImage offByOne = picture;
    // The pixel was 120, 80, 90. One step in one channel must already count as a difference.
    offByOne.setPixelColor(20, 10, QColor(20 * 6 + 1, 80, 90));
    QImage hidden = picture;
    // Column 2 lies in the transparent band, so nothing visible changes.
    for (int y = 0; y < 30; ++y) hidden.setPixelColor(2, y, QColor(255, 0, 255, 0));
    const QString larger_ = dir + QStringLiteral("/larger.png");
    const QString offByOne_ = dir + QStringLiteral("/off.png");
    const QString hidden_ = dir + QStringLiteral("/hidden.png");
    ASSERT_TRUE(larger.save(larger_) && offByOne.save(offByOne_) && hidden.save(hidden_));

    EXPECT_TRUE(SelfTest::samePixels(png, webp));
    EXPECT_FALSE(SelfTest::samePixels(png, larger_));
    EXPECT_FALSE(SelfTest::samePixels(png, offByOne_));
    EXPECT_TRUE(SelfTest::samePixels(png, hidden_));
    // A file that cannot be read counts as different.
    EXPECT_FALSE(SelfTest::samePixels(png, dir + QStringLiteral("/missing.png")));
}

TEST_F(ShrinkFixtureTest, LostMetadataNamesWhatAPictureNoLongerCarries) {
    const QString photo = dir + QStringLiteral("/rich.jpg");
    SelfTest::richPhoto(photo, QStringLiteral("jpg"), 120, 80);
    // The untouched fixture must lose nothing, or the cases below would prove nothing.
    EXPECT_EQ(SelfTest::lostMetadata(photo), QStringList());
    for (const char* type : {"tiff", "heic"}) {
        const QString other = dir + QStringLiteral("/rich.") + QLatin1String(type);
        SelfTest::richPhoto(other, QLatin1String(type), 120, 80);
        EXPECT_EQ(SelfTest::lostMetadata(other), QStringList()) << type;
    }

    const struct {
        const char* name;
        std::function<void(const QString&)> change;
        QStringList lost;
    } cases[] = {
        {"EXIF block gone",
         [](const QString& p) {
             editExif(p, [](Exiv2::ExifData& exif) {
                 // Erasing invalidates the iterator, so the loop continues from the one erase
                 // returns. Only the Photo group goes; GPS values sit in another group and must
                 // not be reported.
                 for (auto it = exif.begin(); it != exif.end();)
                     it = it->groupName() == "Photo" ? exif.erase(it) : std::next(it);
             });
         },
         {QStringLiteral("date taken")}},
        {"latitude 47.4985",
         [](const QString& p) {
             // 47 + 29/60 + 54.60/3600 = 47.4985, still close enough to pass.
             editExif(p, [](Exiv2::ExifData& e) { setLatitude(e, "47/1 29/1 5460/100"); });
         },
         {}},
        {"latitude 47.4995",
         [](const QString& p) {
             // 58.20 seconds give 47.4995, a thousandth of a degree further on and beyond the
             // tolerance.
             editExif(p, [](Exiv2::ExifData& e) { setLatitude(e, "47/1 29/1 5820/100"); });
         },
         {QStringLiteral("GPS")}},
        {"modified 0.9 s off", [](const QString& p) { setMtime(p, 1560000000.9); }, {}},
        {"modified 1.5 s off",
         [](const QString& p) { setMtime(p, 1560000001.5); },
         {QStringLiteral("modified date")}},
        {"tags gone",
         [](const QString& p) { ::removexattr(QFile::encodeName(p).constData(), "user.xdg.tags"); },
         {QStringLiteral("user.xdg.tags")}},
    };
    // The photo is made anew for each case, so one case's damage cannot show up in the next. The
    // two time cases place the limit between 0.9 and 1.5 s.
    for (const auto& c : cases) {
        const QString copy = dir + QStringLiteral("/case.jpg");
        QFile::remove(copy);
        SelfTest::richPhoto(copy, QStringLiteral("jpg"), 120, 80);
        c.change(copy);
        EXPECT_EQ(SelfTest::lostMetadata(copy), c.lost) << c.name;
    }

    // Not a picture at all: unreadable, then the file-level names.
    const QString text = dir + QStringLiteral("/notes.txt");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just text\n");
    f.close();
    // When the picture cannot be read, "unreadable" stands in for its EXIF names, while attributes
    // and date are still checked one by one.
    EXPECT_EQ(SelfTest::lostMetadata(text),
              (QStringList{QStringLiteral("unreadable"), QStringLiteral("user.xdg.tags"),
                           QStringLiteral("user.xdg.origin.url"), QStringLiteral("user.xdg.comment"),
                           QStringLiteral("modified date")}));
}

TEST_F(ShrinkFixtureTest, TheExifOfAJpegXlIsReadFromItsBrotliBox) {
    // The fixture's EXIF block as a JPEG XL container keeps it: a "brob" box of type "Exif".
    const QString photo = dir + QStringLiteral("/rich.jpg");
    SelfTest::richPhoto(photo, QStringLiteral("jpg"), 64, 48);
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
    image->readMetadata();
    Exiv2::Blob tiff;
    // Encodes the EXIF as a bare TIFF block, the form the reader must return byte for byte.
    Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, image->exifData());
    const QByteArray block(reinterpret_cast<const char*>(tiff.data()), qsizetype(tiff.size()));
    // An Exif box starts with a 4-byte offset to the TIFF header. Zero means it follows at once,
    // and the expected result leaves these bytes out.
    const QByteArray exifPayload = QByteArray(4, '\0') + block;
    const QByteArray signature = box("JXL ", QByteArrayLiteral("\x0d\x0a\x87\x0a"));
    const QByteArray ftyp = box("ftyp", QByteArray("jxl \0\0\0\0jxl ", 12));
    // Only the two-byte codestream marker, with no picture behind it. Finding the EXIF must
    // therefore work from the boxes alone.
    const QByteArray codestream = box("jxlc", QByteArrayLiteral("\xff\x0a"));

    // In a "brob" box the inner type stays uncompressed in front of the brotli data, so it can be
    // recognised before unpacking.
    EXPECT_EQ(SelfTest::jxlExif(signature + ftyp + box("brob", "Exif" + brotli(exifPayload)) + codestream),
              block);
    EXPECT_EQ(SelfTest::jxlExif(signature + ftyp + box("Exif", exifPayload) + codestream), block);
    // Without an EXIF box the result is empty.
    EXPECT_TRUE(SelfTest::jxlExif(signature + ftyp + codestream).isEmpty());
    // A box that claims more than the file holds ends the walk.
    EXPECT_TRUE(SelfTest::jxlExif(signature + QByteArrayLiteral("\x00\x00\xff\xff"
                                                                "Exif"))
                    .isEmpty());

    const QString jxl = dir + QStringLiteral("/rich.jxl");
    QFile out(jxl);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(signature + ftyp + box("brob", "Exif" + brotli(exifPayload)) + codestream);
    out.close();
    // The boxes hold only the EXIF, so the file-level metadata comes from the photo. The date is
    // set after that, to the value the judge expects.
    FileMeta::read(photo).apply(jxl, true);
    setMtime(jxl, 1560000000);
    EXPECT_EQ(SelfTest::lostMetadata(jxl), QStringList());
}

}  // namespace
