/*
 * Looks up how a file kind is drawn in one constant table. Both public lookups go through
 * styleOf(), so a kind's symbol and colour come from the same row, and a new kind needs just one
 * new row.
 */
#include "KindStyle.h"

namespace KindStyle {
namespace {

struct Style {
    const char* kind;
    const char* icon;
    const char* color;
};

// First matching row applies.
constexpr Style STYLES[] = {
    {"image", "photo", "pink"},
    {"video", "film", "purple"},
    {"audio", "waveform", "orange"},
    {"document", "doc.text", "blue"},
    {"archive", "archivebox", "brown"},
    {"installer", "shippingbox", "red"},
    {"app", "app", "teal"},
    {"package", "shippingbox.fill", "teal"},
    {"library", "shippingbox.fill", "teal"},
    {"code", "chevron.left.forwardslash.chevron.right", "green"},
    {"disk-image", "externaldrive", "indigo"},
    {"database", "cylinder", "mint"},
    {"binary", "gearshape", "gray"},
    {"log", "list.bullet.rectangle", "yellow"},
    {"folder", "folder", "cyan"},
};
constexpr Style FALLBACK = {"other", "doc", "systemGray"};

// Returns a reference to a constant with static storage, so it stays valid. An absent kind skips
// the search, and "other" has no row in the table: it reaches FALLBACK like any unknown kind.
const Style& styleOf(const std::optional<QString>& kind) {
    if (kind) {
        for (const Style& s : STYLES) {
            if (*kind == QLatin1String(s.kind)) return s;
        }
    }
    return FALLBACK;
}

}  // namespace

QString icon(const std::optional<QString>& kind) {
    return QLatin1String(styleOf(kind).icon);
}

QString color(const std::optional<QString>& kind) {
    return QLatin1String(styleOf(kind).color);
}

// Built on the first call and shared afterwards; C++ makes that initialisation thread-safe.
const QSet<QString>& devFolders() {
    static const QSet<QString> names{QStringLiteral("Developer"), QStringLiteral("Projects"),
                                     QStringLiteral("src"),       QStringLiteral("code"),
                                     QStringLiteral("go"),        QStringLiteral("node_modules")};
    return names;
}

}  // namespace KindStyle
