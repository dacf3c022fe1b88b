// Lets requests be built from Qt texts: `{{"op", "folder"}, {"path", folderPath}}` with a
// QString (or a QStringList, as a JSON array) written as UTF-8 JSON text.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace nlohmann {

template <>
struct adl_serializer<QString> {
    static void to_json(json& j, const QString& s) { j = s.toStdString(); }
    static void from_json(const json& j, QString& s) { s = QString::fromStdString(j.get<std::string>()); }
};

}  // namespace nlohmann
