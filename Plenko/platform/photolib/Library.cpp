/*
 * Keeps a photo library in a folder: an SQLite database holds the records, subfolders hold the
 * files, and a journal ties the two together. perform and recover first take the folder's lock,
 * then undo whatever a cut-short change left, then collect file steps and hand them to transact
 * with a function that writes the rows. transact puts the steps in the journal, carries them out
 * inside a database transaction and stores the batch's token with the rows, which is how
 * rollBackJournal later tells a finished batch from an interrupted one. Deleting only moves files
 * under "Recently Deleted" and stamps the row; purge removes both once they are old enough. Reads
 * go through select and take no lock.
 */
#include "photolib/Library.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QSet>
#include <QTimeZone>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <variant>

namespace photolib {

namespace {

// These paths are relative to the library's root. kDeleted ends in a slash because it is put
// straight in front of a resource's own relative path: "originals/3/3F.jpg" becomes "Recently
// Deleted/originals/3/3F.jpg", and dropping the prefix gives the old place back.
const QString kDatabase = QStringLiteral("database/photos.sqlite");
const QString kJournal = QStringLiteral("database/journal.json");
const QString kDeleted = QStringLiteral("Recently Deleted/");

// Times are milliseconds since the epoch, UTC. A NULL deleted_ms means the asset is in the
// library, a number means it was deleted then. resources.file is the path relative to the root and
// stays unchanged while the file lies in "Recently Deleted"; resources.n keeps the order in which
// perform planned the files, the main one first. openDatabase accepts only the version written
// here.
const char* const kSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE assets(
  id TEXT PRIMARY KEY,
  media_type INTEGER NOT NULL,
  subtypes INTEGER NOT NULL DEFAULT 0,
  source_type INTEGER NOT NULL DEFAULT 1,
  burst_id TEXT NOT NULL DEFAULT '',
  burst_rep INTEGER NOT NULL DEFAULT 0,
  adjusted INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER,
  modified_ms INTEGER NOT NULL,
  latitude REAL,
  longitude REAL,
  favorite INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  deleted_ms INTEGER);
CREATE TABLE resources(
  asset TEXT NOT NULL REFERENCES assets(id),
  n INTEGER NOT NULL,
  type INTEGER NOT NULL,
  original_name TEXT NOT NULL,
  mime TEXT NOT NULL,
  file TEXT NOT NULL,
  PRIMARY KEY(asset, n));
CREATE TABLE albums(
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  accepts INTEGER NOT NULL DEFAULT 1,
  position INTEGER NOT NULL);
CREATE TABLE album_assets(
  album TEXT NOT NULL REFERENCES albums(id),
  asset TEXT NOT NULL REFERENCES assets(id),
  PRIMARY KEY(album, asset));
INSERT INTO meta VALUES('version', '1');
)";

// The noreturn mark lets functions such as filePath and Stmt::step end in a failure without a
// return value after it.
[[noreturn]] void fail(Error::Code code, const QString& message) {
    throw Error(code, message);
}

// The message is copied into the Error before the throw, so finalizing statements or closing the
// connection during unwinding cannot change it.
[[noreturn]] void failDb(sqlite3* db, const QString& what) {
    fail(Error::Code::io, what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db)));
}

// A prepared statement with bound parameters; throws Error on any SQLite failure.
class Stmt {
  public:
    using Value = std::variant<std::nullptr_t, qint64, double, QString>;

