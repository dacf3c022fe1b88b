// What the compare sheet shows: an original against its result, or against a preview still to
// be made with the current settings when there is no result. Every target has an identity of
// its own, so that opening the sheet again always shows a fresh comparison. QML only passes a
// target from the page that builds it to the sheet.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

struct CompareTarget {
    Q_GADGET
    QML_VALUE_TYPE(compareTarget)
    Q_PROPERTY(QString original MEMBER original)
    Q_PROPERTY(bool isVideo MEMBER isVideo)

  public:
    QUuid id = QUuid::createUuid();
    QString original;               // path of the original (or where it lies now)
    std::optional<QString> result;  // none: preview `original` with the current settings
    bool isVideo = false;           // pair two video players
    QString originalLabel = QStringLiteral("Before");
    QString resultLabel = QStringLiteral("After");
    std::optional<QString> subtitle;
    bool savings = true;  // show the size saving

    bool operator==(const CompareTarget&) const = default;
};
