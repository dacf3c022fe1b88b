// What the Browse page asks of others, as interfaces that tests replace: the core's listing
// operations ("roots", "folder", "files", all read-only) and the meaning search of the
// meaning-index runner. Each call takes the request as it is sent, so that a fake can check
// it and answer when and in what order the test wants.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "FileItem.h"

class Core;
class EmbedRunner;

class BrowseCore {
  public:
    virtual ~BrowseCore() = default;
    // Each throws CoreError (or the decoding's error) when the core refuses or answers badly.
    virtual QCoro::Task<QList<FolderItem>> roots(nlohmann::json request) = 0;
    virtual QCoro::Task<FolderListing> folder(nlohmann::json request) = 0;
    virtual QCoro::Task<FilesPage> files(nlohmann::json request) = 0;

    // The page's requests sent through `core`, which must outlive the result.
    static std::unique_ptr<BrowseCore> over(Core& core);
};

class MeaningSearch {
  public:
    virtual ~MeaningSearch() = default;
    // Whether a search by meaning is possible: the model's text tower is installed.
    virtual bool canSearch() const = 0;
    // The files nearest to `text` in meaning, best first, each with its score and modality.
    // Throws when the model or the core fails, and when the text tower is missing.
    virtual QCoro::Task<QList<FileItem>> search(QString text, QStringList kinds,
                                                std::optional<qint64> minSize, qint64 limit) = 0;

    // The search of `runner`, which must outlive the result.
    static std::unique_ptr<MeaningSearch> over(EmbedRunner& runner);
};
