// The Ilvo model's tokenizer: the folder's "tokenizer.json" through plenko::tok, and the ids
// and texts of the four special tokens from "tokenizer_config.json" (with the fallbacks
// "<bos>", "<eos>", "<pad>" and "<mask>").
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "Tokenizer.h"

class IlvoWords {
  public:
    // `folder` holds tokenizer.json and tokenizer_config.json. Throws CoreError "Ilvo tokenizer
    // has no <token>" for a special token the vocabulary lacks; file, JSON and tokenizer errors
    // pass through.
    explicit IlvoWords(const QString& folder);

    // The ids of `text` (UTF-8) without special tokens, the text unchanged.
    std::vector<int32_t> ids(const std::string& text) const { return m_backend.encode(text); }
    int32_t vocabSize() const { return m_backend.vocab_size(); }

    int32_t cls = 0, sep = 0, pad = 0, maskId = 0;
    std::string mask;  // the mask token's text

  private:
    plenko::tok::Tokenizer m_backend;
};

// The bytes of `path`; a failure is the file system's error ("<name>: <reason>").
std::string readIlvoFile(const QString& path);
