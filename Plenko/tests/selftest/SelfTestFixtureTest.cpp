// The fixture tree: the filler bytes, a repeatable build, the hard link, which files share
// content, the camera tags, the drawn pictures and the dates the last-used reader sees; and a
// fixture that cannot be built ends the run with the one check "fixture".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <exiv2/exiv2.hpp>
#include <nlohmann/json.hpp>

#include "SelfTest.h"
#include "SharedDir.h"
#include "StateFixture.h"
#include "TestMain.h"

namespace {

// Paths relative to the fixture root, and the complete list: TreeAndContent compares it with what
// allFiles finds, so a file added to the fixture or dropped from it has to change here too. The
// order counts for readers, since the numbers (3, 4, 5) and (12, 13) further down are one-based
// positions in this list.
const QStringList kFiles = {
    QStringLiteral("Downloads/Setup-2.0.dmg"),
    QStringLiteral("Downloads/Setup-link.dmg"),
    QStringLiteral("Docs/notes.pdf"),
    QStringLiteral("Old/notes copy.pdf"),
    QStringLiteral("Downloads/notes (1).pdf"),
    QStringLiteral("proj/node_modules/pkg/big.js"),
    QStringLiteral("recent/keep.bin"),
    QStringLiteral("skipme/x.bin"),
    QStringLiteral("Photos/p1.jpg"),
    QStringLiteral("Photos/export/p1-export.jpg"),
    QStringLiteral("Photos/small/p1-small.jpg"),
    QStringLiteral("proj/node_modules/.bin-cache/tool"),
    QStringLiteral("proj2/node_modules/.bin-cache/tool"),
    QStringLiteral("Photos/p2.jpg"),
};

// lstat describes the entry itself, so a symbolic link in place of a file would show up as a link.
// The helper returns a value, which rules out ASSERT: after a failed call the test goes on with
// the zeroed struct.
struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Reads the whole file into memory and reduces it to 32 bytes, so that large files can be
// compared, or used as map keys, cheaply.
QByteArray digest(const QString& path) {
    return QCryptographicHash::hash(TestEnv::readFile(path), QCryptographicHash::Sha256);
}

// Reads the EXIF fields as text. Only the groups Image and Photo are kept, so a tag in another
// group, such as GPS, would not be noticed here. The std::map lets a test compare the whole set
// with a literal in one step.
std::map<std::string, std::string> cameraTags(const QString& path) {
    std::map<std::string, std::string> tags;
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    for (const auto& d : image->exifData())
        if (d.groupName() == "Image" || d.groupName() == "Photo") tags[d.key()] = d.toString();
    return tags;
}

// A file dated 400 days back gives 400 plus the time passed since it was dated, hence the
// tolerance in the comparison; a date in the future gives a negative age.
double ageDays(time_t t) {
    return double(std::time(nullptr) - t) / 86400.0;
}

// The tree is built once, before the first test of the suite, and shared by all its tests through
// the static root. They must therefore only read it; a test that builds again or depends on access
// times takes a folder of its own.
class FixtureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = TestEnv::freshDir(QStringLiteral("fixture")) + QStringLiteral("/corvane-e2e");
        SelfTest::buildFixture(root);
    }
    static QString at(const QString& rel) { return root + QLatin1Char('/') + rel; }
    static inline QString root;
};

TEST(Filler, FirstBytesPerSeed) {
    const QMap<int, QByteArray> first = {
        {2, QByteArray::fromHex("030ecacc081d47a7")}, {3, QByteArray::fromHex("b1380e94e5d14184")},
        {4, QByteArray::fromHex("061425d276ed3aef")}, {5, QByteArray::fromHex("f883646a50e4b917")},
        {6, QByteArray::fromHex("62703d42be40bf0f")}, {9, QByteArray::fromHex("d39512800ec09758")},
    };
    // Pins the generator itself: the other tests compare the fixture with filler() or with a
    // second build, so they would still pass if the generator began to give different bytes
    // consistently.
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        EXPECT_EQ(SelfTest::filler(8, quint8(it.key())).toHex(), it.value().toHex()) << "seed " << it.key();
    EXPECT_EQ(SelfTest::filler(16, 0), QByteArray(16, '\0'));
}