    Stmt(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            failDb(db, QStringLiteral("The photo library's database cannot be read"));
    }
    // Delegates to the first constructor, so the object counts as built before the first bind: if
    // a bind throws, the destructor still runs and finalizes the statement. List positions start
    // at 0 and SQLite's parameters at 1, hence the i + 1.
    Stmt(sqlite3* db, const char* sql, const QList<Value>& values) : Stmt(db, sql) {
        for (int i = 0; i < values.size(); ++i) bind(i + 1, values[i]);
    }
    // Finalizing a null statement does nothing. The object is the statement's one owner, so
    // copying is ruled out: two copies would finalize it twice.
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    void bind(int index, const Value& value) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(value)) {
            rc = sqlite3_bind_null(m_stmt, index);
        } else if (const auto* i = std::get_if<qint64>(&value)) {
            rc = sqlite3_bind_int64(m_stmt, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(m_stmt, index, *d);
        } else {
            const QByteArray utf8 = std::get<QString>(value).toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone at the
            // end of this block, before the statement is stepped. The length is in bytes, not
            // characters.
            rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) failDb(m_db, QStringLiteral("The photo library's database cannot be read"));
    }

    // True for a row, false at the end.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        failDb(m_db, QStringLiteral("The photo library's database cannot be changed"));
    }
    // Steps to the end and ignores rows, for statements run for their effect. Without a step a
    // prepared statement changes nothing.
    void run() {
        while (step()) {
        }
    }

    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    qint64 i64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    double f64(int col) const { return sqlite3_column_double(m_stmt, col); }
    QString text(int col) const {
        // The text is asked for before its length: sqlite3_column_text may convert the value to
        // UTF-8, and sqlite3_column_bytes then counts the bytes of that form. A NULL column gives
        // a null QString.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
    }
    std::optional<qint64> optI64(int col) const {
        return isNull(col) ? std::nullopt : std::optional<qint64>(i64(col));
    }

  private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs one or more statements without parameters, such as the whole schema. SQLite allocates the
// error text, so it is copied and then released with sqlite3_free before the throw.
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "unknown error");
        sqlite3_free(message);
        fail(Error::Code::io, QStringLiteral("The photo library's database cannot be changed: ") + text);
    }
}

// flock(2) on the library's ".lock" for the life of the object.
class FolderLock {
  public:
    // Waits without a time limit until no other holder is left. The lock belongs to this one open
    // of the file, so a second FolderLock on the same root waits even within the same thread: a
    // method holding one must not call another that takes one.
    explicit FolderLock(const QString& root) {
        const QByteArray path = QFile::encodeName(root + QStringLiteral("/.lock"));
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy
        // would hold the lock on after this object is gone. The file itself stays in the folder,
        // only its lock matters.
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            fail(Error::Code::io, QStringLiteral("The photo library cannot be locked: ") +
                                      QString::fromLocal8Bit(strerror(errno)));
    }
    ~FolderLock() {
        // Closing the descriptor gives up the lock; no separate unlock is needed.
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd = -1;
};

std::optional<QDateTime> fromMs(std::optional<qint64> ms) {
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// The counterpart of fromMs: no date is stored as NULL and read back as no date, so an unknown
// creation time stays distinct from the epoch, which is 0.
Stmt::Value msValue(const std::optional<QDateTime>& t) {
    if (!t) return nullptr;
    return qint64(t->toMSecsSinceEpoch());
}

// The extension with its dot, from the last dot on: "a.tar.gz" gives ".gz". A name with no dot, or
// with its only dot in front as in ".hidden", has none.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot);
}

// Goes by the name alone and reads no file. A name the database does not know would get its
// general default type, which is returned as an empty string instead.
QString mimeOf(const QString& name) {
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return type.isDefault() ? QString() : type.name();
}

// QFileInfo::exists follows links and says no for a link whose target is gone. Such a link still
// occupies its name and can be moved, so it counts as present here.
bool exists(const QString& path) {
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Makes the target's parent folders first, since rename does not. rename(2) silently replaces a
// file already at `to`, so a caller that must not lose one has to check beforehand, as recover
// does.
void renameOrFail(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(Error::Code::io, QStringLiteral("Cannot move ") + from + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(strerror(errno)));
}

}  // namespace

// One file step of a change: copying a new file in (`from` absolute, `to` relative to the
// library) or moving a file inside the library (both relative).
struct Library::Step {
    // The journal stores copyIn as 0 and move as 1. rollBackJournal undoes the first by deleting
    // the copy and the second by moving the file back.
    enum class Kind { copyIn, move } kind;
    QString from;
    QString to;
};

// The id is made now, so the caller has it before perform stores anything. perform uses the part
// before the first slash, the UUID, to name the asset's files.
QString ChangeBatch::create(NewAsset asset) {
    const QString id =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/L0/001");
    m_creations.append({id, std::move(asset)});
    return id;
}

// --- opening

Library::Library(QString root, Options options) : m_root(std::move(root)), m_options(std::move(options)) {}

// sqlite3_close_v2 also accepts a null handle, as when opening failed before there was a
// connection.
Library::~Library() {
    sqlite3_close_v2(m_db);
}

void Library::create(const QString& root) {
    const QDir dir(root);
    // Hidden entries count too, so a folder holding only a dot file is refused. A folder that does
    // not exist yet is fine: mkpath below makes it along with its subfolders.
    if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        fail(Error::Code::io, QStringLiteral("The folder is not empty: ") + root);
    for (const char* sub : {"database", "originals", "renders", "cloud", "Recently Deleted"}) {
        if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub)))
            fail(Error::Code::io, QStringLiteral("Cannot make the folder ") + root);
    }
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + kDatabase);
    const int rc =
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes the handle before rc is looked at, because SQLite usually returns one even for a
    // failed open: it carries the error message and must be closed all the same.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close_v2);
    if (rc != SQLITE_OK) failDb(db, QStringLiteral("Cannot make the photo library's database"));
    // One transaction for tables and version row, so another connection sees the full schema or
    // none of it. If a statement throws, closing the connection rolls the rest back.
    exec(db, "BEGIN");
    exec(db, kSchema);
    exec(db, "COMMIT");
}

