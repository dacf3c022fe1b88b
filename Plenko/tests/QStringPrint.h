// How GoogleTest prints Qt's texts and lists and the application's state values in a failed
// assertion: a QString as its text in quotes, a QStringList as a list of those, a QByteArray by
// its size and first bytes, a C string compared with either as its text, a shrink job's state by
// its kind and details, an item of a trash request by its path and size, file modes in octal,
// the photo prints' enumerations by name, and any other enumeration by its type and value (and
// the value's name where it is known). Without these it printed the
// bytes of each QChar ("2-byte object <43-00>") and the address of a C string.
//
// Every test source of the application gets this header first (Plenko/tests/CMakeLists.txt),
// so it only declares: it names Qt's types without their headers, which would bring Qt's
// keywords into sources that include glib's headers before any Qt header. The definitions are
// in QStringPrint.cpp.
#pragma once

#include <QtCore/qcontainerfwd.h>
#include <gtest/gtest-printers.h>

#include <iosfwd>
#include <string>
#include <type_traits>
#include <typeinfo>

class QString;
class QByteArray;
struct ShrinkState;
struct TrashItem;

void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QStringList& list, std::ostream* os);
void PrintTo(const QByteArray& bytes, std::ostream* os);
void PrintTo(const ShrinkState& state, std::ostream* os);
void PrintTo(const TrashItem& item, std::ostream* os);

// A file's permission bits as a test compares them: a failed assertion prints them in octal
// ("0555"), as chmod takes them, not as the decimal number they also are (365).
struct FileMode {
    unsigned bits = 0;
    bool operator==(const FileMode&) const = default;
};
void PrintTo(const FileMode& mode, std::ostream* os);

// The photo prints' detail and what a pair of prints needs, by name: as enumerations of one
// byte and of a namespace they printed as raw bytes ("1-byte object <02>").
namespace Fingerprints {
enum class Detail : unsigned char;
enum class Needs;
void PrintTo(Detail detail, std::ostream* os);
void PrintTo(Needs needs, std::ostream* os);
}  // namespace Fingerprints

// A C string compared with a QByteArray or a QString is meant as text (EXPECT_EQ(readFile(p),
// "notes")), as GoogleTest takes one compared with a std::string; it printed its address.
namespace testing::internal {
#define PLENKO_PRINT_C_STRING_AS_TEXT(CharType, OtherType)                                     \
    template <>                                                                                \
    class FormatForComparison<CharType*, OtherType> {                                          \
      public:                                                                                  \
        static std::string Format(CharType* value) { return ::testing::PrintToString(value); } \
    }
PLENKO_PRINT_C_STRING_AS_TEXT(char, QByteArray);
PLENKO_PRINT_C_STRING_AS_TEXT(const char, QByteArray);
PLENKO_PRINT_C_STRING_AS_TEXT(char, QString);
PLENKO_PRINT_C_STRING_AS_TEXT(const char, QString);
#undef PLENKO_PRINT_C_STRING_AS_TEXT
}  // namespace testing::internal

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
