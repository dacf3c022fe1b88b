// The zero-shot scores against the built-in prompts (shares, ties, the tag's margin, vectors
// of another length), the label shares, and the vector cache the meaning-index runner takes
// photos from: stamps, the flush at 8192 entries, deleted and changed files, one use each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <vips/vips8>

#include "GemmaImageEmbedder.h"
#include "TestMain.h"

namespace {

using Vectors = std::vector<std::vector<float>>;

// The i-th unit vector of length n.
std::vector<float> unit(size_t i, size_t n) {
    std::vector<float> v(n, 0.f);
    v[i] = 1.f;
    return v;
}

// The 24 prompts as the first 24 axes of a space of length n.
Vectors axes(size_t n, size_t count = 24) {
    Vectors rows;
    for (size_t i = 0; i < count; ++i) rows.push_back(unit(i, n));
    return rows;
}

TEST(GemmaImageEmbedder, ZeroShotAnswers) {
    struct Case {
        const char* name;
        Vectors prompts;
        std::vector<float> v;
        GemmaImageEmbedder::ZeroShot want;
    };
    std::vector<float> tie(25, 0.f);
    tie[2] = tie[5] = 1.f;
    const std::vector<Case> cases = {
        // Every share 1/24: ten memory prompts, nine utility ones; 1.5/24 > 1/24 gives no tag.
        {"orthogonal", axes(25), unit(24, 25), {10.0 / 24, 9.0 / 24, std::nullopt, false, 1.0 / 24}},
        {"another length", axes(25), unit(3, 30), {}},
        {"not 24 prompts", axes(25, 23), unit(3, 25), {}},
    };
    for (const Case& c : cases) {
        const auto got = GemmaImageEmbedder::zeroShot(c.prompts, c.v, 50);
        EXPECT_NEAR(got.memory, c.want.memory, 1e-9) << c.name;
        EXPECT_NEAR(got.utility, c.want.utility, 1e-9) << c.name;
        EXPECT_EQ(got.tag, c.want.tag) << c.name;
        EXPECT_EQ(got.topIsUtility, c.want.topIsUtility) << c.name;
        EXPECT_NEAR(got.top, c.want.top, 1e-9) << c.name;
    }

    // Two prompts share the top: the earlier one ("a photo of a child") leads, without a tag.
    const auto tied = GemmaImageEmbedder::zeroShot(axes(25), tie, 50);
    EXPECT_EQ(tied.tag, std::nullopt);
    EXPECT_FALSE(tied.topIsUtility);
    EXPECT_NEAR(tied.top, 0.5, 1e-6);
    EXPECT_NEAR(tied.memory, 1.0, 1e-6);

    // A clear receipt: its prompt takes nearly everything and gives the tag.
    const auto receipt = GemmaImageEmbedder::zeroShot(axes(25), unit(17, 25), 50);
    EXPECT_EQ(receipt.tag, QStringLiteral("a receipt"));
    EXPECT_TRUE(receipt.topIsUtility);
    EXPECT_GT(receipt.utility, 0.99);
    EXPECT_LT(receipt.memory, 0.01);
}

TEST(GemmaImageEmbedder, TextsAndLabels) {
    const QStringList texts = GemmaImageEmbedder::promptTexts();
    ASSERT_EQ(texts.size(), 24);
    EXPECT_EQ(texts[17],
              QStringLiteral("task: search result | query: a photo of a receipt, ticket or invoice"));
    const QStringList words = GemmaImageEmbedder::labelWords();
    const QStringList labelTexts = GemmaImageEmbedder::labelTexts();
    const qsizetype page = words.indexOf(QStringLiteral("printed_page"));
    ASSERT_GE(page, 0);
    EXPECT_EQ(labelTexts[page], QStringLiteral("task: search result | query: a photo of printed page"));

    // The label shares: the word whose vector the picture's is wins nearly all of it.
    const size_t n = size_t(words.size()) + 1;
    GemmaImageEmbedder embedder(nullptr, int64_t(n), axes(n), axes(n, size_t(words.size())));
    const auto labels = embedder.labels(unit(size_t(words.indexOf(QStringLiteral("dog"))), n));
    ASSERT_EQ(labels.size(), size_t(words.size()));
    EXPECT_EQ(labels[0].identifier, QStringLiteral("dog"));
    EXPECT_GT(labels[0].confidence, 0.9);
    EXPECT_TRUE(embedder.labels(unit(0, n + 1)).empty());

    const auto ranked = embedder.ranked(unit(5, n));
    EXPECT_EQ(ranked[0].first, QStringLiteral("a dog photo"));
    EXPECT_EQ(ranked[1].first, QStringLiteral("a photo of family or friends"));  // ties in table order
}

class VectorCache : public ::testing::Test {
  protected:
    void SetUp() override { dir = TestEnv::freshDir(QStringLiteral("embedder")); }
    void TearDown() override { QDir(dir).removeRecursively(); }

    QString file(const QString& name) {
        const QString path = dir + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("pixels");
        return path;
    }

    QString dir;
    GemmaImageEmbedder embedder{nullptr, 4, {}};
};

TEST_F(VectorCache, RecallOnceWhileTheFileIsUnchanged) {
    const QString a = file(QStringLiteral("a.jpg"));
    embedder.remember(a, {1, 2, 3, 4});
    EXPECT_EQ(embedder.recall(a), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(embedder.recall(a), std::nullopt);  // each entry serves once

    // Changed on disk since: dropped.
    embedder.remember(a, {1, 2, 3, 4});
    struct utimbuf times = {1000, 1000};
    ASSERT_EQ(utime(QFile::encodeName(a).constData(), &times), 0);
    EXPECT_EQ(embedder.recall(a), std::nullopt);
    EXPECT_EQ(embedder.cached(), 0u);

    // Deleted, or an empty vector: nothing is kept.
    embedder.remember(dir + QStringLiteral("/gone.jpg"), {1, 2, 3, 4});
    embedder.remember(a, {});
    EXPECT_EQ(embedder.cached(), 0u);
    EXPECT_EQ(GemmaImageEmbedder::stamp(dir + QStringLiteral("/gone.jpg")), std::nullopt);
    EXPECT_TRUE(GemmaImageEmbedder::stamp(a)->startsWith(QStringLiteral("6:1000.")));
}

TEST_F(VectorCache, FlushesAt8192Entries) {
    const QString a = file(QStringLiteral("a.jpg"));
    // Hard links give 8192 paths with the file's stamp.
    for (int i = 0; i < 8192; ++i) {
        const QString link = dir + QStringLiteral("/l%1.jpg").arg(i);
        ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(link).constData()), 0);
        embedder.remember(link, {float(i)});
    }
    EXPECT_EQ(embedder.cached(), 8192u);
    embedder.remember(a, {7});
    EXPECT_EQ(embedder.cached(), 1u);
    EXPECT_EQ(embedder.recall(a), (std::vector<float>{7}));
}

}  // namespace
