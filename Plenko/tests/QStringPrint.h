// How GoogleTest prints Qt's texts and lists and the application's state values in a failed
// assertion: a QString as its text in quotes, a QStringList as a list of those, a QByteArray by
// its size and first bytes, a shrink job's state by its kind and details, and an enumeration
// by its type and value (and the value's name where it is known). Without these it printed the
// bytes of each QChar ("2-byte object <43-00>").
//
// Every test source of the application gets this header first (Plenko/tests/CMakeLists.txt),
// so it only declares: it names Qt's types without their headers, which would bring Qt's
// keywords into sources that include glib's headers before any Qt header. The definitions are
// in QStringPrint.cpp.
#pragma once

#include <QtCore/qcontainerfwd.h>

#include <iosfwd>
#include <type_traits>
#include <typeinfo>

class QString;
class QByteArray;
struct ShrinkState;

void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QStringList& list, std::ostream* os);
void PrintTo(const QByteArray& bytes, std::ostream* os);
void PrintTo(const ShrinkState& state, std::ostream* os);

namespace testprint {
// Writes the enumeration `type`'s value: its type's name, the value's name where known, the number.
void enumValue(const std::type_info& type, long long value, std::ostream* os);
}  // namespace testprint

// Any enumeration of a class or of the global namespace (Activity::State, BrowsePage::Scope).
template <class E>
requires std::is_enum_v<E>
void PrintTo(const E& value, std::ostream* os) {
    testprint::enumValue(typeid(E), static_cast<long long>(value), os);
}
