// What the hover card shows of one item, as QML reads it: the texts are made here so that the
// view only lays them out.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

#include "BrowserItem.h"

class ItemCard {
    Q_GADGET
    QML_VALUE_TYPE(itemCard)
    Q_PROPERTY(bool valid MEMBER valid)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString sizeText MEMBER sizeText)
    Q_PROPERTY(QString shortPath MEMBER shortPath)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(QString note MEMBER note)
    Q_PROPERTY(bool isFolder MEMBER isFolder)

  public:
    ItemCard() = default;
    explicit ItemCard(const BrowserItem& item);

    // The note of the libraries other programs manage, tested on the whole path as plain,
    // case-sensitive text: a ".photoslibrary" folder, a ".musiclibrary" folder, and the mail
    // folder ".../Library/Mail" with everything below it. Empty for anything else.
    static QString libraryNote(const QString& path);

    bool valid = false;
    QString path;
    QString name;
    QString sizeText;   // Fmt::bytes of the size
    QString shortPath;  // the home folder written "~"
    QString detail;     // empty when the item has none
    QString note;       // empty when the path has none
    bool isFolder = false;
};
