// Raw values of the shrink choices: each choice enumeration has a table of its cases in the
// order the pickers list them, with the text that names the case in the settings store, in
// history records and on the command line. Texts are matched exactly (case-sensitive).
#pragma once

#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <utility>

// Specialised beside each enumeration: `static constexpr std::array<std::pair<E, const char*>, N>
// cases`.
template <class E>
struct ChoiceTable;

template <class E>
QString rawValue(E value) {
    for (const auto& [c, raw] : ChoiceTable<E>::cases)
        if (c == value) return QString::fromLatin1(raw);
    return QString();
}

template <class E>
std::optional<E> fromRaw(const QString& raw) {
    for (const auto& [c, text] : ChoiceTable<E>::cases)
        if (raw == QLatin1String(text)) return c;
    return std::nullopt;
}

template <class E>
QList<E> allCases() {
    QList<E> out;
    for (const auto& entry : ChoiceTable<E>::cases) out.append(entry.first);
    return out;
}