std::unique_ptr<Library> Library::open(const QString& root, Options options) {
    // Made absolute once, so a later change of the working directory does not move the library's
    // paths.
    const QString absolute = QFileInfo(root).absoluteFilePath();
    if (!QFileInfo(absolute + QLatin1Char('/') + kDatabase).isFile())
        fail(Error::Code::notLibrary, QStringLiteral("No photo library at ") + absolute);
    std::unique_ptr<Library> library(new Library(absolute, std::move(options)));
    library->openDatabase();
    {
        // The lock covers the rollback only and ends with this block. purge takes its own lock,
        // and would wait for this one forever if it were still held.
        const FolderLock lock(library->m_root);
        library->rollBackJournal();
    }
    // Comes after the rollback, so that purge works on files and rows that agree again.
    library->purge(kKeepDeletedSeconds);
    return library;
}

void Library::openDatabase() {
    const QByteArray path = QFile::encodeName(m_root + QLatin1Char('/') + kDatabase);
    // Without SQLITE_OPEN_CREATE a missing database is an error and no empty one is made in its
    // place.
    if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        failDb(m_db, QStringLiteral("The photo library's database cannot be opened"));
    // Waits up to 10 seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 10000);
    // SQLite enforces the schema's REFERENCES only on connections that ask for it, so this is
    // needed at each open. It is why purge deletes the rows that refer to an asset before the
    // asset itself.
    exec(m_db, "PRAGMA foreign_keys = ON");
    Stmt version(m_db, "SELECT value FROM meta WHERE key = 'version'");
    if (!version.step() || version.text(0) != QLatin1String("1"))
        fail(Error::Code::notLibrary, QStringLiteral("Not a photo library this version can read: ") + m_root);
}

