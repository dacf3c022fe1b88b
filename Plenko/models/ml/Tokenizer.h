// Text to token ids from a tokenizer in the Hugging Face "tokenizer.json" form, strict: every
// part of the file must be one this reader knows, or loading fails naming it. Supported are a
// BPE model (with or without byte fallback), added tokens (matched in the raw text first), the
// normalisers Replace, Prepend, NFC, NFKC and Sequence, and the pre-tokenisers Metaspace,
// Split, ByteLevel and Sequence: what SentencePiece-converted and byte-level BPE tokenizers
// use. Encoding never adds special tokens, so a post-processor and a decoder are not read.
// A loaded tokenizer is immutable; encode() may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::tok {

class Tokenizer {
  public:
    // Reads and parses `path` (a tokenizer.json). Errors: ml::Error naming the file and the
    // part that is missing or unsupported; a JSON syntax error passes through.
    static Tokenizer load(const std::string& path);
    static Tokenizer parse(std::string_view json);

    // The ids of `text` (UTF-8), with no special tokens added.
    std::vector<int32_t> encode(std::string_view text) const;

    // The id of the token `token` (an added token or a vocabulary entry), or none.
    std::optional<int32_t> token_id(std::string_view token) const;

    // One more than the largest id.
    int32_t vocab_size() const;

    struct Impl;

  private:
    std::shared_ptr<const Impl> m_impl;
};

}  // namespace plenko::tok
