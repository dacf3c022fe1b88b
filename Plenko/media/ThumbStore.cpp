#include "ThumbStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "AccessTime.h"
#include "MediaKind.h"
#include "PhotosLibrary.h"
#include "PrivateTemp.h"
#include "ResumeLater.h"
#include "SystemThumbnailer.h"
#include "ThemeIcons.h"
#include "ThumbPool.h"
#include "VipsBridge.h"

// ---- Memory: the last pictures used, bounded by count and by cost (px * px * 4 each). ----

class ThumbStore::MemoryCache {
  public:
    static constexpr int kCountLimit = 1500;
    static constexpr qint64 kCostLimit = 268435456;

    std::optional<QImage> get(const QString& key) {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(key);
        if (it == m_index.end()) return std::nullopt;
        m_order.splice(m_order.begin(), m_order, it.value());
        return it.value()->image;
    }

    void put(const QString& key, const QImage& image, qint64 cost) {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_index.find(key); it != m_index.end()) {
            m_cost -= it.value()->cost;
            m_order.erase(it.value());
            m_index.erase(it);
        }
        m_order.push_front(Entry{key, image, cost});
        m_index.insert(key, m_order.begin());
        m_cost += cost;
        while (!m_order.empty() && (int(m_order.size()) > kCountLimit || m_cost > kCostLimit)) {
            m_cost -= m_order.back().cost;
            m_index.remove(m_order.back().key);
            m_order.pop_back();
        }
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_index.clear();
        m_order.clear();
        m_cost = 0;
    }

    int count() const {
        std::lock_guard lock(m_mutex);
        return int(m_order.size());
    }

  private:
    struct Entry {
        QString key;
        QImage image;
        qint64 cost;
    };
    mutable std::mutex m_mutex;
    std::list<Entry> m_order;  // most recent first; guarded by m_mutex
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_cost = 0;
};

// ---- A request in progress that later requests for the same key wait for. ----

struct ThumbStore::Pending {
    struct Waiter {
        std::coroutine_handle<> caller;
        QObject* context;
    };
    // Awaits the end of the request; a plain pointer pair, so that the compiler's copies of
    // an awaiter are harmless.
    struct Join {
        std::mutex* mutex;  // the store's
        Pending* pending;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> caller) const {
            std::lock_guard lock(*mutex);
            if (pending->done) return false;
            pending->waiters.push_back({caller, ResumeLater::contextOfThisThread()});
            return true;
        }
        void await_resume() const noexcept {}
    };

    bool done = false;  // guarded by the store's mutex, as are the fields below
    std::optional<QImage> result;
    std::vector<Waiter> waiters;
    // The cancellation tests of the requests that share this making; `always` once one came
    // without a test.
    std::vector<Cancelled> wanted;
    bool always = false;

    void want(const Cancelled& cancelled) {
        if (cancelled)
            wanted.push_back(cancelled);
        else
            always = true;
    }
    // Whether every request that shares the making is cancelled.
    bool unwanted() const {
        return !always && std::all_of(wanted.begin(), wanted.end(), [](const Cancelled& c) { return c(); });
    }
};

namespace {

double mtimeOf(const QString& path) {
    if (path.startsWith(QLatin1String("photos://"))) return 0;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// The shortest decimal that reads back to `value`, never in exponent form for the values
// file times take, and a whole number with ".0".
QString shortestDecimal(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, int(end - buffer));
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

QString defaultCacheRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Plenko");
}

// A rounded page with the extension on it: the icon of a type the icon theme does not know.
QImage drawnTypeIcon(const QString& extension, int px) {
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF page(px * 0.2, px * 0.08, px * 0.6, px * 0.84);
    p.setPen(QPen(QColor(0x9a, 0xa0, 0xa6), std::max(1.0, px / 64.0)));
    p.setBrush(QColor(0xf4, 0xf5, 0xf7));
    p.drawRoundedRect(page, px * 0.06, px * 0.06);
    if (!extension.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font;
        font.setPixelSize(std::max(6, px / 7));
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0x5f, 0x63, 0x68));
        p.drawText(page.adjusted(2, 0, -2, -px * 0.1), Qt::AlignHCenter | Qt::AlignBottom,
                   extension.left(5).toUpper());
    }
    return image;
}

// A folder with a tab: the icon of a folder when the icon theme has none.
QImage drawnFolderIcon(int px) {
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6a, 0x9f, 0xd8));
    p.drawRoundedRect(QRectF(px * 0.1, px * 0.2, px * 0.36, px * 0.2), px * 0.04, px * 0.04);
    p.setBrush(QColor(0x86, 0xb4, 0xe6));
    p.drawRoundedRect(QRectF(px * 0.1, px * 0.28, px * 0.8, px * 0.52), px * 0.06, px * 0.06);
    return image;
}

