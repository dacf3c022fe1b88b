/*
 * Supplies the fixed wording and symbol for each kind of pile, and hashes and decodes the pile
 * record. The three text lookups share textOf(), so title, symbol and explanation come from one
 * table row. The texts are chosen by the pile's id alone; the verdict plays no part.
 */
#include "Pile.h"

#include "JsonDecode.h"
#include "RecordHash.h"

namespace {

// One table row: `pile` is the id to match, the rest is what gets shown. The pointers refer to
// string literals, so rows can be copied freely.
struct PileText {
    const char* pile;
    const char* icon;
    const char* title;
    const char* why;
};

// The ids are distinct, so the order of rows does not affect the result. An id must match exactly,
// including case: "Logs" would not find "logs".
constexpr PileText PILES[] = {
    {"copies", "doc.on.doc", "Extra copies of identical files",
     "Byte-for-byte the same as a file you keep. One copy stays."},
    {"installers", "shippingbox", "Installers you already used",
     "Disk images and packages aren't needed once an app is installed."},
    {"dev_files", "hammer", "Developer build files and packages",
     "Build output and downloaded packages. Your tools rebuild them when needed."},
    {"app_caches", "arrow.triangle.2.circlepath", "App caches", "Apps rebuild these automatically."},
    {"archives", "archivebox", "Archives you already unpacked",
     "The unpacked folder sits right next to each one."},
    {"logs", "list.bullet.rectangle", "Old logs", "Records of what apps did. Rarely needed later."},
    {"flagged", "flag", "Matches your always-flag rules", "You asked Plenko to always point these out."},
    {"old_media", "photo.on.rectangle", "Photos and videos you haven't opened in a while",
     "Could still matter. Look before deciding."},
    {"old_documents", "doc.text", "Documents you haven't opened in a while",
     "Could still matter. Look before deciding."},
    {"downloads", "arrow.down.circle", "Big files sitting in Downloads",
     "Downloads tend to pile up. Check what you still need."},
    {"large", "externaldrive", "Large files", "Big, but nothing says they're safe to remove."},
    {"old_files", "clock", "Files you haven't used in a while", "Not opened for months."},
};
constexpr PileText OTHER = {"other", "clock", "Other files", "Worth a look."};

// Never fails: an id without a row, "other" and the empty text included, gets OTHER, so a pile
// unknown to this table still has a title and an explanation.
const PileText& textOf(const QString& pile) {
    for (const PileText& p : PILES) {
        if (pile == QLatin1String(p.pile)) return p;
    }
    return OTHER;
}

}  // namespace

QString Pile::icon(const QString& pile) {
    // Makes a new QString on each call; the table itself holds plain UTF-8 bytes.
    return QString::fromUtf8(textOf(pile).icon);
}
QString Pile::title(const QString& pile) {
    return QString::fromUtf8(textOf(pile).title);
}
QString Pile::why(const QString& pile) {
    return QString::fromUtf8(textOf(pile).why);
}

// `sample` is part of the hash, so two piles with equal counts but different samples normally hash
// apart. Equal piles must hash alike, so include only fields that equality compares.
size_t qHash(const Pile& p, size_t seed) noexcept {
    return RecordHash::Hasher(seed)
        .all(p.verdict, p.pile, p.count, p.bytes, p.ilvoRemove, p.ilvoKeep, p.ilvoUnsure, p.sample)
        .result();
}

void decodeRecord(const nlohmann::json& j, Pile& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("verdict", out.verdict);
    o.field("pile", out.pile);
    o.field("count", out.count);
    o.field("bytes", out.bytes);
    // The three tallies that IlvoVoice::summary() adds up. Either spelling is accepted,
    // "ilvo_remove" or "ilvoRemove"; if both are present, the camelCase one is used.
    o.field("ilvoRemove", out.ilvoRemove);
    o.field("ilvoKeep", out.ilvoKeep);
    o.field("ilvoUnsure", out.ilvoUnsure);
    o.field("sample", out.sample);
}
