// What the decision model's runner trades with the core: the files waiting for an answer
// ("ilvo_pending") and the reply to storing answers ("ilvo_set") with the proposals the
// answers re-judged.
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "Candidate.h"

namespace JsonDecode {
class Path;
}

struct IlvoPending {
    QString path;
    QString key;   // the file version's key, sent back unchanged with the answers
    QString text;  // the description the model reads
};

// One proposal changed by new answers; identified by row.path.
struct IlvoUpdate {
    QString was;  // the verdict before the answers
    Candidate row;

    const QString& id() const { return row.path; }
};

struct IlvoSetResult {
    qint64 stored = 0;
    std::optional<QList<IlvoUpdate>> rows;
};

void decodeRecord(const nlohmann::json& j, IlvoPending& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, IlvoUpdate& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, IlvoSetResult& out, const JsonDecode::Path& at);