QDateTime Library::now() const {
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

// --- reading

QList<Asset> Library::select(const QString& where, const QStringList& args) const {
    // `where` becomes part of the SQL text, so it must be fixed text with a ? for each value; the
    // values go in `args` and are bound. Ordering by rowid lists assets in the order they were
    // added.
    const QByteArray sql = QStringLiteral(
                               "SELECT id, media_type, subtypes, source_type, burst_id, burst_rep, adjusted, "
                               "created_ms, modified_ms, latitude, longitude, favorite, hidden, deleted_ms "
                               "FROM assets %1 ORDER BY rowid")
                               .arg(where)
                               .toUtf8();
    QList<Stmt::Value> values;
    for (const QString& a : args) values.append(a);
    Stmt rows(m_db, sql.constData(), values);
    QList<Asset> out;
    while (rows.step()) {
        Asset a;
        a.id = rows.text(0);
        a.mediaType = MediaType(rows.i64(1));
        a.subtypes = int(rows.i64(2));
        a.sourceType = int(rows.i64(3));
        a.burstID = rows.text(4);
        a.representsBurst = rows.i64(5) != 0;
        a.hasAdjustments = rows.i64(6) != 0;
        a.created = fromMs(rows.optI64(7));
        a.modified = QDateTime::fromMSecsSinceEpoch(rows.i64(8), Qt::UTC);
        // A location needs both coordinates; with one of them NULL the asset has none.
        if (!rows.isNull(9) && !rows.isNull(10)) a.location = Location{rows.f64(9), rows.f64(10)};
        a.favorite = rows.i64(11) != 0;
        a.hidden = rows.i64(12) != 0;
        a.deletedAt = fromMs(rows.optI64(13));
        Stmt res(m_db, "SELECT type, original_name, mime, file FROM resources WHERE asset = ? ORDER BY n",
                 {a.id});
        while (res.step())
            a.resources.append(Resource{ResourceType(res.i64(0)), res.text(1), res.text(2), res.text(3)});
        out.append(std::move(a));
    }
    return out;
}

// Finds only assets that are not deleted. One in "Recently Deleted" is reported as missing, though
// allAssets still lists it with deletedAt set.
std::optional<Asset> Library::asset(const QString& id) const {
    QList<Asset> found = select(QStringLiteral("WHERE id = ? AND deleted_ms IS NULL"), {id});
    if (found.isEmpty()) return std::nullopt;
    return found.front();
}

// Keeps the order asked for, returns a repeated id once and leaves out ids that are missing or
// deleted. With B deleted, [A, B, A] gives [A]; perform notices such a gap by comparing counts.
QList<Asset> Library::assets(const QStringList& ids) const {
    QList<Asset> out;
    QStringList seen;
    for (const QString& id : ids) {
        if (seen.contains(id)) continue;
        seen.append(id);
        if (std::optional<Asset> a = asset(id)) out.append(std::move(*a));
    }
    return out;
}

QList<Asset> Library::allAssets() const {
    return select(QString(), {});
}

QList<Album> Library::albums() const {
    Stmt rows(m_db, "SELECT id, title, accepts FROM albums ORDER BY position");
    QList<Album> out;
    while (rows.step()) out.append(Album{rows.text(0), rows.text(1), rows.i64(2) != 0});
    return out;
}

QList<Album> Library::albumsOf(const QString& id) const {
    Stmt rows(m_db,
              "SELECT a.id, a.title, a.accepts FROM albums a JOIN album_assets m ON m.album = a.id "
              "WHERE m.asset = ? ORDER BY a.position",
              {id});
    QList<Album> out;
    while (rows.step()) out.append(Album{rows.text(0), rows.text(1), rows.i64(2) != 0});
    return out;
}

// An album with this title is returned as it stands, its own accepts flag included, whatever
// acceptsContent asks for. A new one goes last: positions count from 0, so with three albums
// present it gets 3.
Album Library::album(const QString& title, bool acceptsContent) {
    for (const Album& a : albums())
        if (a.title == title) return a;
    const FolderLock lock(m_root);
    const Album made{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), title, acceptsContent};
    Stmt(m_db,
         "INSERT INTO albums(id, title, accepts, position) VALUES(?, ?, ?, (SELECT COUNT(*) FROM albums))",
         {made.id, made.title, qint64(acceptsContent)})
        .run();
    return made;
}

