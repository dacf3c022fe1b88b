// A generated index in the core's own tables, made by SQL: FILES files of ten kinds and
// heavy-tailed sizes in folders under /home/bench (file_rows_sql), then duplicate pairs,
// decision-model answers and photo notes (extras_sql). Shared by the benchmarks that need an
// index the core can open.
#pragma once

#include <cstdint>
#include <string>

namespace benchindex {

// Deterministic pseudo-random numbers of a row id, one per salt, in SQL.
inline std::string h(int salt) {
    return "((id * 2654435761 + " + std::to_string(salt * 40503) + ") % 4294967296)";
}

inline std::string file_rows_sql(int64_t files, double now) {
    // The files. Sizes: a quarter below the 100 KB floor, then small, middling and big files; idle
    // 0 to 1500 days; ten kinds; seven kinds of folder under the home folder.
    const std::string kind =
        "CASE " + h(4) +
        " % 10 WHEN 0 THEN 'image' WHEN 1 THEN 'video' WHEN 2 THEN 'audio' WHEN 3 THEN 'document' "
        "WHEN 4 THEN 'archive' WHEN 5 THEN 'code' WHEN 6 THEN 'log' WHEN 7 THEN 'installer' WHEN 8 THEN "
        "'binary' "
        "ELSE 'other' END";
    const std::string ext = "CASE " + h(4) +
                            " % 10 WHEN 0 THEN 'jpg' WHEN 1 THEN 'mov' WHEN 2 THEN 'mp3' WHEN 3 THEN 'pdf' "
                            "WHEN 4 THEN 'zip' WHEN 5 THEN 'py' WHEN 6 THEN 'log' WHEN 7 THEN 'deb' WHEN 8 "
                            "THEN 'bin' ELSE 'dat' END";
    const std::string folder =
        "CASE " + h(5) +
        " % 7 WHEN 0 THEN 'Downloads' WHEN 1 THEN 'Documents' WHEN 2 THEN 'Pictures' "
        "WHEN 3 THEN 'Desktop' WHEN 4 THEN 'src/app/node_modules/pkg' WHEN 5 THEN 'Library/Caches/app' "
        "ELSE 'data' END";
    const std::string size = "CASE WHEN " + h(1) + " % 100 < 25 THEN 4096 + " + h(2) + " % 90000 WHEN " +
                             h(1) + " % 100 < 40 THEN 102400 + " + h(2) + " % 900000 WHEN " + h(1) +
                             " % 100 < 95 THEN 1048576 + " + h(2) + " % 50000000 ELSE 52428800 + " + h(2) +
                             " % 3000000000 END";
    const std::string modified =
        "(" + std::to_string(static_cast<int64_t>(now)) + " - (" + h(3) + " % 1500) * 86400)";
    const std::string sql =
        "WITH RECURSIVE n(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM n WHERE id < " +
        std::to_string(files) +
        ")\n"
        "INSERT INTO files(id, path, parent, dir, name, ext, kind, size, logical, created, modified, "
        "accessed, "
        "last_used, use_count, is_package, dataless, cat)\n"
        "SELECT id, p || '/f' || id || '.' || e, p, 0, 'f' || id || '.' || e, e, k, s, s, m - 1000.0, m * "
        "1.0, m * 1.0,\n"
        "  CASE WHEN id % 2 = 0 THEN m * 1.0 END, CASE WHEN id % 10 = 0 THEN id % 40 END, 0, 0, 6\n"
        "FROM (SELECT id, '/home/bench/' || " +
        folder + " || '/d' || (id / 1000) AS p, " + ext + " AS e, " + kind + " AS k, " + size + " AS s, " +
        modified + " AS m FROM n)";
    return sql;
}

// Pairs of identical files, answers of the decision model for 5 %, photo notes for a third of
// the pictures: one script over the rows file_rows_sql made.
inline std::string extras_sql() {
    return "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) "
           "SELECT id / 100, 'h' || id, size, 2, size, id, 2, size FROM files WHERE id % 100 = 0;"
           "UPDATE files SET size = (SELECT f.size FROM files f WHERE f.id = files.id - 1), "
           "logical = (SELECT f.logical FROM files f WHERE f.id = files.id - 1) WHERE id % 100 = 1 AND id > "
           "1;"
           "INSERT INTO dup_members(group_id, file_id) SELECT id / 100, id FROM files "
           "WHERE id % 100 = 0 OR (id % 100 = 1 AND id > 1);"
           "INSERT INTO ilvo(path, cache_key, action, action_conf, importance, recreatable, raw) "
           "SELECT path, logical || ':' || CAST(modified AS INTEGER), 'review', 0.5, 1.0 + (id % 7) / 10.0, "
           "(id % 10) / 10.0, '{\"memory\":' || ((id % 9) / 10.0) || ',\"p_keep\":0.3,\"p_review\":0.3,"
           "\"p_trash\":0.4}' FROM files WHERE id % 20 = 1;"
           "INSERT INTO vision(path, cache_key, faces, utility, aesthetic, memory, tag, labels) "
           "SELECT path, logical || ':' || coalesce(modified, 0.0), id % 3, id % 5 = 0, -0.2, 0.3, "
           "CASE WHEN id % 2 = 0 THEN 'beach' END, 'sky,sea' FROM files WHERE kind = 'image' AND id % 3 = "
           "0;";
}

}  // namespace benchindex
