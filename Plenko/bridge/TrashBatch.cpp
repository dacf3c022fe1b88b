/*
 * Words the one-line title of a Trash batch and fills the batch, sample and item records from
 * JSON. The title names the first sample item, so it relies on the order in which the samples
 * arrive.
 */
#include "TrashBatch.h"

#include <QLocale>

#include "Fmt.h"
#include "JsonDecode.h"
#include "RecordHash.h"

namespace {

// The last "/"-separated component, trailing slashes ignored ("/" stays "/").
QString lastComponent(const QString& path) {
    // Stopping at length 1 keeps the root: "/a/b//" is cut to "/a/b" and gives "b", while "//" is
    // cut to "/".
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/')) --end;
    const QString trimmed = path.left(end);
    if (trimmed == QLatin1String("/")) return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

}  // namespace

QString TrashBatch::title() const {
    // partlyBack() is true only when `left` has a value. Of 5 items with 2 left this takes 2; with
    // 0 left it takes the full 5.
    const qint64 n = partlyBack() ? *left : count;
    if (!sample || sample->isEmpty()) return Fmt::count(n, QStringLiteral("item"));
    const QString name = lastComponent(sample->first().original);
    if (n < 2) return name;
    // The named item is one of the n, so 3 items read "a.txt and 2 more".
    return name + QLatin1String(" and ") + QLocale().toString(n - 1) + QLatin1String(" more");
}

size_t qHash(const TrashSample& s, size_t seed) noexcept {
    return RecordHash::Hasher(seed).all(s.original, s.now).result();
}

void decodeRecord(const nlohmann::json& j, TrashSample& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("original", out.original);
    o.field("now", out.now);
}

void decodeRecord(const nlohmann::json& j, TrashBatch& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("batch", out.batch);
    o.field("count", out.count);
    o.field("bytes", out.bytes);
    o.field("at", out.at);
    o.field("restored", out.restored);
    o.field("sample", out.sample);
    o.field("left", out.left);
    o.field("leftBytes", out.leftBytes);
}

void decodeRecord(const nlohmann::json& j, TrashLogItem& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("original", out.original);
    o.field("trashed", out.trashed);
    o.field("size", out.size);
    o.field("restored", out.restored);
}
