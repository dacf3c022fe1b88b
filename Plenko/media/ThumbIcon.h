// The picture a thumbnail shows while it has no image of the file itself: the symbol of the
// file's type, read from its name, or a folder's. Nothing is asked of the file system: a disk
// that does not answer would hold the window.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

class ThumbIcon : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit ThumbIcon(QObject* parent = nullptr) : QObject(parent) {}

    // The symbol name for `path` ("photo", "film", "waveform", "doc.text", "archivebox",
    // "folder" or "doc"): "folder" for a `folder` (as its view knows it from the index), else
    // by its name. A "photos://" item without a known extension is a "photo"; an empty path is
    // a "doc".
    Q_INVOKABLE static QString symbol(const QString& path, bool folder = false);

  private:
    static QString symbolOfName(const QString& name, bool isLibraryItem);
};
