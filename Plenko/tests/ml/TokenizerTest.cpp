#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "Error.h"
#include "Tokenizer.h"

using plenko::tok::Tokenizer;
using json = nlohmann::json;

namespace {

// A SentencePiece-style BPE: specials, the 256 byte tokens, single characters, then `merged`
// tokens in merge order.
json metaspace_tokenizer(const std::vector<std::string>& chars,
                         const std::vector<std::pair<std::string, std::string>>& merges) {
    json vocab = json::object();
    int id = 0;
    for (const char* s : {"<bos>", "<eos>", "<pad>", "<mask>", "<unk>"}) vocab[s] = id++;
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        vocab[name] = id++;
    }
    for (const auto& c : chars) vocab[c] = id++;
    json m = json::array();
    for (const auto& [a, b] : merges) {
        if (!vocab.contains(a + b)) vocab[a + b] = id++;
        m.push_back(a + " " + b);
    }
    return {{"added_tokens",
             {{{"id", 0}, {"content", "<bos>"}, {"special", true}},
              {{"id", 3}, {"content", "<mask>"}, {"special", true}}}},
            {"normalizer",
             {{"type", "Sequence"},
              {"normalizers",
               {{{"type", "Prepend"}, {"prepend", "▁"}},
                {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "▁"}}}}}},
            {"pre_tokenizer", nullptr},
            {"model",
             {{"type", "BPE"},
              {"vocab", vocab},
              {"merges", m},
              {"byte_fallback", true},
              {"unk_token", "<unk>"}}}};
}

int32_t id(const Tokenizer& t, const char* s) {
    return t.token_id(s).value();
}

}  // namespace

TEST(TokenizerTest, SentencePieceStyleWithByteFallbackAndAddedTokens) {
    const Tokenizer t = Tokenizer::parse(
        metaspace_tokenizer({"▁", "a", "b", "x"}, {{"a", "b"}, {"▁", "a"}, {"ab", "a"}}).dump());
    // Rank beats position: (a, b) merges before the leftmost pair (▁, a), and again before (ab, a).
    EXPECT_EQ(t.encode("abab"), (std::vector<int32_t>{id(t, "▁"), id(t, "ab"), id(t, "ab")}));
    // A merged symbol merges on: ▁ a b a → ▁ ab a → ▁ aba.
    EXPECT_EQ(t.encode("aba"), (std::vector<int32_t>{id(t, "▁"), id(t, "aba")}));
    // Spaces become ▁ and the text gets one in front; an unknown character falls back to bytes.
    EXPECT_EQ(t.encode("a é"),
              (std::vector<int32_t>{id(t, "▁a"), id(t, "▁"), id(t, "<0xC3>"), id(t, "<0xA9>")}));
    // A literal special token is one id, found before normalisation; the text after it is
    // normalised on its own.
    EXPECT_EQ(t.encode("x<mask>b"),
              (std::vector<int32_t>{id(t, "▁"), id(t, "x"), 3, id(t, "▁"), id(t, "b")}));
    EXPECT_EQ(t.encode(""), std::vector<int32_t>{});
    EXPECT_EQ(t.token_id("<pad>"), 2);
    EXPECT_EQ(t.token_id("<nope>"), std::nullopt);
}

TEST(TokenizerTest, ByteLevelSplitsLikeGpt2) {
    json vocab = json::object();
    int n = 0;
    // The printable stand-ins of all 256 bytes, then merged tokens.
    auto cp = [](int c) {
        std::string s;
        if (c < 0x80)
            s += static_cast<char>(c);
        else if (c < 0x800)
            s += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        return s;
    };
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        vocab[cp(printable ? b : next++)] = n++;
    }
    const std::string G = cp(256 + 32);  // Ġ, the stand-in of a space
    vocab[G + G] = n++;
    vocab[G + "b"] = n++;
    vocab["'s"] = n++;
    json j = {{"normalizer", {{"type", "NFC"}}},
              {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
              {"post_processor", {{"type", "TemplateProcessing"}}},
              {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {G + " " + G, G + " b", "' s"}}}}};
    const Tokenizer t = Tokenizer::parse(j.dump());
    auto v = [&](const std::string& s) { return vocab.at(s).get<int32_t>(); };
    // "a   b": "a", then the space run without its last space, then " b".
    EXPECT_EQ(t.encode("a   b"), (std::vector<int32_t>{v("a"), v(G + G), v(G + "b")}));
    // "'s" is its own piece; a tab before text stands alone; trailing spaces stay one run.
    EXPECT_EQ(t.encode("x's\tb  "),
              (std::vector<int32_t>{v("x"), v("'s"), v(cp(256 + 9)), v("b"), v(G + G)}));
    // NFC composes e + combining acute into é (two bytes C3 A9).
    EXPECT_EQ(t.encode("e\u0301"), (std::vector<int32_t>{v(cp(0xC3)), v(cp(0xA9))}));
}

