#include "IndexBiggest.h"

#include <nlohmann/json.hpp>

#include "Core.h"
#include "FileItem.h"

namespace IndexBiggest {

QCoro::Task<std::optional<QList<TrashItem>>> query(Core* core, QString kind, int minMB) {
    if (!core) co_return std::nullopt;
    nlohmann::json request = {{"op", "files"},
                              {"kind", kind.toStdString()},
                              {"minSize", qint64(minMB) * 1000000},
                              {"limit", 200},
                              {"sort", "size"},
                              // A project file names its media by their names: a shrunk copy
                              // under another name would leave the project without them.
                              {"projects", false}};
    std::optional<FilesPage> found;
    try {
        QCoro::Task<FilesPage> files = core->query<FilesPage>(std::move(request));
        found = co_await std::move(files);
    } catch (...) {
        found.reset();
    }
    if (!found) co_return std::nullopt;
    QList<TrashItem> items;
    for (const FileItem& f : found->rows) items.append({f.path, f.size});
    co_return items;
}

}  // namespace IndexBiggest
