// A permission model over probes a test sets, for the permission model's and the panel's tests.
#pragma once

#include <QMap>
#include <QUrl>
#include <memory>

#include "FakePhotosLibrary.h"
#include "Permissions.h"

namespace {

using Status = Permissions::Status;

// A model over probes the test sets; each member may change between refreshes.
struct Rig {
    Status fullDisk = Status::notApplicable;
    QMap<QString, Status> folders;  // by path; absent means denied
    Status spotlight = Status::granted;
    QVariantMap proxy;
    fake::FakePhotosLibrary photos;
    int photosChanges = 0;
    QList<QUrl> opened;
    QStringList probed;

    std::unique_ptr<Permissions> make(QList<Permissions::Folder> list = {
                                          {QStringLiteral("Desktop"), QStringLiteral("/h/Desktop")},
                                          {QStringLiteral("Documents"), QStringLiteral("/h/Documents")},
                                          {QStringLiteral("Downloads"), QStringLiteral("/h/Downloads")},
                                      }) {
        Permissions::Probes probes;
        probes.fullDisk = [this] { return fullDisk; };
        probes.folder = [this](const QString& path) {
            probed.append(path);
            return folders.value(path, Status::denied);
        };
        probes.spotlight = [this] { return spotlight; };
        probes.proxySettings = [this] { return proxy; };
        probes.photosAccess = [this] { return photos.access(); };
        probes.requestPhotos = [this] { return photos.requestAccess(); };
        probes.photosChanged = [this] { ++photosChanges; };
        probes.openURL = [this](const QUrl& url) { opened.append(url); };
        probes.folders = list;
        return std::make_unique<Permissions>(std::move(probes));
    }
};

}  // namespace
