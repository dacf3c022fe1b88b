// How much space the application has freed: bytes moved to the Trash and kept there plus
// bytes saved by shrinking, over the whole history and for the current calendar month, with
// the part still in the Trash; the reply of "savings_summary".
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

class Core;

namespace JsonDecode {
class Path;
}

// Of the sums, the part whose items are still in the Trash: moved there, but their space only
// comes back once the Trash is emptied. (Declared outside SavingsSummary: a class nested in one
// that is not complete yet is not default-constructible to clang's std::optional.)
struct SavingsInTrash {
    qint64 total = 0;
    qint64 removed = 0;
    qint64 shrunkMedia = 0;
    qint64 shrunkDocs = 0;
    qint64 shrunkPhotos = 0;
};

// The sums for one period.
struct SavingsPart {
    qint64 total = 0;
    qint64 removed = 0;
    qint64 shrunkMedia = 0;
    qint64 shrunkDocs = 0;
    qint64 shrunkPhotos = 0;
    QMap<QString, qint64> bySource;         // "manual", "cleanup", "duplicates", "caches", ...
    std::optional<SavingsInTrash> inTrash;  // absent: nothing is known to be in the Trash
};

struct SavingsSummary {
    using InTrash = SavingsInTrash;
    using Part = SavingsPart;

    qint64 total = 0;  // removed + the three shrink sums
    qint64 removed = 0;
    qint64 shrunkMedia = 0;
    qint64 shrunkDocs = 0;
    qint64 shrunkPhotos = 0;
    QMap<QString, qint64> bySource;
    Part thisMonth;
    std::optional<double> firstAt;  // the earliest entry that counts; absent when none
    std::optional<InTrash> inTrash;
    // The disks holding items in the Trash that did not answer in time: those items count as
    // still there.
    std::optional<QStringList> notAnswering;

    // Asks the core (the month start is the core's choice) and returns the summary, or none
    // on any failure, which is not reported. Never blocks a thread.
    static QCoro::Task<std::optional<SavingsSummary>> load(Core& core);
    static QCoro::Task<std::optional<SavingsSummary>> load();
};

void decodeRecord(const nlohmann::json& j, SavingsSummary::InTrash& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, SavingsSummary::Part& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, SavingsSummary& out, const JsonDecode::Path& at);
