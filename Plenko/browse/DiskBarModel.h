// The disk bar of the home page: the whole disk as one row of parts, a coloured part for each
// category of indexed files, "System and other" for the used space no category accounts for,
// the free space as the empty rest; which part the pointer rests on; and what a click on a
// part opens. The view (DiskBar.qml with its legend) draws what this model says.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

#include "Overview.h"

class DiskBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Each part as {id, title, sizeText, color, system}; in the bar's order.
    Q_PROPERTY(QVariantList parts READ partsVariant NOTIFY partsChanged)
    Q_PROPERTY(QString freeText READ freeText NOTIFY partsChanged)    // "<size> free"
    Q_PROPERTY(QString totalText READ totalText NOTIFY partsChanged)  // "of <size>"
    Q_PROPERTY(QString hover READ hover NOTIFY hoverChanged)          // the id under the pointer
    // "<title>: <size>" of the hovered part; empty when none. Shares hoverChanged.
    Q_PROPERTY(QString hoverText READ hoverText NOTIFY hoverChanged)

  public:
    struct Part {
        QString id;  // a category's raw value, or "system"
        QString title;
        qint64 bytes = 0;
        bool operator==(const Part&) const = default;
    };

    // What a click on a part opens; the home page sets them. Without them a click does nothing.
    struct Links {
        std::function<void(const QString& folder)> showFolder;  // the folder on the Browse page
        // The Browse page, with All Files filtered by `kinds` when there are any.
        std::function<void(const std::optional<QStringList>& kinds)> showBrowse;
    };

    explicit DiskBarModel(QObject* parent = nullptr);

    void setLinks(Links links) { m_links = std::move(links); }

    void setDisk(const DiskInfo& disk, const QList<CategoryBytes>& categories);
    const QList<Part>& partList() const { return m_parts; }
    QVariantList partsVariant() const;
    QString freeText() const;
    QString totalText() const;
    QString hover() const { return m_hover; }
    QString hoverText() const;

    // A part's width in a bar `barWidth` wide: its share of the whole disk (a total below 1
    // counts as 1), never less than 2.
    Q_INVOKABLE double widthOf(int index, double barWidth) const;

    // The pointer entered a part; it left one (the hover clears only when it is still that
    // part's, so moving straight to a neighbour never clears the newer part).
    Q_INVOKABLE void enter(const QString& id);
    Q_INVOKABLE void leave(const QString& id);

    // A click on a part: the media, apps, developer and documents categories open All Files
    // filtered by their kinds; app data and downloads open their folder on the Browse page;
    // "other" opens the Browse page; anything else, "system" included, does nothing.
    Q_INVOKABLE void open(const QString& id);

    // The parts of a disk: each category (first entry of its id, above 0 bytes) in display
    // order, then "system" with what is used beyond the sum of every entry (also entries of no
    // category), when that is above 0.
    static QList<Part> parts(const DiskInfo& disk, const QList<CategoryBytes>& categories);

    // A category's colour by its raw value; an invalid colour for any other id.
    static QColor colorOf(const QString& id);

    // The folder "app_data" opens: ~/Library when it exists, else the XDG data folder.
    static QString appDataFolder();

  signals:
    void partsChanged();
    void hoverChanged();

  private:
    void setHover(const QString& id);

    Links m_links;
    DiskInfo m_disk;
    QList<Part> m_parts;
    QString m_hover;
};
