// The rows of a settings form's pickers (SettingsPicker.qml): a row is a map of "text" and
// "enabled", and a choice enumeration's rows follow its cases in ChoiceTable order. Shared by
// the media and document settings forms.
#pragma once

#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "ShrinkChoice.h"

namespace FormRows {

inline QVariantMap row(const QString& text, bool enabled = true) {
    return {{QStringLiteral("text"), text}, {QStringLiteral("enabled"), enabled}};
}

// Whether `row` of `rows` is one that cannot be chosen (an unavailable tool's); a row past the
// list is not.
inline bool disabledAt(const QVariantList& rows, int row) {
    return row >= 0 && row < rows.size() &&
           !rows[row].toMap().value(QStringLiteral("enabled"), true).toBool();
}

// The row that shows `value`.
template <class E>
int rowOf(E value) {
    return int(allCases<E>().indexOf(value));
}

// The case row `row` stands for; none past the end or before the start.
template <class E>
std::optional<E> caseAt(int row) {
    const QList<E> cases = allCases<E>();
    return row >= 0 && row < cases.size() ? std::optional(cases[row]) : std::nullopt;
}

}  // namespace FormRows
