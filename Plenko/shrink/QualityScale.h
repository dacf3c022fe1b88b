// The arithmetic of a quality field: a setting kept as a fraction from 0.01 to 1 is shown and
// typed as a whole percentage from 1 to 100. A QML singleton for QualityField.qml.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariant>
#include <optional>

class QualityScale : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    // value × 100, rounded half away from zero.
    static int percent(double value);
    // What typing `n` writes: n clamped to 1…100, divided by 100; none when the clamped number
    // is the percentage already shown for `current` (re-typing it changes nothing).
    static std::optional<double> typed(int n, double current);

    // The percentage as the number field shows it, in the current locale.
    Q_INVOKABLE QString percentText(double value) const;
    // typed() for QML: the new value, or undefined.
    Q_INVOKABLE QVariant write(int n, double current) const;
};