QImage themeIcon(const QStringList& names, int px) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QImage();
    const QMutexLocker lock(&themeIconLock());
    for (const QString& name : names) {
        if (name.isEmpty()) continue;
        const QIcon icon = QIcon::fromTheme(name);
        if (icon.isNull()) continue;
        const QImage image = icon.pixmap(QSize(px, px)).toImage();
        if (!image.isNull()) return image;
    }
    return QImage();
}

}  // namespace

// ---- Epoch ----

ThumbEpoch& ThumbEpoch::shared() {
    static ThumbEpoch* epoch = [] {
        auto* e = new ThumbEpoch;
        if (QCoreApplication::instance()) e->moveToThread(QCoreApplication::instance()->thread());
        return e;
    }();
    return *epoch;
}

void ThumbEpoch::bump() {
    ++m_value;
    Q_EMIT valueChanged();
}

// ---- The real sources ----

QCoro::Task<std::optional<QImage>> ThumbSources::photos(QString path, int px) {
    std::optional<QImage> picture = co_await PhotosLibrary::shared().thumbnail(path, px);
    co_return picture;
}

std::optional<QImage> ThumbSources::system(const QString& path, int px) {
    return SystemThumbnailer::thumbnail(path, px);
}

QCoro::Task<std::optional<QImage>> ThumbSources::makers(QString path, int px,
                                                        std::function<bool()> cancelled) {
    return ThumbStore::previewImage(std::move(path), px, std::move(cancelled));
}

QImage ThumbSources::fileIcon(const QString& path, int px) {
    const QFileInfo info(path);
    if (info.isDir()) {
        const QImage folder = themeIcon({QStringLiteral("folder")}, px);
        return folder.isNull() ? drawnFolderIcon(px) : folder;
    }
    const QMimeType type = AccessTime::mimeTypeOf(path);
    const QImage icon = themeIcon({type.iconName(), type.genericIconName()}, px);
    return icon.isNull() ? drawnTypeIcon(MediaKind::extension(path), px) : icon;
}

QImage ThumbSources::typeIcon(const QString& extension, int px) {
    static const QMimeDatabase db;
    QMimeType type = extension.isEmpty() ? db.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                         : db.mimeTypeForFile(QStringLiteral("x.") + extension,
                                                              QMimeDatabase::MatchExtension);
    const QImage icon = themeIcon({type.iconName(), type.genericIconName()}, px);
    return icon.isNull() ? drawnTypeIcon(extension, px) : icon;
}

// ---- The store ----

ThumbStore::ThumbStore() : ThumbStore(Options{}) {}

ThumbStore::ThumbStore(Options options)
    : m_sources(options.sources ? options.sources : std::make_shared<ThumbSources>()),
      m_library(options.library),
      m_memory(std::make_unique<MemoryCache>()) {
    const QString root = options.cacheRoot.isEmpty() ? defaultCacheRoot() : options.cacheRoot;
    m_dir = root + QStringLiteral("/thumbs");
    m_motion = root + QStringLiteral("/motion");
    QDir().mkpath(m_dir);
    QDir().mkpath(m_motion);
    VipsBridge::start();
}

ThumbStore::~ThumbStore() = default;

ThumbStore& ThumbStore::shared() {
    static ThumbStore store;
    return store;
}

QThreadPool& ThumbStore::pool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("plenko.thumbs"));
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        // Pictures still being made when the program ends would write into the store and the
        // library that the exit destroys: the application object's end drops the waiting
        // requests and lets the running ones finish first
        // (within a bound).
        qAddPostRoutine([] {
            ThumbStore::pool().clear();
            ThumbStore::pool().waitForDone(30000);
        });
        return p;
    }();
    return *pool;
}

int ThumbStore::bucket(double side) {
    // Not finite: the integer conversion would be undefined; such a side counts as 0.
    const double twice = std::isfinite(side) ? std::trunc(side * 2) : 0;
    for (const int px : kBuckets)
        if (twice <= px) return px;
    return 768;
}

QString ThumbStore::keyText(const QString& path, const QString& tag, double mtime, int px) {
    return QStringLiteral("v2|") + tag + QLatin1Char('|') + path + QLatin1Char('|') + shortestDecimal(mtime) +
           QLatin1Char('|') + QString::number(px);
}

