#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
