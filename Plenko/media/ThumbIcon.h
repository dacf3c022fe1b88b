// The picture a thumbnail shows while it has no image of the file itself: the symbol of the
// file's type, read from its name (and, for a folder, from the file system).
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
    // "folder" or "doc"). A "photos://" item without a known extension is a "photo"; an
    // empty path is a "doc".
    Q_INVOKABLE static QString symbol(const QString& path);

  private:
    static QString symbolOfName(const QString& name, bool isLibraryItem);
};
