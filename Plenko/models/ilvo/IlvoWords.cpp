/*
 * Builds the tokenizer from two files of a model folder: the vocabulary is loaded first, then the
 * special-token texts are read from the config and looked up in that vocabulary, so a token
 * without an id stops construction with an exception.
 */
#include "IlvoWords.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "CoreError.h"
#include "Json.h"

std::string readIlvoFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), QFileInfo(path).fileName().toStdString());
    std::stringstream buf;
    // An empty file inserts no characters, which sets the fail bit on buf and not on in, so it
    // comes back as an empty string rather than an error.
    buf << in.rdbuf();
    if (in.bad())
        throw std::system_error(errno, std::generic_category(), QFileInfo(path).fileName().toStdString());
    return buf.str();
}

IlvoWords::IlvoWords(const QString& folder)
    : m_backend(plenko::tok::Tokenizer::load(
          QDir(folder).filePath(QStringLiteral("tokenizer.json")).toStdString())) {
    nlohmann::json config =
        ml::parse_json(readIlvoFile(QDir(folder).filePath(QStringLiteral("tokenizer_config.json"))),
                       "tokenizer_config.json");
    // Valid JSON of another shape, such as a list, counts as an empty config, so all four tokens
    // take their fallbacks.
    if (!config.is_object()) config = nlohmann::json::object();
    // A special token's text: the member itself when it is text, or its "content" text.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = config.find(key);
        if (it == config.end()) return std::nullopt;
        if (it->is_string()) return it->get<std::string>();
        if (it->is_object()) {
            auto c = it->find("content");
            if (c != it->end() && c->is_string()) return c->get<std::string>();
        }
        return std::nullopt;
    };
    auto tokenId = [&](const char* key, const char* fallback) {
        // The fallback covers only an absent or unusable member: "cls_token": null gives "<bos>",
        // while a text that the vocabulary lacks throws without trying it.
        const std::string t = text(key).value_or(fallback);
        auto id = m_backend.token_id(t);
        if (!id) throw CoreError(QStringLiteral("Ilvo tokenizer has no ") + QString::fromStdString(t));
        return *id;
    };
    cls = tokenId("cls_token", "<bos>");
    sep = tokenId("sep_token", "<eos>");
    pad = tokenId("pad_token", "<pad>");
    maskId = tokenId("mask_token", "<mask>");
    mask = text("mask_token").value_or("<mask>");
}