TEST_F(FixtureTest, TreeAndContent) {
    // Both lists are sorted before the comparison, so the order in which allFiles walks the
    // folders does not matter.
    QStringList listed = SelfTest::allFiles(root);
    listed.sort();
    QStringList expected;
    for (const QString& rel : kFiles) expected.append(at(rel));
    expected.sort();
    EXPECT_EQ(listed, expected);
    // The Hidden flag makes a stray dot entry at the top level count as a difference. Names arrive
    // sorted, so the expected list has to be in that order as well.
    QStringList top =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(top, (QStringList{QStringLiteral("Docs"), QStringLiteral("Downloads"), QStringLiteral("Old"),
                                QStringLiteral("Photos"), QStringLiteral("proj"), QStringLiteral("proj2"),
                                QStringLiteral("recent"), QStringLiteral("skipme")}));

    const struct stat dmg = statOf(at(QStringLiteral("Downloads/Setup-2.0.dmg")));
    const struct stat link = statOf(at(QStringLiteral("Downloads/Setup-link.dmg")));
    // The same inode under two names proves a hard link rather than a copy, and a link count of 2
    // means there is no third name.
    EXPECT_EQ(dmg.st_ino, link.st_ino);
    EXPECT_EQ(link.st_nlink, 2u);
    EXPECT_EQ(dmg.st_size, 20000000);
    // Fixes the length and the seed of one of the three notes files; the digest groups below carry
    // the result over to the other two.
    EXPECT_EQ(TestEnv::readFile(at(QStringLiteral("Docs/notes.pdf"))), SelfTest::filler(3000000, 3));
    // The mask 07777 keeps the set-id and sticky bits along with the permissions, so 0755 also
    // says that none of those is set.
    EXPECT_EQ(statOf(at(QStringLiteral("proj/node_modules/.bin-cache/tool"))).st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(at(QStringLiteral("proj2/node_modules/.bin-cache/tool"))).st_mode & 07777, 0755u);

    // Shared content only within (3, 4, 5) and (12, 13); the link is one file.
    QMap<QByteArray, QStringList> byContent;
    // The hard link is left out because it would always share a digest with Setup-2.0.dmg and add
    // a group that says nothing about copies.
    for (const QString& rel : kFiles)
        if (rel != QLatin1String("Downloads/Setup-link.dmg")) byContent[digest(at(rel))].append(rel);
    QList<QStringList> shared;
    // Each list is taken by value so that it can be sorted here. Groups of one name are dropped,
    // which means that an unintended match, say between two photos, would appear as an extra group
    // and fail the comparison.
    for (QStringList names : byContent)
        if (names.size() > 1) {
            names.sort();
            shared.append(names);
        }
    // The map is ordered by digest, which has nothing to do with the names, so the groups are
    // sorted by their first path: Docs/notes.pdf puts its group ahead of the proj one.
    std::sort(shared.begin(), shared.end());
    EXPECT_EQ(shared, (QList<QStringList>{
                          {QStringLiteral("Docs/notes.pdf"), QStringLiteral("Downloads/notes (1).pdf"),
                           QStringLiteral("Old/notes copy.pdf")},
                          {QStringLiteral("proj/node_modules/.bin-cache/tool"),
                           QStringLiteral("proj2/node_modules/.bin-cache/tool")}}));
}

TEST_F(FixtureTest, RebuildGivesTheSameFiller) {
    const QString again = TestEnv::freshDir(QStringLiteral("fixture-again"));
    SelfTest::buildFixture(again);
    // The photos are skipped, so this promises identical bytes for the filler files alone.
    for (const QString& rel : kFiles)
        if (!rel.endsWith(QLatin1String(".jpg"))) {
            EXPECT_EQ(digest(at(rel)), digest(again + QLatin1Char('/') + rel)) << rel.toStdString();
        }
    // Over a tree that exists, nothing is replaced: the first file stops the build.
    EXPECT_THROW(SelfTest::buildFixture(again), CoreError);
}

TEST(Fixture, DatesAsTheLastUsedReaderSeesThem) {
    // A tree of its own: reading a file (as the other tests do) may move its access time.
    const QString root = TestEnv::freshDir(QStringLiteral("fixture-dates"));
    SelfTest::buildFixture(root);
    const auto at = [&root](const QString& rel) { return root + QLatin1Char('/') + rel; };
    // The days are the expected age of the modification time; 0 stands for a file dated at the
    // time of the build.
    struct Case {
        const char* rel;
        double days;
    };
    // The access time is one second after the modification time, so it stands for the last use.
    for (const Case& c :
         {Case{"Downloads/Setup-2.0.dmg", 400}, Case{"Docs/notes.pdf", 500}, Case{"Old/notes copy.pdf", 400},
          Case{"Downloads/notes (1).pdf", 500}, Case{"proj/node_modules/pkg/big.js", 400},
          Case{"Photos/p2.jpg", 900}, Case{"recent/keep.bin", 0}, Case{"Photos/p1.jpg", 0}}) {
        SCOPED_TRACE(c.rel);
        const struct stat st = statOf(at(QString::fromLatin1(c.rel)));
        // A hundredth of a day is 864 seconds, a little over 14 minutes, which covers the time
        // between the build and this look.
        EXPECT_NEAR(ageDays(st.st_mtim.tv_sec), c.days, 0.01);
        // For files of age 0 the access time is left unchecked; the one-second step is required of
        // the back-dated ones.
        if (c.days > 0) {
            EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec + 1);
        }
    }
}

