// The index and the media cache as the fake core answers them for the photo tests: "files"
// of one kind from a list the test writes, "media_cache_get" and "media_cache_set" over a map
// that keeps what was stored (read it under the fake's lock: the core answers on its threads).
#pragma once

#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../state/FakeCore.h"
#include "SimilarGroup.h"

namespace fake {

struct File {
    qint64 id;
    std::string path;
    std::string kind;
    qint64 size;
    bool dataless = false;
};

struct MediaIndex {
    std::vector<File> files;
    std::map<std::string, json> cache;  // path -> stored members
    bool failFiles = false;

    json answer(const json& request) {
        const std::string op = request.value("op", "");
        if (op == "files") {
            if (failFiles) return {{"error", "database is locked"}};
            json rows = json::array();
            for (const File& f : files) {
                if (f.kind != request.value("kind", "")) continue;
                json r = fake::fileRecord(f.id, f.path, f.path.substr(f.path.rfind('/') + 1));
                r["kind"] = f.kind;
                r["size"] = f.size;
                r["dataless"] = f.dataless;
                rows.push_back(r);
            }
            return {{"ok", {{"total", rows.size()}, {"rows", rows}}}};
        }
        if (op == "media_cache_get") {
            json rows = json::array();
            for (const auto& p : request["paths"]) {
                auto it = cache.find(p.get<std::string>());
                if (it == cache.end()) continue;
                json row = it->second;
                row["path"] = it->first;
                for (const char* k : {"dhash", "fprint", "meta"})
                    if (!row.contains(k)) row[k] = nullptr;
                rows.push_back(row);
            }
            return {{"ok", rows}};
        }
        if (op == "media_cache_set") {
            for (const auto& item : request["items"]) {
                json& row = cache[item["path"].get<std::string>()];
                for (const auto& [k, v] : item.items())
                    if (k != "path") row[k] = v;
            }
            return {{"ok", json::object()}};
        }
        return {{"error", "unknown op"}};
    }
};

// Groups as their members' file names, each sorted, the groups sorted too: what a search found,
// whatever order it found it in.
inline QList<QStringList> groupNames(const QList<SimilarGroup>& found) {
    QList<QStringList> groups;
    for (const SimilarGroup& g : found) {
        QStringList names;
        for (const FileItem& m : g.members) names.append(QFileInfo(m.path).fileName());
        names.sort();
        groups.append(names);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

}  // namespace fake
