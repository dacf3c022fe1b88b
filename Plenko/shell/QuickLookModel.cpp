/*
 * Mirrors the shared preview state into values QML can bind to. When the state's url changes,
 * follow() looks at the file system and refreshes the cached path, kind, facts and text, then
 * announces them with one itemChanged. Stepping and closing leave those fields alone: they write
 * to the state, and the change returns through follow(). Pictures go another way: imageSource()
 * builds an address, and PreviewProvider parses it and queues the work to the application object's
 * thread, where a coroutine hands the result to the waiting response.
 */
#include "QuickLookModel.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QQmlEngine>
#include <QStringDecoder>
#include <QThreadPool>
#include <cmath>
#include <memory>

#include "AccessTime.h"
#include "FileSize.h"
#include "Fmt.h"
#include "ImageHandoff.h"
#include "MediaKind.h"
#include "QuickLookState.h"
#include "ThumbStore.h"

QuickLookModel::QuickLookModel(QObject* parent)
    : QObject(parent), m_opener([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

void QuickLookModel::setQuickLook(QuickLookState* quickLook) {
    if (m_quickLook == quickLook) return;
    if (m_quickLook) disconnect(m_quickLook, nullptr, this, nullptr);
    m_quickLook = quickLook;
    // qmlEngine() gives null for an object QML did not create, which installProvider() accepts.
    // This comes before follow() announces an item, because a picture's address loads only once
    // the engine has the provider.
    installProvider(qmlEngine(this));
    if (quickLook) {
        connect(quickLook, &QuickLookState::urlChanged, this, &QuickLookModel::follow);
        // A new list affects only position() and canStep(), which are worked out when read, so the
        // signal is enough and the file is not read again.
        connect(quickLook, &QuickLookState::itemsChanged, this, &QuickLookModel::itemChanged);
    }
    emit quickLookChanged();
    follow();
}

void QuickLookModel::follow() {
    const QUrl url = m_quickLook ? m_quickLook->url().value_or(QUrl()) : QUrl();
    // An address that is not a local file is kept whole, as text, and then goes through the same
    // existence check as a path.
    m_path = url.isEmpty() ? QString() : url.isLocalFile() ? url.toLocalFile() : url.toString();
    m_text.clear();
    m_facts.clear();
    const QFileInfo info(m_path);
    m_missing = !m_path.isEmpty() && !info.exists();
    // A folder shows its icon and facts; its name never picks a preview ("Shots.jpg/").
    m_kind = m_path.isEmpty() || m_missing || info.isDir() ? QStringLiteral("other") : kindOf(m_path);
    if (!m_path.isEmpty() && !m_missing) {
        const QString type = AccessTime::mimeTypeOf(m_path).comment();
        QStringList parts;
        if (!type.isEmpty()) parts << type;
        // A folder's own size says nothing of what it holds: its count of items instead.
        if (info.isDir())
            parts << Fmt::count(
                QDir(m_path)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .size(),
                QStringLiteral("item"));
        else  // on disk, as every list of the index has it
            parts << Fmt::bytes(FileSize::onDisk(m_path).value_or(info.size()));
        parts << Fmt::dateF(double(info.lastModified().toSecsSinceEpoch()));
        m_facts = parts.join(QStringLiteral(" \u00b7 "));
        if (m_kind == QLatin1String("text")) m_text = readText(m_path);
    } else if (m_missing) {
        m_facts = QStringLiteral("This file is no longer there");
    }
    emit itemChanged();
}

QUrl QuickLookModel::fileUrl() const {
    return m_path.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_path);
}

QString QuickLookModel::name() const {
    return m_path.section(QLatin1Char('/'), -1);
}

// When the same url is listed twice, the first match counts. -1 means there is no state or the
// shown item is not in its list.
qsizetype QuickLookModel::indexOf() const {
    if (!m_quickLook) return -1;
    const QList<QUrl>& items = m_quickLook->items();
    const QUrl url = m_quickLook->url().value_or(QUrl());
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i] == url) return i;
    return -1;
}

QString QuickLookModel::position() const {
    const qsizetype count = m_quickLook ? m_quickLook->items().size() : 0;
    const qsizetype at = indexOf();
    if (count < 2 || at < 0) return QString();
    const QLocale locale;
    return locale.toString(qlonglong(at + 1)) + QStringLiteral(" of ") + locale.toString(qlonglong(count));
}

bool QuickLookModel::canStep() const {
    return m_quickLook && m_quickLook->items().size() > 1;
}

