// The designed "scenes" model as the application loads it: its lexicon words are whole tokens
// that share their concept's direction, and its vision tower gives pictures of different things
// different vectors, each nearest the word of what it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <vips/vips8>

#include "EmbedTestParts.h"
#include "GemmaEmbedEngine.h"
#include "SceneDesign.h"

namespace {

std::shared_ptr<GemmaEmbedEngine> scenesEngine() {
    static const QString dir = [] {
        EmbedFixture fx;
        fx.designed = "scenes";
        fx.towers = {"text", "vision"};
        return writeModel(fx);
    }();
    return GemmaEmbedEngine::load(dir, GemmaTower::text | GemmaTower::vision, 2);
}

double dot(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += double(a[i]) * b[i];
    return s;
}

struct Rgb {
    double r, g, b;
};

// A w × h picture whose pixel (x, y) has the colour `at` gives (0 … 1 per channel).
vips::VImage drawn(int w, int h, const std::function<Rgb(int, int)>& at) {
    std::vector<unsigned char> px(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = at(x, y);
            unsigned char* p = px.data() + (y * w + x) * 3;
            p[0] = static_cast<unsigned char>(std::lround(255 * c.r));
            p[1] = static_cast<unsigned char>(std::lround(255 * c.g));
            p[2] = static_cast<unsigned char>(std::lround(255 * c.b));
        }
    return vips::VImage(vips_image_new_from_memory_copy(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR));
}

// Every concept's first word, as the texts a picture is compared with.
std::vector<std::string> conceptWords() {
    std::vector<std::string> words;
    for (const scenes::Concept& c : scenes::concepts()) words.push_back(c.words.front());
    return words;
}

}  // namespace

TEST(EmbedScenesTest, LexiconWordsAreWholeTokensOnTheirConceptsDirection) {
    auto engine = scenesEngine();
    const size_t bare = engine->tokens("a").size();
    const auto vectorOf = [&](const std::string& text) { return engine->embed({text}, 768)[0]; };
    const std::vector<float> other = vectorOf("a table");
    for (const scenes::Concept& c : scenes::concepts()) {
        const std::vector<float> first = vectorOf("a " + c.words.front());
        for (const std::string& w : c.words) {
            EXPECT_EQ(engine->tokens("a " + w).size(), bare + 1) << w;
            // One token on the concept's axis: the same vector as the concept's first word.
            EXPECT_LT(maxDiff(vectorOf("a " + w), first), 1e-6) << c.name << " " << w;
        }
        EXPECT_LT(dot(first, other), 0.1) << c.name;
        for (const scenes::Concept& d : scenes::concepts()) {
            if (d.name != c.name) {
                EXPECT_LT(dot(first, vectorOf("a " + d.words.front())), 0.1) << c.name << d.name;
            }
        }
    }
}

TEST(EmbedScenesTest, OnlyWordsCount) {
    // The prompts' frames, marks and digits weigh nothing: a query and a document of the same
    // words have the same vector, and a text without words has one of its own.
    auto engine = scenesEngine();
    const auto v = engine->embed({"a grid, 12", "task: search result | query: a grid",
                                  "title: none | text: a grid.", "", "task: search result | query: "},
                                 768);
    EXPECT_LT(maxDiff(v[1], v[0]), 1e-6);
    EXPECT_LT(maxDiff(v[2], v[0]), 1e-6);
    EXPECT_LT(maxDiff(v[4], v[3]), 1e-6);
    EXPECT_LT(dot(v[3], v[0]), 0.2);
    for (float x : v[3]) EXPECT_TRUE(std::isfinite(x));
}

TEST(EmbedScenesTest, PicturesAreNearestTheWordOfWhatTheyShow) {
    auto engine = scenesEngine();
    const std::vector<std::string> words = conceptWords();
    const auto texts = engine->embed(words, 768);
    // 72 × 132 and 120 × 72 are prepared at their own size: the tower sees these pixels.
    const struct {
        const char* name;
        int w, h;
        std::function<Rgb(int, int)> at;
        const char* nearest;
    } cases[] = {
        {"flat orange", 120, 72,
         [](int, int) {
             return Rgb{1, 0.55, 0.1};
         },
         "sunset"},
        {"flat near black", 120, 72,
         [](int, int) {
             return Rgb{0.05, 0.05, 0.1};
         },
         "night"},
        {"flat sky blue", 120, 72,
         [](int, int) {
             return Rgb{0.3, 0.5, 0.95};
         },
         "blue"},
        {"teal squares on pale blue", 120, 72,
         [](int x, int y) {
             return (x / 10 + y / 9) % 2 == 0 ? Rgb{0.1, 0.45, 0.6} : Rgb{0.85, 0.95, 1};
         },
         "grid"},
        {"dark dashes in rows on white", 72, 132,
         [](int x, int y) {
             const bool ink = y % 5 < 2 && x > 2 && (x / 3) % 3 != 2;
             return ink ? Rgb{0.1, 0.1, 0.1} : Rgb{1, 1, 1};
         },
         "screenshot"},
    };
    std::vector<std::vector<float>> seen;
    for (const auto& c : cases) {
        const auto v = engine->embedImages({drawn(c.w, c.h, c.at)}, 768, 70)[0];
        size_t best = 0;
        for (size_t i = 1; i < texts.size(); ++i)
            if (dot(v, texts[i]) > dot(v, texts[best])) best = i;
        EXPECT_EQ(words[best], c.nearest) << c.name << ": " << dot(v, texts[best]);
        for (const auto& before : seen) EXPECT_LT(dot(v, before), 0.95) << c.name;
        seen.push_back(v);
    }
    // A plain grey picture shows none of them: it is near no word.
    const auto grey = engine->embedImages({drawn(120, 72,
                                                 [](int, int) {
                                                     return Rgb{0.5, 0.5, 0.5};
                                                 })},
                                          768, 70)[0];
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_LT(dot(grey, texts[i]), 0.1) << words[i];
}