// Turns a relative path into an absolute one, or gives nothing if it could lead out of the
// library: "originals/3/a.jpg" passes, while "/etc/x", "a/../b" and "a//b" do not. A link among
// the parent folders is refused as well, since it could point elsewhere. Whether the file exists
// is not checked.
std::optional<QString> Library::inside(const QString& rel) const {
    if (rel.isEmpty() || rel.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QStringList parts = rel.split(QLatin1Char('/'));
    QString path = m_root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QChar(0)))
            return std::nullopt;
        path += QLatin1Char('/') + part;
        // The last component may itself be a link: moving or removing it touches the link only.
        if (i + 1 < parts.size() && QFileInfo(path).isSymLink()) return std::nullopt;
    }
    return path;
}

QString Library::filePath(const Resource& resource) const {
    if (std::optional<QString> path = inside(resource.file)) return *path;
    fail(Error::Code::io, QStringLiteral("The library's record names a file outside it: ") + resource.file);
}

// Copies the file out of the library's folder. `network` only decides whether a resource that is
// not local may be used; the bytes come from the folder in either case. QFile::copy does not
// overwrite, so an existing destination is an error.
void Library::write(const Resource& resource, const QString& destination, bool network) const {
    if (!resource.isLocal() && !network)
        fail(Error::Code::networkAccessRequired,
             QStringLiteral("This item is not on this computer and network access is not allowed"));
    const QString source = filePath(resource);
    if (!QFileInfo(source).isFile())
        fail(Error::Code::notFound, QStringLiteral("The library has no file for this item"));
    QFile in(source);
    if (!in.copy(destination))
        fail(Error::Code::io, QStringLiteral("Cannot copy the item's file: ") + in.errorString());
}

// --- changing

