/*
 * Turns values into the text that failure details print. Each function builds a string and touches
 * no shared state. The small forms (number, quoted, rawList, optional, record) are the building
 * blocks, and the list, map and embed functions nest them. rawList, optional and record take text
 * that is already in its final form, so a caller quotes or formats a value before passing it in.
 */
#include "SelfTestText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace SelfTestText {

QString number(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Plain decimals between 1e-4 and 1e16, exponent form outside, as the shortest text that
    // reads back as the same double.
    const double magnitude = std::fabs(value);
    // Zero is tested apart because it lies below the 1e-4 bound and would otherwise come out in
    // exponent form. 100000 is plain and becomes "100000.0"; 0.00001 is not and becomes "1e-05".
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    std::array<char, 64> buffer{};
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    // Without a precision argument to_chars writes the shortest digits that read back exactly. It
    // adds no terminating zero, so the text length comes from the returned end pointer.
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format).ptr;
    QString text = QString::fromLatin1(buffer.data(), int(end - buffer.data()));
    // Only the plain form gets ".0"; exponent text such as "1e+16" stays without a point.
    if (plain && !text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

QString rawList(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString list(const QStringList& texts) {
    QStringList items;
    for (const QString& t : texts) items.append(quoted(t));
    return rawList(items);
}

QString list(const QList<qint64>& numbers) {
    QStringList items;
    for (qint64 n : numbers) items.append(QString::number(n));
    return rawList(items);
}

QString map(const QMap<QString, qint64>& entries) {
    // An empty map needs its own form, since rawList would give "[]", the form of an empty list.
    if (entries.isEmpty()) return QStringLiteral("[:]");
    QStringList items;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        items.append(quoted(it.key()) + QStringLiteral(": ") + QString::number(it.value()));
    return rawList(items);
}

QString map(const std::optional<QMap<QString, qint64>>& entries) {
    return entries ? map(*entries) : QStringLiteral("[:]");
}

QString optional(const std::optional<QString>& form) {
    return form ? QStringLiteral("Optional(") + *form + QLatin1Char(')') : QStringLiteral("nil");
}

QString record(const QString& type, const QList<std::pair<QString, QString>>& fields) {
    QStringList parts;
    for (const auto& [label, value] : fields) parts.append(label + QStringLiteral(": ") + value);
    return QStringLiteral("Plenko.") + type + QLatin1Char('(') + parts.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

QString embedStatus(const EmbedRunner::Status& status) {
    switch (status.kind) {
        case EmbedRunner::Kind::idle:
            return QStringLiteral("idle");
        case EmbedRunner::Kind::loading:
            return QStringLiteral("loading");
        case EmbedRunner::Kind::downloading:
            return QStringLiteral("downloading(") + number(status.fraction) + QLatin1Char(')');
        case EmbedRunner::Kind::indexing:
            return QStringLiteral("indexing(done: %1, total: %2)").arg(status.done).arg(status.total);
        case EmbedRunner::Kind::failed:
            return QStringLiteral("failed(") + quoted(status.message) + QLatin1Char(')');
    }
    // Reached only when kind holds none of the listed values; the result is then an empty string.
    return {};
}

QString embedStats(const std::optional<EmbedStats>& stats) {
    if (!stats) return QStringLiteral("nil");
    const auto n = [](qint64 v) { return QString::number(v); };
    // The signature is optional inside an optional record, so a present one is quoted first and
    // then wrapped.
    return optional(record(
        QStringLiteral("EmbedStats"),
        {{QStringLiteral("total"), n(stats->total)},
         {QStringLiteral("text"), n(stats->text)},
         {QStringLiteral("image"), n(stats->image)},
         {QStringLiteral("audio"), n(stats->audio)},
         {QStringLiteral("pending"), n(stats->pending)},
         {QStringLiteral("bytes"), n(stats->bytes)},
         {QStringLiteral("sig"), stats->sig ? optional(quoted(*stats->sig)) : QStringLiteral("nil")}}));
}

}  // namespace SelfTestText
