/*
 * Converts between stored fractions and shown percentages, judging a typed number by what is
 * shown.
 */
#include "QualityScale.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

// Rounding matters: 0.29 * 100 falls just below 29 and would truncate to 28.
int QualityScale::percent(double value) {
    return int(std::round(value * 100.0));
}

std::optional<double> QualityScale::typed(int n, double current) {
    const int clamped = std::clamp(n, 1, 100);
    // A stored 0.854 shows as 85, so typing 85 keeps 0.854.
    if (clamped == percent(current)) return std::nullopt;
    return clamped / 100.0;
}

QString QualityScale::percentText(double value) const {
    return QLocale().toString(percent(value));
}

QVariant QualityScale::write(int n, double current) const {
    const std::optional<double> v = typed(n, current);
    return v ? QVariant(*v) : QVariant();
}
