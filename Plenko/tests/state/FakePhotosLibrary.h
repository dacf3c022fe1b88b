// A photo library for the application state's tests: its access is what the test sets (and a
// request grants what the test chooses), its assets are a table from path to identifier and
// original name, deletions are recorded as changes (or fail with the error the test gives),
// previews are exported from a table, each export held back while its path is in `held`, and
// pictures and videos come from tables.
// GUI thread only.
#pragma once

#include <QCoroTimer>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <chrono>
#include <optional>

#include "PhotosLibrary.h"

namespace fake {

class FakePhotosLibrary final : public PhotosLibrary {
  public:
    struct Asset {
        QString id;    // "UUID/L0/001"
        QString name;  // the original file name
    };

    PhotosAccess status = PhotosAccess::authorized;
    PhotosAccess granting = PhotosAccess::authorized;  // what requestAccess() leaves behind
    int accessRequests = 0;
    QMap<QString, Asset> assets;
    std::optional<PhotosError> failure;  // thrown by remove() and removeIDs() instead of the change
    QList<QStringList> changes;          // the identifiers of each change made
    QMap<QString, QUrl> previews;        // path -> exported file; other paths fail
    QString previewFailure = QStringLiteral("This item is no longer in your photo library");
    QSet<QString> held;              // exports of these paths wait
    QStringList exported;            // every previewFile() path, in order
    QStringList exportsEnded;        // the paths of the exports that ended, done or failed
    QMap<QString, QImage> pictures;  // path -> thumbnail(); other paths have none
    QStringList thumbnailed;         // every thumbnail() path, in order
    QUrl app = QUrl::fromLocalFile(QStringLiteral("/usr/bin/photos-viewer"));

    PhotosAccess access() const override { return status; }

    QCoro::Task<PhotosAccess> requestAccess() override {
        ++accessRequests;
        status = granting;
        co_return status;
    }

    int resets = 0;  // resetCache() calls
    void resetCache() override { ++resets; }

    QCoro::Task<QUrl> previewFile(QString path) override {
        exported.append(path);
        while (held.contains(path)) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        exportsEnded.append(path);
        if (!previews.contains(path)) throw CoreError(previewFailure);
        co_return previews.value(path);
    }

    QCoro::Task<std::optional<QImage>> thumbnail(QString path, int px) override {
        thumbnailed.append(path);
        if (!pictures.contains(path)) co_return std::nullopt;
        co_return pictures.value(path).scaled(px, px, Qt::KeepAspectRatio);
    }

    QCoro::Task<PhotosDeletion> remove(QList<PhotosItem> items) override {
        PhotosDeletion out;
        QStringList ids;
        for (const PhotosItem& item : items) {
            if (!granted(status) || !assets.contains(item.path)) {
                out.missing.append(item.path);
                continue;
            }
            const Asset& a = assets[item.path];
            qint64 size = item.size;
            if (size < 1 && !item.path.startsWith(QStringLiteral("photos://")))
                size = QFileInfo(item.path).size();
            out.entries.append(
                PhotosTrashEntry{QStringLiteral("photos://") + a.id + QLatin1Char('/') +
                                     QString(a.name).replace(QLatin1Char('/'), QLatin1Char('_')),
                                 item.path, size});
            ids.append(a.id);
        }
        if (ids.isEmpty()) co_return out;
        if (failure) throw *failure;
        changes.append(ids);
        co_return out;
    }

    QCoro::Task<qint64> removeIDs(QStringList ids) override {
        if (failure && !ids.isEmpty()) throw *failure;
        changes.append(ids);
        co_return ids.size();
    }

    QUrl appURL() const override { return app; }

    // What shrink() answers; refused when none. `shrunk` records the paths asked for.
    std::optional<PhotosShrinkResult> shrinkAnswer;
    QStringList shrunk;

    QMap<QString, QUrl> players;  // path -> playerItem(); other paths have none
    QStringList played;           // every playerItem() path, in order
    QCoro::Task<std::optional<QUrl>> playerItem(QString path) override {
        played.append(path);
        if (!players.contains(path)) co_return std::nullopt;
        co_return players.value(path);
    }

    // Not used by the state's tests: no assets or resources.
    std::optional<photolib::Asset> asset(const QString&, bool) override { return std::nullopt; }
    QCoro::Task<void> write(photolib::Resource, QString, bool) override {
        throw CoreError(QStringLiteral("Photos has no file for this item"));
        co_return;
    }
    QCoro::Task<PhotosShrinkResult> shrink(QString path, qint64, PhotosEncoding,
                                           std::shared_ptr<StopFlag>) override {
        shrunk.append(path);
        if (shrinkAnswer) co_return *shrinkAnswer;
        co_return PhotosShrinkResult{ShrinkState::skipped(QStringLiteral("Not in this test")), std::nullopt};
    }
};

}  // namespace fake
