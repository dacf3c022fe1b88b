// Cuts texts to fit where QML's own eliding cannot: in the middle of a text that wraps over
// several lines, keeping its start and its end.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QObject>
#include <QString>

class TextElider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit TextElider(QObject* parent = nullptr) : QObject(parent) {}

    // `text` when it fits in `maxLines` lines of `width` pixels (wrapped at word boundaries, or
    // anywhere in a word too long for a line); otherwise as much of its start and end as fits,
    // joined by "…". A width or line count below 1 gives the text unchanged.
    Q_INVOKABLE QString middle(const QString& text, const QFont& font, qreal width, int maxLines) const;

    // How many lines `text` takes in `width` pixels, wrapped as above.
    static int lineCount(const QString& text, const QFont& font, qreal width);
};