QString ThumbStore::digest(const QString& path, const QString& tag, int px) {
    const QByteArray text = keyText(path, tag, mtimeOf(path), px).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QString ThumbStore::fileOf(const QString& key) const {
    return m_dir + QLatin1Char('/') + key + QStringLiteral(".png");
}

int ThumbStore::memoryCount() const {
    return m_memory->count();
}

QCoro::Task<std::optional<QImage>> ThumbStore::image(QString path, double side, Cancelled cancelled) {
    const int px = bucket(side);
    // The key holds the file's time: read on the pool, as a disk that does not answer holds
    // whoever looks, and the caller is the GUI thread.
    auto keyed = onThumbPool([path, px] { return digest(path, QStringLiteral("thumb"), px); });
    const QString key = co_await keyed.result();
    if (auto hit = m_memory->get(key)) co_return *hit;

    const QString file = fileOf(key);
    auto load = onThumbPool([file] { return VipsBridge::loadPng(file); });
    if (std::optional<QImage> disk = co_await load.result()) {
        m_memory->put(key, *disk, qint64(px) * px * 4);
        co_return *disk;
    }
    if (cancelled && cancelled()) co_return std::nullopt;

    // Join a request for the same key that is already making the picture.
    std::shared_ptr<Pending> pending;
    bool leader = false;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_pending[key];
        if (!slot) {
            slot = std::make_shared<Pending>();
            leader = true;
        }
        slot->want(cancelled);
        pending = slot;
    }
    if (!leader) {
        co_await Pending::Join{&m_mutex, pending.get()};
        // A copy: co_return moves from what it is given, and other waiters read the result too.
        std::optional<QImage> shared = pending->result;
        co_return shared;
    }

    std::mutex* mutex = &m_mutex;
    Cancelled unwanted = [mutex, pending] {
        std::lock_guard lock(*mutex);
        return pending->unwanted();
    };
    std::optional<QImage> made = co_await make(path, px, key, std::move(unwanted));
    std::vector<Pending::Waiter> waiters;
    {
        std::lock_guard lock(m_mutex);
        pending->result = made;
        pending->done = true;
        waiters.swap(pending->waiters);
        m_pending.remove(key);
    }
    for (const auto& w : waiters) ResumeLater::on(w.context, w.caller);
    co_return made;
}

QCoro::Task<std::optional<QImage>> ThumbStore::make(QString path, int px, QString key, Cancelled cancelled) {
    // The system's thumbnailers, ffmpeg, libvips and TagLib open the file by name. The keeper
    // looks at the file when it begins and when it ends: both on the pool.
    auto keeping = onThumbPool([path] { return std::make_shared<AccessTime::Keeper>(path); });
    std::shared_ptr<AccessTime::Keeper> kept = co_await keeping.result();
    std::optional<QImage> made = co_await makeKept(path, px, key, std::move(cancelled));
    pool().start([kept = std::move(kept)] {});
    co_return made;
}

QCoro::Task<std::optional<QImage>> ThumbStore::makeKept(QString path, int px, QString key,
                                                        Cancelled cancelled) {
    std::optional<QImage> picture;
    const bool photos =
        path.contains(QLatin1String(".photoslibrary/")) || path.startsWith(QLatin1String("photos://"));
    if (photos) {
        picture = co_await m_sources->photos(path, px);
        if (!picture && path.startsWith(QLatin1String("photos://"))) co_return placeholder(path);
    } else {
        std::shared_ptr<ThumbSources> sources = m_sources;
        auto system = onThumbPool([sources, path, px] { return sources->system(path, px); });
        picture = co_await system.result();
    }
    if (!picture) picture = co_await m_sources->makers(path, px, std::move(cancelled));
    if (picture && !picture->isNull()) {
        keep(*picture, key, px);
        co_return *picture;
    }
    std::shared_ptr<ThumbSources> sources = m_sources;
    auto iconCall = onThumbPool([sources, path, px] {
        return QFileInfo::exists(path) ? std::optional<QImage>(sources->fileIcon(path, px)) : std::nullopt;
    });
    if (std::optional<QImage> icon = co_await iconCall.result()) co_return *icon;
    co_return placeholder(path);
}

void ThumbStore::keep(const QImage& image, const QString& key, int px) {
    m_memory->put(key, image, qint64(px) * px * 4);
    const QString file = fileOf(key);
    // Written under a temporary name and renamed, so that no reader ever sees half a file;
    // on the picture pool, not awaited.
    pool().start([image, file] {
        const QString part =
            file + QStringLiteral(".part-") + QString::number(quintptr(QThread::currentThreadId()));
        if (VipsBridge::savePng(image, part) &&
            ::rename(QFile::encodeName(part).constData(), QFile::encodeName(file).constData()) == 0)
            return;
        QFile::remove(part);
    });
}

QImage ThumbStore::placeholder(const QString& path) {
    const QString ext = MediaKind::extension(path);
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_icons.constFind(ext); it != m_icons.constEnd()) return *it;
    }
    const QImage icon = m_sources->typeIcon(ext, 128);
    std::lock_guard lock(m_mutex);
    return *m_icons.insert(ext, icon);
}

void ThumbStore::clear() {
    m_memory->clear();
    for (const QString& folder : {m_dir, m_motion}) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
}

void ThumbStore::bumpEpoch() {
    QMetaObject::invokeMethod(
        &ThumbEpoch::shared(), [] { ThumbEpoch::shared().bump(); }, Qt::QueuedConnection);
}

qint64 ThumbStore::folderSize(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && !info.isSymLink()) total += info.size();
    }
    return total;
}