void Library::transact(const QList<Step>& steps, const std::function<void()>& writeRows) {
    // The token names this batch in both the journal and the database. The caller must hold the
    // folder's lock and have run rollBackJournal, because the commit below replaces any journal
    // still there, and with it the only record of steps left to undo.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonArray planned;
    for (const Step& s : steps) {
        planned.append(QJsonObject{{QStringLiteral("kind"), s.kind == Step::Kind::copyIn ? 0 : 1},
                                   {QStringLiteral("from"), s.from},
                                   {QStringLiteral("to"), s.to}});
    }
    // The journal is on disk before the first file changes: a crash after this point leaves
    // what the next open needs to undo the steps.
    QSaveFile journal(m_root + QLatin1Char('/') + kJournal);
    // QSaveFile writes to a temporary file and renames it on commit, so a reader finds a complete
    // journal or none from this batch.
    if (!journal.open(QIODevice::WriteOnly) ||
        journal.write(
            QJsonDocument(QJsonObject{{QStringLiteral("batch"), token}, {QStringLiteral("steps"), planned}})
                .toJson()) < 0 ||
        !journal.commit())
        fail(Error::Code::io, QStringLiteral("Cannot write the photo library's journal"));

    int done = 0;
    // IMMEDIATE takes the database's write lock now, so a competing writer is met before any file
    // has moved. If it fails, the journal stays and the next rollBackJournal clears it.
    exec(m_db, "BEGIN IMMEDIATE");
    try {
        // Rows go first: if one is refused, no file has been touched yet and there is nothing to
        // move back.
        writeRows();
        for (const Step& s : steps) {
            const QString to = m_root + QLatin1Char('/') + s.to;
            if (s.kind == Step::Kind::copyIn) {
                QDir().mkpath(QFileInfo(to).path());
                // Copied under a ".part" name and then renamed, so `to` never holds half a file. A
                // leftover part is removed first because QFile::copy refuses an existing target.
                const QString part = to + QStringLiteral(".part");
                QFile::remove(part);
                if (!QFile::copy(s.from, part))
                    fail(Error::Code::io, QStringLiteral("Cannot copy ") + s.from + QStringLiteral(" in"));
                renameOrFail(part, to);
            } else {
                renameOrFail(m_root + QLatin1Char('/') + s.from, to);
            }
            // Counted before the callback runs, so a callback that throws has this step undone as
            // well.
            ++done;
            if (m_options.afterFileStep) m_options.afterFileStep(done);
        }
        // Stored in the same transaction as the rows, so the token is in the database exactly when
        // they are. After a crash before COMMIT the table holds another batch's token or none, and
        // the files go back; after a crash just past COMMIT it matches the journal, and the files
        // stay.
        Stmt(m_db, "INSERT OR REPLACE INTO meta VALUES('batch', ?)", {token}).run();
        exec(m_db, "COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        // Undoes the finished steps, last first. If the third of three fails, done is 2 and steps
        // 1 and 0 are undone. Failures here are ignored so that the first error is the one
        // rethrown.
        for (int i = done - 1; i >= 0; --i) {
            const Step& s = steps[i];
            const QString to = m_root + QLatin1Char('/') + s.to;
            if (s.kind == Step::Kind::copyIn)
                QFile::remove(to);
            else
                ::rename(QFile::encodeName(to).constData(),
                         QFile::encodeName(m_root + QLatin1Char('/') + s.from).constData());
        }
        QFile::remove(m_root + QLatin1Char('/') + kJournal);
        throw;
    }
    QFile::remove(m_root + QLatin1Char('/') + kJournal);
}

// Brings the files back in line with the database after a change that was cut short, and does
// nothing without a journal. It must run under the folder's lock: otherwise the journal might
// belong to a change another process is still making.
void Library::rollBackJournal() {
    QFile file(m_root + QLatin1Char('/') + kJournal);
    if (!file.exists()) return;
    const QJsonObject journal =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    file.close();
    Stmt committed(m_db, "SELECT value FROM meta WHERE key = 'batch'");
    // A matching token means the rows were committed and only the journal's removal was missed, so
    // the files are already right.
    const bool isCommitted =
        committed.step() && committed.text(0) == journal.value(QStringLiteral("batch")).toString();
    if (!isCommitted) {
        // The rows of the cut-short batch were never committed; its files go back.
        const QJsonArray steps = journal.value(QStringLiteral("steps")).toArray();
        for (qsizetype i = steps.size() - 1; i >= 0; --i) {
            const QJsonObject s = steps[i].toObject();
            // A step naming a place outside the library was not written here: it is skipped.
            const std::optional<QString> to = inside(s.value(QStringLiteral("to")).toString());
            if (!to) continue;
            if (s.value(QStringLiteral("kind")).toInt() == 0) {
                // The journal does not say how far the batch got, so the half copy and the
                // finished copy are both removed; removing a file that is not there does no harm.
                QFile::remove(*to + QStringLiteral(".part"));
                QFile::remove(*to);
                continue;
            }
            const std::optional<QString> from = inside(s.value(QStringLiteral("from")).toString());
            // Moves back only a step that was really carried out: the file is at the new place and
            // the old place is free. A step not reached fails this test and is left alone, and
            // nothing is overwritten.
            if (from && exists(*to) && !exists(*from)) {
                QDir().mkpath(QFileInfo(*from).path());
                ::rename(QFile::encodeName(*to).constData(), QFile::encodeName(*from).constData());
            }
        }
    }
    if (!file.remove()) fail(Error::Code::io, QStringLiteral("Cannot remove the photo library's journal"));
}

QStringList Library::perform(const ChangeBatch& batch) {
    const FolderLock lock(m_root);
    rollBackJournal();
    QList<Step> steps;

    const QList<Asset> doomed = assets(batch.removals());
    // assets() drops repeats and anything missing or already deleted, so its count is compared
    // with the number of distinct ids. One id that cannot be found refuses the whole batch before
    // any change.
    if (doomed.size() != QSet<QString>(batch.removals().begin(), batch.removals().end()).size())
        fail(Error::Code::notFound, QStringLiteral("An item to delete is no longer in the library"));
    for (const Asset& a : doomed) {
        // A resource whose file is already gone gets no step, so the asset can still be deleted.
        for (const Resource& r : a.resources)
            if (exists(filePath(r))) steps.append(Step{Step::Kind::move, r.file, kDeleted + r.file});
    }

    struct Planned {
        QString id;
        const NewAsset* asset;
        QList<Resource> resources;
    };
    QList<Planned> planned;
    for (const auto& [id, na] : batch.creations()) {
        const QString uuid = id.section(QLatin1Char('/'), 0, 0);
        // The first character of the UUID is a subfolder that spreads the files out: an id
        // starting with 3F2A and a source "IMG.JPG" give "originals/3/3F2A….jpg".
        const QString h = uuid.left(1);
        const QString name =
            na.originalFilename.isEmpty() ? QFileInfo(na.file).fileName() : na.originalFilename;
        if (!QFileInfo(na.file).isFile())
            fail(Error::Code::notFound, QStringLiteral("No such file: ") + na.file);
        Planned p{id, &na, {}};
        // Plans one file: adds the resource that becomes a row and the step that copies it in,
        // both with the same relative path. The extension comes from the source file, the recorded
        // type from the original name.
        const auto add = [&](ResourceType type, const QString& source, const QString& folder,
                             const QString& suffix, const QString& originalName) {
            if (!QFileInfo(source).isFile())
                fail(Error::Code::notFound, QStringLiteral("No such file: ") + source);
            const QString rel = folder + QLatin1Char('/') + h + QLatin1Char('/') + uuid + suffix +
                                extensionOf(QFileInfo(source).fileName()).toLower();
            p.resources.append(Resource{type, originalName, mimeOf(originalName), rel});
            steps.append(Step{Step::Kind::copyIn, source, rel});
        };
        const bool video = na.mediaType == MediaType::video;
        add(video ? ResourceType::video : ResourceType::photo, na.file,
            na.cloudOnly ? QStringLiteral("cloud") : QStringLiteral("originals"), QString(), name);
        // Numbers the extra originals so that names sharing one UUID do not collide. An alternate
        // takes "_1" and a paired video then "_2"; without an alternate the paired video is "_1".
        int extra = 1;
        if (!na.alternate.isEmpty())
            add(ResourceType::alternatePhoto, na.alternate, QStringLiteral("originals"),
                QStringLiteral("_%1").arg(extra++), QFileInfo(na.alternate).fileName());
        if (!na.pairedVideo.isEmpty())
            add(ResourceType::pairedVideo, na.pairedVideo, QStringLiteral("originals"),
                QStringLiteral("_%1").arg(extra++), QFileInfo(na.pairedVideo).fileName());
        if (!na.edited.isEmpty())
            add(video ? ResourceType::fullSizeVideo : ResourceType::fullSizePhoto, na.edited,
                QStringLiteral("renders"), QStringLiteral("_full"),
                QStringLiteral("FullSizeRender") + extensionOf(na.edited));
        planned.append(std::move(p));
    }

    // Read once, so all rows of the batch carry the same time, both for deletions and for new
    // assets.
    const qint64 nowMs = now().toMSecsSinceEpoch();
    // Ids of albums that are unknown or do not accept content are passed over without an error,
    // since rows are added only for albums in this list.
    const QList<Album> accepting = [&] {
        QList<Album> out;
        for (const Album& a : albums())
            if (a.acceptsContent) out.append(a);
        return out;
    }();
    transact(steps, [&] {
        for (const Asset& a : doomed)
            Stmt(m_db, "UPDATE assets SET deleted_ms = ? WHERE id = ?", {nowMs, a.id}).run();
        for (const Planned& p : planned) {
            const NewAsset& na = *p.asset;
            Stmt(m_db,
                 "INSERT INTO assets(id, media_type, subtypes, source_type, burst_id, burst_rep, adjusted, "
                 "created_ms, modified_ms, latitude, longitude, favorite, hidden) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {p.id, qint64(na.mediaType), qint64(na.subtypes), qint64(na.sourceType), na.burstID,
                  qint64(na.representsBurst), qint64(!na.edited.isEmpty()), msValue(na.created), nowMs,
                  na.location ? Stmt::Value(na.location->latitude) : Stmt::Value(nullptr),
                  na.location ? Stmt::Value(na.location->longitude) : Stmt::Value(nullptr),
                  qint64(na.favorite), qint64(na.hidden)})
                .run();
            for (qsizetype n = 0; n < p.resources.size(); ++n) {
                const Resource& r = p.resources[n];
                Stmt(m_db, "INSERT INTO resources VALUES(?, ?, ?, ?, ?, ?)",
                     {p.id, qint64(n), qint64(r.type), r.originalFilename, r.mimeType, r.file})
                    .run();
            }
            for (const Album& album : accepting) {
                if (na.albums.contains(album.id))
                    Stmt(m_db, "INSERT OR IGNORE INTO album_assets VALUES(?, ?)", {album.id, p.id}).run();
            }
        }
    });
    QStringList ids;
    for (const Planned& p : planned) ids.append(p.id);
    return ids;
}

