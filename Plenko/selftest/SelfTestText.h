// How values are written in the self-test's failure details: integers in decimal; a double in
// the shortest form that reads back as the same value, a whole number keeping ".0" ("0.82",
// "1.0", "1e-05", "100000.0", "nan"); a text inside a list or map in double quotes; a list as
// "[a, b]" ("[]" when empty); a map as "[key: value]" ("[:]" when empty); an absent value as
// "nil"; a present optional as "Optional(" its value ")"; a record as "Plenko." its type name and
// its fields "(label: value, ...)".
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "EmbedRunner.h"

namespace SelfTestText {

QString number(double value);
// The text in double quotes, a double quote or backslash inside it preceded by a backslash.
QString quoted(const QString& text);
QString list(const QStringList& texts);      // each text quoted
QString list(const QList<qint64>& numbers);  // plain decimals
// Items written as they are (already in their own form).
QString rawList(const QStringList& items);
// Keys quoted, values in decimal, in key order.
QString map(const QMap<QString, qint64>& entries);
QString map(const std::optional<QMap<QString, qint64>>& entries);  // absent: "[:]"

// "nil", or "Optional(" + the value's own form + ")".
QString optional(const std::optional<QString>& form);
// "Plenko.<type>(label: value, ...)", each value in its own form already.
QString record(const QString& type, const QList<std::pair<QString, QString>>& fields);

// The meaning-index runner's status: the case name and its payload ("indexing(done: 3, total:
// 5)", "downloading(0.5)", "failed(\"x\")").
QString embedStatus(const EmbedRunner::Status& status);
// "nil", or "Optional(Plenko.EmbedStats(total: …, …, sig: …))" with the signature as nil or
// Optional("…").
QString embedStats(const std::optional<EmbedStats>& stats);

}  // namespace SelfTestText
