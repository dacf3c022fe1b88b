// How the two shrink settings models read their choices from the settings store and write
// them back. Internal to MediaSettings.cpp and DocSettings.cpp.
#pragma once

#include <QVariant>
#include <optional>

#include "Defaults.h"
#include "ShrinkChoice.h"

namespace SettingsStore {

// The case whose raw value the key holds exactly; `fallback` for anything else.
template <class E>
E choice(const Defaults& d, const char* key, E fallback) {
    const std::optional<QString> text = d.string(QLatin1String(key));
    if (!text) return fallback;
    return fromRaw<E>(*text).value_or(fallback);
}

// A whole number that fits an int; none for fractions.
inline std::optional<int> integer(const Defaults& d, const char* key) {
    const std::optional<double> n = d.number(QLatin1String(key));
    if (!n || *n < -2147483648.0 || *n > 2147483647.0 || *n != double(int(*n))) return std::nullopt;
    return int(*n);
}

inline std::optional<QString> folder(const Defaults& d, const char* key) {
    const QVariant v = d.object(QLatin1String(key));
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

template <class E>
QVariant stored(E value) {
    if constexpr (std::is_enum_v<E>)
        return rawValue(value);
    else
        return QVariant::fromValue(value);
}

// Stores `value` in `field` and writes it under `key`, also when it is unchanged; true when it
// changed (observers are told only then).
template <class T>
bool assign(Defaults& d, T& field, const T& value, const char* key) {
    const bool differs = !(field == value);
    field = value;
    d.set(QLatin1String(key), stored(value));
    return differs;
}

// The same for a folder, whose key is removed when there is none.
inline bool assignFolder(Defaults& d, std::optional<QString>& field, const std::optional<QString>& value,
                         const char* key) {
    const bool differs = field != value;
    field = value;
    if (value)
        d.set(QLatin1String(key), *value);
    else
        d.remove(QLatin1String(key));
    return differs;
}

}  // namespace SettingsStore
