// What moving files and folders away frees when some of their files have hard links: a file
// with a link left outside frees nothing, a file whose links all go frees its bytes once, and
// items without such files keep the size they were given. The tree is made by the test.
#include <gtest/gtest.h>

#include "FreedSpace.h"
#include "HardLinks.h"
#include "TestMain.h"

namespace {

using TestEnv::allocatedBytes;
using TestEnv::hardLink;

class FreedSpaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = TestEnv::freshDir(QStringLiteral("freed-space"));
        // Keep/big.bin and Old/copy.bin are one file; Pair holds both links of another;
        // Old/note.txt, Solo.bin and Mixed/plain.bin have one link each.
        TestEnv::writeFile(at("Keep/big.bin"), TestEnv::randomBytes(300000, 1));
        TestEnv::writeFile(at("Old/note.txt"), TestEnv::randomBytes(10000, 2));
        hardLink(at("Keep/big.bin"), at("Old/copy.bin"));
        TestEnv::writeFile(at("Pair/a.bin"), TestEnv::randomBytes(60000, 3));
        hardLink(at("Pair/a.bin"), at("Pair/b.bin"));
        TestEnv::writeFile(at("Solo.bin"), TestEnv::randomBytes(20000, 4));
        TestEnv::writeFile(at("Mixed/plain.bin"), TestEnv::randomBytes(8000, 5));
        hardLink(at("Pair/a.bin"), at("Mixed/third.bin"));
        big = allocatedBytes(at("Keep/big.bin"));
        note = allocatedBytes(at("Old/note.txt"));
        pair = allocatedBytes(at("Pair/a.bin"));
        plain = allocatedBytes(at("Mixed/plain.bin"));
        ASSERT_GT(big, 0);
        ASSERT_GT(pair, 0);
    }

    QString at(const char* relative) const { return root + QLatin1Char('/') + QLatin1String(relative); }

    QString root;
    qint64 big = 0, note = 0, pair = 0, plain = 0;
};

TEST_F(FreedSpaceTest, LinksOutsideFreeNothingAndLinksInsideCountOnce) {
    // The given sizes are what a caller that counted every link would pass.
    const qint64 given = 999999;
    const struct Case {
        const char* name;
        QList<const char*> paths;
        QList<qint64> sizes;  // the expected size of each item
        qint64 held;
    } cases[] = {
        // Old's copy.bin stays as Keep/big.bin: only the note is freed.
        {"a folder with a link of a file outside", {"Old"}, {note}, big},
        // Both links go: the file counts once, with the item that reached it first.
        {"both folders", {"Old", "Keep"}, {note + big, 0}, 0},
        // Pair/a.bin has a third link in Mixed.
        {"two of three links", {"Pair"}, {0}, pair},
        {"all three links", {"Mixed", "Pair"}, {plain + pair, 0}, 0},
        {"one link of a file", {"Old/copy.bin"}, {0}, big},
        {"both links of a file as items", {"Old/copy.bin", "Keep/big.bin"}, {big, 0}, 0},
        // Nothing with several links: the size given stands.
        {"a plain file", {"Solo.bin"}, {given}, 0},
        {"a path that is gone", {"Gone"}, {given}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<TrashItem> items;
        for (const char* p : c.paths) items.append({at(p), given});
        const FreedSpace freed = FreedSpace::measure(items);
        ASSERT_EQ(freed.items.size(), items.size());
        qint64 sum = 0;
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(freed.items[i].path, items[i].path);
            EXPECT_EQ(freed.items[i].size, c.sizes[i]) << c.paths[i];
            sum += c.sizes[i];
        }
        EXPECT_EQ(freed.freedBytes(), sum);
        EXPECT_EQ(freed.heldBytes, c.held);
    }
}

TEST(FreedSpace, HeldNote) {
    EXPECT_EQ(FreedSpace::heldNote(0), QString());
    EXPECT_EQ(FreedSpace::heldNote(53500000),
              QStringLiteral("Hard-linked files (53.5 MB) free no space while their other links remain."));
}

}  // namespace