QString QuickLookModel::imageSource(double width, double height) const {
    if (m_path.isEmpty() || m_missing || m_kind != QLatin1String("image")) return QString();
    // The longer side decides, rounded up: 300.2 x 180 asks for 301, 20 x 10 for 64 and 4000 x
    // 3000 for 2048.
    const int px = std::clamp(int(std::ceil(std::max(width, height))), 64, kLargestPicture);
    // Encoding turns the path's own slashes into %2F and protects characters such as # and ?,
    // which would otherwise end the address's path early.
    return QStringLiteral("image://preview/") + QString::number(px) + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(m_path));
}

void QuickLookModel::step(int delta) {
    if (!canStep()) return;
    const QList<QUrl> items = m_quickLook->items();
    qsizetype at = indexOf();
    if (at < 0) at = 0;
    // Adding the size before the second remainder keeps a backward step in range: from index 0 of
    // 5 with delta -1, (-1 + 5) % 5 gives 4. canStep() has already ruled out an empty list, so
    // there is no division by zero.
    const qsizetype next = ((at + delta) % items.size() + items.size()) % items.size();
    m_quickLook->setURL(items[next]);
}

void QuickLookModel::close() {
    if (m_quickLook) m_quickLook->setURL(std::nullopt);
}

void QuickLookModel::openFile() {
    if (m_path.isEmpty() || m_missing || !m_opener) return;
    if (m_quickLook) m_quickLook->opening(m_path);
    m_opener(QUrl::fromLocalFile(m_path));
}

// The name tests come first, so the MIME type is looked up only for what they leave over.
// inherits() also accepts types derived from text/plain, such as source code.
QString QuickLookModel::kindOf(const QString& path) {
    if (MediaKind::isVideo(path)) return QStringLiteral("video");
    if (MediaKind::isAudio(path)) return QStringLiteral("audio");
    if (MediaKind::isPicture(path) || MediaKind::extension(path) == QLatin1String("pdf"))
        return QStringLiteral("image");
    const QMimeType type = AccessTime::mimeTypeOf(path);
    if (type.inherits(QStringLiteral("text/plain"))) return QStringLiteral("text");
    return QStringLiteral("other");
}

QString QuickLookModel::readText(const QString& path) {
    const QByteArray bytes = AccessTime::head(QFile::encodeName(path), int(kTextLimit));
    QStringDecoder decode(QStringDecoder::Utf8);
    // Only a read that filled the limit can have been cut, so a shorter file keeps a replacement
    // character at its end.
    QString text = decode(bytes);
    // A cut in the middle of a character leaves one replacement at the end: drop it.
    if (bytes.size() == kTextLimit && text.endsWith(QChar::ReplacementCharacter)) text.chop(1);
    return text;
}

// The engine takes ownership of the provider. Adding a second under the same name would replace
// the first, hence the check when several models share an engine.
void QuickLookModel::installProvider(QQmlEngine* engine) {
    if (engine && !engine->imageProvider(QLatin1String(PreviewProvider::kName)))
        engine->addImageProvider(QLatin1String(PreviewProvider::kName), new PreviewProvider);
}

// --- the provider

namespace {

// Arguments are taken by value because the coroutine outlives the lambda that starts it. Both
// outcomes deliver, so the response is answered even when no picture could be made.
QCoro::Task<void> makePreview(std::shared_ptr<ImageHandoff> handoff, QString path, int px) {
    QCoro::Task<std::optional<QImage>> making = ThumbStore::previewImage(path, px);
    const std::optional<QImage> image = co_await std::move(making);
    if (image)
        handoff->deliver(*image);
    else
        handoff->deliver(QImage(), QStringLiteral("No preview"));
}

}  // namespace

QQuickImageResponse* PreviewProvider::requestImageResponse(const QString& id, const QSize&) {
    auto [response, made] = ImageHandoff::make();
    std::shared_ptr<ImageHandoff> handoff = std::move(made);
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    bool ok = false;
    // The first slash ends the size: "301/%2Ftmp%2Fa.png" gives 301 and /tmp/a.png. With no slash,
    // or nothing before it, px stays 0 and the request is refused below.
    const int px = slash > 0 ? id.left(slash).toInt(&ok) : 0;
    const QString path = slash > 0 ? QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8()) : QString();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handoff, path, px, valid = ok && px > 0 && !path.isEmpty()] {
            // A request cancelled while queued skips the costly work but is still answered. The
            // size is capped again because an address need not come from imageSource().
            if (valid && !handoff->cancelled())
                makePreview(handoff, path, std::min(px, QuickLookModel::kLargestPicture));
            else
                handoff->deliver(QImage(), QStringLiteral("No preview"));
        },
        Qt::QueuedConnection);
    return response;
}
