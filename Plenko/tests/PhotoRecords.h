// Changing a folder photo library's records behind its back, as a damaged or hostile database
// would have them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QString>

namespace PhotoRecords {

// Points the first resource of the asset `id` in the library at `root` at `file`, in the
// database directly.
inline void setResourceFile(const QString& root, const QString& id, const QString& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open(QFile::encodeName(root + QStringLiteral("/database/photos.sqlite")).constData(), &db),
        SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "UPDATE resources SET file = ? WHERE asset = ? AND n = 0", -1, &stmt, nullptr),
        SQLITE_OK);
    const QByteArray f = file.toUtf8();
    const QByteArray i = id.toUtf8();
    sqlite3_bind_text(stmt, 1, f.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, i.constData(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

}  // namespace PhotoRecords
