// The core's clean-up answers: one proposal with the decision model's stored answer and the
// photo-analysis notes, the page of proposals "candidates" returns, and the duplicate groups
// of "dups". Plain values; the core decides what they hold.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "FileItem.h"

namespace JsonDecode {
class Path;
}

// The decision model's answer for one version of a file.
struct IlvoInfo {
    double pKeep = 0;
    double pReview = 0;
    double pTrash = 0;
    double importance = 0;
    double recreatable = 0;  // probability the file can be had again
    std::optional<double> memory;

    bool operator==(const IlvoInfo&) const = default;
};

// The photo-analysis notes of one file.
struct VisualInfo {
    qint64 faces = 0;
    bool utility = false;  // a screenshot, document or receipt
    std::optional<double> aesthetic;
    std::optional<double> memory;
    std::optional<QString> tag;
    QStringList labels;

    bool operator==(const VisualInfo&) const = default;
};

// One clean-up proposal. `pile` and `ilvoOpinion` may be changed on the holder's copy.
struct Candidate {
    qint64 id = 0;  // the file's row id; the identity
    QString path;   // a Photos-library item in its "photos://" form
    QString name;
    QString kind;
    qint64 size = 0;
    qint64 logical = 0;
    double modified = 0;
    std::optional<double> lastUsed;
    double idleDays = 0;
    std::optional<qint64> useCount;
    std::optional<qint64> dupGroup;
    bool isKeeper = false;
    std::optional<QString> keeperPath;  // home-relative path of the group's keeper
    bool isProtected = false;           // wire "protected"
    QString verdict;                    // "keep", "review" or "trash"
    double score = 0;
    double confidence = 0;
    QStringList reasons;
    std::optional<IlvoInfo> ilvo;
    std::optional<VisualInfo> visual;
    std::optional<double> memory;
    std::optional<QString> pile;
    std::optional<QString> ilvoOpinion;  // "keep", "remove" or "unsure"

    bool operator==(const Candidate&) const = default;
};

struct VerdictCount {
    qint64 count = 0;
    qint64 bytes = 0;
};

// The reply of "candidates": totals over every proposal whatever the filters, the decision
// model's progress counts, and the page of proposals in the core's order.
struct CandidatesPage {
    QMap<QString, VerdictCount> counts;  // keyed by verdict
    qint64 ilvoDone = 0;
    qint64 ilvoTodo = 0;
    qint64 ilvoWaitVision = 0;
    qint64 ilvoImageTodo = 0;
    QList<Candidate> rows;
};

// One group of identical files.
struct DupGroup {
    qint64 id = 0;
    qint64 size = 0;  // one copy
    qint64 count = 0;
    qint64 wasted = 0;  // extra copies, as counted for the requested scope
    qint64 keeper = 0;  // file id of the copy that stays
    QList<FileItem> members;
};

// The reply of "dups".
struct DupsPage {
    QList<DupGroup> groups;
    qint64 totalGroups = 0;
    qint64 totalWasted = 0;
    std::optional<qint64> hiddenAppGroups;
    std::optional<qint64> trashableBytes;
    // The groups `trashableBytes` comes from, in either scope.
    std::optional<qint64> trashableGroups;
};

// The reply of "last_copies": the groups of identical files that a removal of the paths it was
// given would leave without any of the user's copies.
struct LastCopies {
    struct Group {
        qint64 id = 0;
        qint64 size = 0;                // one copy
        std::optional<QString> keeper;  // the keeper's path
        QStringList copies;             // the user's copies, by path
        QString stays;                  // the copy to give back so that one stays
        QStringList holders;            // the listed paths that move `stays`
    };
    QList<Group> groups;
};

// The reply of "copies_of": for each listed path in a group of identical files, the group's
// other members.
struct CopiesOf {
    struct Entry {
        QString path;
        QStringList others;
    };
    QList<Entry> copies;
};

size_t qHash(const IlvoInfo& v, size_t seed = 0) noexcept;
size_t qHash(const VisualInfo& v, size_t seed = 0) noexcept;
size_t qHash(const Candidate& c, size_t seed = 0) noexcept;

void decodeRecord(const nlohmann::json& j, IlvoInfo& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, VisualInfo& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, Candidate& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, VerdictCount& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, CandidatesPage& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, DupGroup& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, DupsPage& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, LastCopies::Group& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, LastCopies& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, CopiesOf::Entry& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, CopiesOf& out, const JsonDecode::Path& at);
