// One suggestion pile as "piles" answers it, and the symbol, title and one-line explanation
// of every pile name.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

namespace JsonDecode {
class Path;
}

struct Pile {
    QString verdict;  // "trash" or "review"
    QString pile;     // the pile name ("copies", "logs", ...)
    qint64 count = 0;
    qint64 bytes = 0;
    qint64 ilvoRemove = 0;  // proposals the decision model would remove
    qint64 ilvoKeep = 0;
    qint64 ilvoUnsure = 0;
    QStringList sample;  // up to four paths

    // verdict + "/" + pile, e.g. "trash/copies".
    QString id() const { return verdict + QLatin1Char('/') + pile; }

    // Looked up by exact pile name; an unlisted name (the core's "other") gives the last
    // row: "clock", "Other files", "Worth a look.".
    static QString icon(const QString& pile);
    static QString title(const QString& pile);
    static QString why(const QString& pile);

    bool operator==(const Pile&) const = default;
};

size_t qHash(const Pile& p, size_t seed = 0) noexcept;

void decodeRecord(const nlohmann::json& j, Pile& out, const JsonDecode::Path& at);
