// The built-in variants of the meaning model: the same network at three weight precisions,
// each a model hub repository with the download size of every tower.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <vector>

struct EmbedVariant {
    QString id;
    QString repo;
    QString title;
    QString detail;
    std::map<QString, qint64> bytes;  // "text", "vision", "audio" → download size
    bool operator==(const EmbedVariant&) const = default;
};

namespace EmbedCatalog {

// "8bit", "6bit", "bf16", in that order.
const std::vector<EmbedVariant>& all();
// The entry with that id, or none.
std::optional<EmbedVariant> variant(const QString& id);

}  // namespace EmbedCatalog