void Library::recover(const QString& id) {
    const FolderLock lock(m_root);
    rollBackJournal();
    // Only assets now in "Recently Deleted" qualify; an unknown id and one never deleted both end
    // in notFound.
    const QList<Asset> found = select(QStringLiteral("WHERE id = ? AND deleted_ms IS NOT NULL"), {id});
    if (found.isEmpty()) fail(Error::Code::notFound, QStringLiteral("Not in Recently Deleted: ") + id);
    QList<Step> steps;
    for (const Resource& r : found.front().resources) {
        const QString place = filePath(r);
        if (exists(m_root + QLatin1Char('/') + kDeleted + r.file)) {
            // Checked here because the rename in transact would replace the file at `place`. A
            // file missing from "Recently Deleted" gets no step, and the asset's row is restored
            // all the same.
            if (exists(place)) fail(Error::Code::io, QStringLiteral("A file is in the way: ") + place);
            steps.append(Step{Step::Kind::move, kDeleted + r.file, r.file});
        }
    }
    transact(steps, [&] { Stmt(m_db, "UPDATE assets SET deleted_ms = NULL WHERE id = ?", {id}).run(); });
}

// Removes for good what was deleted at least `age` seconds ago and returns the number of assets.
// With now at 1,000,000 ms and an age of 60 the cutoff is 940,000, and an asset deleted exactly
// then goes too.
int Library::purge(qint64 age) {
    const FolderLock lock(m_root);
    const qint64 cutoff = now().toMSecsSinceEpoch() - age * 1000;
    // The cutoff is bound as text, but deleted_ms is an INTEGER column, so SQLite converts it to a
    // number before comparing.
    const QList<Asset> expired =
        select(QStringLiteral("WHERE deleted_ms IS NOT NULL AND deleted_ms <= ?"), {QString::number(cutoff)});
    if (expired.isEmpty()) return 0;
    exec(m_db, "BEGIN IMMEDIATE");
    try {
        // Memberships and resources go before the asset they refer to, as the foreign keys demand.
        // The file names needed afterwards are still in `expired`.
        for (const Asset& a : expired) {
            for (const char* sql :
                 {"DELETE FROM album_assets WHERE asset = ?", "DELETE FROM resources WHERE asset = ?",
                  "DELETE FROM assets WHERE id = ?"})
                Stmt(m_db, sql, {a.id}).run();
        }
        exec(m_db, "COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // The rows are gone for good; a file that cannot be removed stays behind unlisted, and a
    // record naming a place outside the library removes nothing.
    for (const Asset& a : expired)
        for (const Resource& r : a.resources)
            if (const std::optional<QString> file = inside(kDeleted + r.file)) QFile::remove(*file);
    return int(expired.size());
}

}  // namespace photolib