TEST_F(FixtureTest, CameraTagsOnTheSunsetsOnly) {
    // The whole map is compared, so an additional Image or Photo tag fails the test just as a
    // missing one does.
    const std::map<std::string, std::string> camera = {
        {"Exif.Image.Make", "Apple"},
        {"Exif.Image.Model", "iPhone 15 Pro"},
        {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:20:30"}};
    for (const char* rel : {"Photos/p1.jpg", "Photos/export/p1-export.jpg", "Photos/small/p1-small.jpg"}) {
        std::map<std::string, std::string> tags = cameraTags(at(QString::fromLatin1(rel)));
        // exiv2 adds the offset of the EXIF sub-block; it is no camera field.
        tags.erase("Exif.Image.ExifTag");
        EXPECT_EQ(tags, camera) << rel;
    }
    EXPECT_TRUE(cameraTags(at(QStringLiteral("Photos/p2.jpg"))).empty());
    const QImage small(at(QStringLiteral("Photos/small/p1-small.jpg")));
    // The large picture is 2400 x 1600; at a width of 800 the height is 1600 * 800 / 2400 = 533.3,
    // stored as 533.
    EXPECT_EQ(small.size(), QSize(800, 533));
}

TEST_F(FixtureTest, PixelProbes) {
    // Each channel may be off by just under 0.08, about 20 of 255 levels, because JPEG does not
    // keep colours exactly.
    const auto near = [](QColor c, double r, double g, double b) {
        return std::abs(c.redF() - r) < 0.08 && std::abs(c.greenF() - g) < 0.08 &&
               std::abs(c.blueF() - b) < 0.08;
    };
    const QImage sunset(at(QStringLiteral("Photos/p1.jpg")));
    ASSERT_EQ(sunset.size(), QSize(2400, 1600));
    // The sun's centre (840 + 360, 480 + 360 from the bottom), the ground, the top edge.
    EXPECT_TRUE(near(sunset.pixelColor(1200, 1600 - 840), 1, 0.9, 0.3));
    // QImage counts y from the top, so 1560 lies 40 rows above the bottom edge of the 1600 rows,
    // and y = 3 on the next line lies close to the top.
    EXPECT_TRUE(near(sunset.pixelColor(100, 1560), 0.05, 0.05, 0.1));
    EXPECT_TRUE(near(sunset.pixelColor(100, 3), 0.3, 0.1, 0.5));

    const QImage grid(at(QStringLiteral("Photos/p2.jpg")));
    ASSERT_EQ(grid.size(), QSize(2400, 1600));
    // Cells are 200 x 200; rows counted from the bottom.
    const auto cell = [&grid](int column, int row) {
        // Turns a row counted from the bottom into QImage's y from the top and aims at the middle
        // of the cell, away from its edges. Cell (11, 7) gives x = 2300 and y = 1600 - 1400 - 100
        // = 100, the top right one.
        return grid.pixelColor(column * 200 + 100, 1600 - row * 200 - 100);
    };
    // Cells whose column and row add up to an even number are dark, the odd ones light. The
    // expected green of the dark ones grows with the row: 0.3 in row 0, 0.35 in row 1, 0.65 in row
    // 7.
    EXPECT_TRUE(near(cell(0, 0), 0.1, 0.3, 0.6));
    EXPECT_TRUE(near(cell(0, 1), 0.85, 0.95, 1));
    EXPECT_TRUE(near(cell(1, 0), 0.85, 0.95, 1));
    EXPECT_TRUE(near(cell(1, 1), 0.1, 0.35, 0.6));
    EXPECT_TRUE(near(cell(11, 7), 0.1, 0.65, 0.6));
}

// A home folder the run folder cannot be made in: the run records only "fixture" and ends 0/1.
class FixtureFailureTest : public fake::StateTest {};

TEST_F(FixtureFailureTest, AFailingBuildIsOneFailedCheck) {
    // In this style the child process starts the test program again and runs this test from its
    // beginning, so the lines before EXPECT_EXIT run in both processes. The report path must come
    // out the same in each, or the parent would read a file the child never wrote.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString report = sharedDir() + QStringLiteral("/report.json");
    // A regular file stands where a parent folder is needed. Creating a folder below it fails
    // whatever the user's rights are, which removing write permission would not ensure for root.
    const QString notAFolder = TestEnv::writeFile(dir + QStringLiteral("/file"), "x");
    // The pattern is matched against standard error, so the child first sends its standard output
    // there. HOME changes inside the child alone and before start(). The event loop then keeps the
    // child alive until the run ends the process.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            TestEnv::ScopedEnv home("HOME", notAFolder + QStringLiteral("/home"));
            start();
            SelfTest::checks().clear();
            SelfTest::run(app.root().selfTestParts(), report);
            QEventLoop().exec();
        },
        ::testing::ExitedWithCode(1), "\\[FAIL\\] fixture — .+\nSELFTEST FAILED: 0/1\n");
    // With exceptions switched off, broken text yields a discarded value, so an absent or damaged
    // report ends at the ASSERT below rather than in a throw.
    const nlohmann::json r = nlohmann::json::parse(TestEnv::readFile(report).toStdString(), nullptr, false);
    ASSERT_TRUE(r.is_object());
    // A single entry shows that no later group ran once the build had failed.
    ASSERT_EQ(r["checks"].size(), 1u);
    EXPECT_EQ(r["checks"][0]["name"], "fixture");
    EXPECT_EQ(r["passed"], 0);
    EXPECT_EQ(r["failed"], 1);
}

}  // namespace