TEST(TokenizerTest, StrictLoadingRejectsWhatItCannotDo) {
    const json base = metaspace_tokenizer({"a"}, {});
    struct Case {
        const char* key;
        json value;
        const char* error;
    } cases[] = {
        {"normalizer", {{"type", "Lowercase"}}, "the normalizer type \"Lowercase\" is not supported"},
        {"pre_tokenizer", {{"type", "Whitespace"}}, "the pre_tokenizer type \"Whitespace\" is not supported"},
        {"pre_tokenizer",
         {{"type", "Split"}, {"pattern", {{"Regex", "\\s+(?!\\S)"}}}, {"behavior", "Isolated"}},
         "pre_tokenizer Split has a pattern this reader cannot use"},
        {"model",
         {{"type", "WordPiece"}, {"vocab", json::object()}},
         "the model type \"WordPiece\" is not supported"},
        {"model",
         {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a b"}}},
         "uses a token that is not in the vocab"},
    };
    for (const auto& c : cases) {
        json j = base;
        j[c.key] = c.value;
        try {
            Tokenizer::parse(j.dump());
            ADD_FAILURE() << c.error;
        } catch (const ml::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Tokenizer::parse("{"), nlohmann::json::parse_error);
}

TEST(TokenizerTest, SplitAndMetaspacePreTokenizers) {
    json j = metaspace_tokenizer({"▁", "a", "b", "-"}, {{"▁", "a"}, {"a", "-"}});
    j["normalizer"] = {{"type", "NFKC"}};
    j["pre_tokenizer"] = {
        {"type", "Sequence"},
        {"pretokenizers",
         {{{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"behavior", "Isolated"}},
          {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "first"}, {"split", true}}}}};
    const Tokenizer t = Tokenizer::parse(j.dump());
    // "-" is isolated, so (a, -) never merges; only the first piece gets ▁ in front; NFKC maps
    // the full-width "ａ" to "a".
    EXPECT_EQ(t.encode("a-ａ b"),
              (std::vector<int32_t>{id(t, "▁a"), id(t, "-"), id(t, "a"), id(t, "▁"), id(t, "b")}));
}

namespace {

// The merge loop as it was first written, kept as the slow reference: scan every adjacent pair,
// merge the lowest-ranked (the leftmost of equals), repeat.
std::vector<int32_t> quadratic_merge(
    std::vector<int32_t> syms, const std::map<std::pair<int32_t, int32_t>, std::pair<int, int32_t>>& merges) {
    while (syms.size() > 1) {
        int best_rank = INT32_MAX;
        int32_t best_id = -1;
        size_t best = 0;
        for (size_t i = 0; i + 1 < syms.size(); ++i) {
            auto it = merges.find({syms[i], syms[i + 1]});
            if (it != merges.end() && it->second.first < best_rank) {
                best_rank = it->second.first;
                best_id = it->second.second;
                best = i;
            }
        }
        if (best_id < 0) break;
        syms[best] = best_id;
        syms.erase(syms.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return syms;
}

}  // namespace

TEST(TokenizerTest, HeapMergeGivesTheIdsOfTheQuadraticMerge) {
    // Random merge tables over a few characters (one of them two bytes long), and random texts
    // in which "z" is unknown; no normaliser or pre-tokeniser, so each text is one word.
    const std::vector<std::string> alphabet = {"a", "b", "c", "é"};
    std::mt19937 rng(62);
    int compared = 0;
    for (int table = 0; table < 24; ++table) {
        json vocab = json::object();
        std::vector<std::string> tokens;
        auto add = [&](const std::string& t) {
            if (!vocab.contains(t)) {
                vocab[t] = static_cast<int32_t>(tokens.size());
                tokens.push_back(t);
            }
        };
        add("<unk>");
        for (const auto& c : alphabet) add(c);
        json merge_list = json::array();
        std::map<std::pair<int32_t, int32_t>, std::pair<int, int32_t>> merges;
        const int wanted = 5 + static_cast<int>(rng() % 60);
        for (int tries = 0; static_cast<int>(merges.size()) < wanted && tries < 1000; ++tries) {
            // Short tokens are picked more often, so merges build on merges.
            const size_t limit = 1 + rng() % (tokens.size() - 1);
            const std::string x = tokens[1 + rng() % limit], y = tokens[1 + rng() % limit];
            const auto key = std::make_pair(vocab[x].get<int32_t>(), vocab[y].get<int32_t>());
            if (merges.count(key) || x.size() + y.size() > 12) continue;
            add(x + y);
            merges[key] = {static_cast<int>(merges.size()), vocab[x + y].get<int32_t>()};
            merge_list.push_back({x, y});
        }
        const bool fuse = table % 2 == 1;
        const Tokenizer t = Tokenizer::parse(json{
            {"model",
             {{"type", "BPE"},
              {"vocab", vocab},
              {"merges", merge_list},
              {"unk_token", "<unk>"},
              {"fuse_unk", fuse}}}}.dump());
        for (int k = 0; k < 150; ++k) {
            // Mostly short texts, some long ones, some runs of one character (many equal pairs).
            const size_t length = k % 25 == 0 ? 500 + rng() % 1000 : rng() % 40;
            const bool run = k % 7 == 0;
            std::string text;
            std::vector<int32_t> syms;
            bool last_unk = false;
            const size_t first = rng() % alphabet.size();
            for (size_t i = 0; i < length; ++i) {
                const size_t pick = run ? first : rng() % (alphabet.size() + 1);
                if (pick == alphabet.size()) {
                    text += "z";
                    if (!(fuse && last_unk)) syms.push_back(0);
                    last_unk = true;
                } else {
                    text += alphabet[pick];
                    syms.push_back(vocab[alphabet[pick]].get<int32_t>());
                    last_unk = false;
                }
            }
            ASSERT_EQ(t.encode(text), quadratic_merge(syms, merges))
                << "table " << table << ", text " << text;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 24 * 150);

    // Two texts with one id: "a" merges with "b" through the merge written for "c b".
    const Tokenizer shared = Tokenizer::parse(
        json{{"model",
              {{"type", "BPE"}, {"vocab", {{"a", 1}, {"c", 1}, {"b", 2}, {"cb", 3}}}, {"merges", {"c b"}}}}}
            .dump());
    EXPECT_EQ(shared.encode("ab"), (std::vector<int32_t>{3}));
}

TEST(TokenizerTest, AddedTokensMatchLongestFirstAndIdsMustFit) {
    json j = metaspace_tokenizer({"▁", "a", "b"}, {});
    j["added_tokens"] = {{{"id", 3}, {"content", "<m>"}},
                         {{"id", 0}, {"content", "<mask>"}},
                         {{"id", 1}, {"content", "<m>"}},  // a second entry with the same text loses
                         {{"id", 2}, {"content", "<ma"}}};
    const Tokenizer t = Tokenizer::parse(j.dump());
    const int32_t s = id(t, "▁"), a = id(t, "a"), b = id(t, "b");
    EXPECT_EQ(t.encode("<mask>"), (std::vector<int32_t>{0}));
    EXPECT_EQ(t.encode("a<m>b<mab<ma"), (std::vector<int32_t>{s, a, 3, s, b, 2, s, b, 2}));
    EXPECT_EQ(t.encode("<"), (std::vector<int32_t>{s, id(t, "<0x3C>")}));
    EXPECT_EQ(t.token_id("<m>"), 3);

    // Ids below zero or beyond 32 bits are refused, never cut to another id.
    for (const json& bad : {json(-1), json(4294967296 + 3LL), json(2147483648LL), json(1.5)}) {
        json added = metaspace_tokenizer({"a"}, {});
        added["added_tokens"] = {{{"id", bad}, {"content", "<x>"}}};
        json vocab = metaspace_tokenizer({"a"}, {});
        vocab["model"]["vocab"]["a"] = bad;
        for (const json& k : {added, vocab}) {
            try {
                Tokenizer::parse(k.dump());
                ADD_FAILURE() << "accepted the id " << bad.dump();
            } catch (const ml::Error& e) {
                EXPECT_NE(std::string(e.what()).find("has no valid id"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(TokenizerTest, DeepNestingIsRefusedBeforeItIsWalked) {
    // A normaliser Sequence nested 50,000 levels deep overflowed the stack as it was read.
    std::string deep;
    for (int i = 0; i < 50000; ++i) deep += R"({"type":"Sequence","normalizers":[)";
    deep += R"({"type":"NFC"})";
    for (int i = 0; i < 50000; ++i) deep += "]}";
    json base = metaspace_tokenizer({"a"}, {});
    base.erase("normalizer");
    std::string text = base.dump();
    text.insert(text.size() - 1, R"(,"normalizer":)" + deep);
    try {
        Tokenizer::parse(text);
        ADD_FAILURE() << "parsed";
    } catch (const ml::Error& e) {
        EXPECT_STREQ(e.what(), "tokenizer.json nests deeper than 64 levels");
    }
    // Brackets inside strings do not count, and a realistic depth loads.
    json strings = metaspace_tokenizer({"a"}, {});
    strings["model"]["vocab"][std::string(200, '[') + "\\\"{"] = 9999;
    EXPECT_EQ(Tokenizer::parse(strings.dump()).token_id(std::string(200, '[') + "\\\"{"), 9999);
}
