/*
 * Turns values into the text a failed assertion shows, written straight to the given stream. Texts
 * pass through quoted() as UTF-8, so control characters in them stay visible. Enumerations carry
 * their number, so a value without a known name can still be told apart. kindName() serves both a
 * whole shrink state and a bare kind that arrives through enumValue().
 */
#include "QStringPrint.h"

#include <cxxabi.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "ShrinkState.h"
#include "TrashRequest.h"

namespace {

// How much of a byte array a message shows.
constexpr qsizetype SHOWN_BYTES = 64;

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 letters readable; an escape byte 0x1b comes
// out as \x1b.
void quoted(const QByteArray& utf8, std::ostream* os) {
    *os << '"';
    for (const char ch : utf8) {
        // Where char is signed, a byte such as 0xc3 would be negative and pass the test for
        // control characters below.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\')
            *os << '\\' << ch;
        else if (ch == '\n')
            *os << "\\n";
        else if (ch == '\t')
            *os << "\\t";
        else if (u < 0x20 || u == 0x7f)
            *os << "\\x"
                << "0123456789abcdef"[u >> 4] << "0123456789abcdef"[u & 15];
        else
            *os << ch;
    }
    *os << '"';
}

const char* kindName(ShrinkState::Kind kind) {
    switch (kind) {
        case ShrinkState::Kind::pending:
            return "pending";
        case ShrinkState::Kind::working:
            return "working";
        case ShrinkState::Kind::done:
            return "done";
        case ShrinkState::Kind::skipped:
            return "skipped";
        case ShrinkState::Kind::failed:
            return "failed";
    }
    // Reached by a number that matches no enumerator; enumValue() then leaves the name out.
    return nullptr;
}

}  // namespace

void PrintTo(const QString& s, std::ostream* os) {
    quoted(s.toUtf8(), os);
}

void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) *os << ", ";
        quoted(list[i].toUtf8(), os);
    }
    *os << ']';
}

void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << bytes.size() << (bytes.size() == 1 ? " byte " : " bytes ");
    // The cut counts bytes, so it can split a UTF-8 character.
    quoted(bytes.left(SHOWN_BYTES), os);
    if (bytes.size() > SHOWN_BYTES) *os << "...";
}

void PrintTo(const ShrinkState& state, std::ostream* os) {
    *os << '{' << kindName(state.kind);
    if (state.kind == ShrinkState::Kind::done) {
        *os << ", ";
        quoted(state.output.toUtf8(), os);
        *os << ", " << state.size << " bytes";
    } else if (!state.reason.isEmpty()) {
        *os << ", ";
        quoted(state.reason.toUtf8(), os);
    }
    *os << '}';
}

void PrintTo(const TrashItem& item, std::ostream* os) {
    *os << '{';
    quoted(item.path.toUtf8(), os);
    *os << ", " << item.size << (item.size == 1 ? " byte}" : " bytes}");
}

void PrintTo(const FileMode& mode, std::ostream* os) {
    // std::oct stays set on a stream, so without the restore later numbers would print in octal
    // too.
    const std::ios_base::fmtflags flags = os->flags();
    *os << '0' << std::oct << mode.bits;
    os->flags(flags);
}

namespace Fingerprints {

void PrintTo(Detail detail, std::ostream* os) {
    // Indexed by the enumerator's value, so the order must follow the enumeration.
    static const char* const names[] = {"shapes", "fine", "flat", "plain"};
    const unsigned v = static_cast<unsigned>(detail);
    *os << "Detail::" << (v < std::size(names) ? names[v] : "?") << '(' << v << ')';
}

void PrintTo(Needs needs, std::ostream* os) {
    static const char* const names[] = {"nothing", "sameDetail", "movedDetail", "never"};
    // A negative value becomes a huge unsigned one and fails the bound check, giving "?".
    const unsigned v = static_cast<unsigned>(needs);
    *os << "Needs::" << (v < std::size(names) ? names[v] : "?") << '(' << v << ')';
}

}  // namespace Fingerprints

namespace testprint {

void enumValue(const std::type_info& type, long long value, std::ostream* os) {
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free; on failure it returns null and the
    // mangled name is printed.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    *os << (demangled ? demangled.get() : type.name());
    if (type == typeid(ShrinkState::Kind))
        if (const char* name = kindName(static_cast<ShrinkState::Kind>(value))) *os << "::" << name;
    *os << '(' << value << ')';
}

}  // namespace testprint
