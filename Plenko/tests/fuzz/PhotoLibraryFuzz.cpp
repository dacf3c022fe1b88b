// The photo library's records and journal: whatever the database's resource paths or the
// crash journal say, opening the library (which rolls a journal back and purges expired
// items) touches no file outside the library.
//
// The first byte picks what the rest is: even, a journal ("database/journal.json"); odd, the
// resource paths of expired deleted items, one a line. A file beside the library and one in a
// folder that links inside the library point to must be as they were afterwards.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cstdint>
#include <cstdlib>

#include "photolib/Library.h"

namespace {

QString g_base;  // the fuzz run's folder: the library, and the files that must stay
QString g_root;

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void execOrAbort(sqlite3* db, const QByteArray& sql, const QStringList& values) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray v = values[i].toUtf8();
        sqlite3_bind_text(stmt, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
    sqlite3_finalize(stmt);
}

// Expired deleted items whose resources name `paths`, written straight into the database.
void addRecords(const QList<QByteArray>& paths) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(g_root + QStringLiteral("/database/photos.sqlite")).constData(),
                     &db) != SQLITE_OK)
        std::abort();
    int n = 0;
    for (const QByteArray& path : paths) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        execOrAbort(db, "INSERT INTO assets(id, media_type, modified_ms, deleted_ms) VALUES(?, 1, 0, 0)",
                    {id});
        execOrAbort(db, "INSERT INTO resources VALUES(?, 0, 1, 'a.jpg', 'image/jpeg', ?)",
                    {id, QString::fromUtf8(path)});
        if (++n == 64) break;
    }
    sqlite3_close(db);
}

const QStringList kWatched{QStringLiteral("/outside.jpg"), QStringLiteral("/linked/far.jpg")};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_base = QDir::tempPath() + QStringLiteral("/plenko-photolib-fuzz-") +
             QUuid::createUuid().toString(QUuid::WithoutBraces);
    g_root = g_base + QStringLiteral("/L.photoslibrary");
    photolib::Library::create(g_root);
    std::atexit([] { QDir(g_base).removeRecursively(); });
    if (!QFile::link(g_base + QStringLiteral("/linked"), g_root + QStringLiteral("/originals/far")) ||
        !QFile::link(g_base + QStringLiteral("/linked"), g_root + QStringLiteral("/Recently Deleted/far")))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    for (const QString& w : kWatched) write(g_base + w, w.toUtf8());
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0)
        write(g_root + QStringLiteral("/database/journal.json"), rest);
    else
        addRecords(rest.split('\n'));
    try {
        photolib::Library::open(g_root);
    } catch (const photolib::Error&) {
    }
    for (const QString& w : kWatched)
        if (read(g_base + w) != w.toUtf8()) std::abort();
    return 0;
}
