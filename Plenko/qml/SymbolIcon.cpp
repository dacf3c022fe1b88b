/*
 * Draws a named symbol as a square image in one colour, centred in the item. paint() works out the
 * side in device pixels and asks cached(), which calls render() only for a name, size and colour
 * it does not hold yet. The cache is shared by all icons and has its own mutex, while the lock on
 * the icon theme is taken inside render().
 */
#include "SymbolIcon.h"

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <cmath>

#include "ThemeIcons.h"

namespace {

QString drawingPath(const QString& symbol) {
    return QStringLiteral(":/Plenko/icons/") + symbol + QStringLiteral(".svg");
}

}  // namespace

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

void SymbolIcon::setName(const QString& name) {
    if (m_name == name) return;
    m_name = name;
    emit nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor& color) {
    if (m_color == color) return;
    m_color = color;
    emit colorChanged();
    update();
}

QString SymbolIcon::themeName(const QString& symbol) {
    static const QHash<QString, QString> names{
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("text.magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("eye"), QStringLiteral("view-reveal-symbolic")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("stop.circle.fill"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("globe"), QStringLiteral("web-browser-symbolic")},
    };
    // An unlisted symbol gives an empty string, which render() takes as a sign to use the module's
    // drawing.
    return names.value(symbol);
}

bool SymbolIcon::hasDrawing(const QString& symbol) {
    return !symbol.isEmpty() && QFile::exists(drawingPath(symbol));
}

QImage SymbolIcon::render(const QSize& size) const {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QString theme = themeName(m_name);
    // The lock covers both the lookup and the painting, so the theme cannot change under another
    // holder of the lock between the two.
    QMutexLocker lock(&themeIconLock());
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) {
        QIcon::fromTheme(theme).paint(&p, QRect(QPoint(0, 0), size));
    } else {
        // The module's own drawing does not touch the icon theme, so other threads need not wait
        // while the SVG is read and drawn.
        lock.unlock();
        QSvgRenderer svg(hasDrawing(m_name) ? drawingPath(m_name) : drawingPath(QStringLiteral("circle")));
        svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    // Every drawing is one shape: keep its coverage, take the colour asked for.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the colour by the alpha already there: an edge pixel covered by half
    // gets the colour at half opacity, and an empty one stays transparent.
    p.fillRect(image.rect(), m_color);
    return image;
}

QImage SymbolIcon::cached(int px) const {
    // A tile of a grid paints the same few symbols again and again: each drawing is read and
    // rasterised once per size and colour. Render threads of several windows may paint at once.
    static QMutex mutex;
    static QHash<QString, QImage> images;
    // A black "trash" at 32 pixels has the key "trash/32/ff000000".
    const QString key = m_name + QLatin1Char('/') + QString::number(px) + QLatin1Char('/') +
                        QString::number(m_color.rgba(), 16);
    {
        QMutexLocker lock(&mutex);
        const auto found = images.constFind(key);
        if (found != images.constEnd()) return *found;
    }
    // Rendering happens outside the mutex so that a slow drawing does not block other threads. Two
    // threads may render the same key, and the second insert then replaces the image with an equal
    // one.
    const QImage image = render(QSize(px, px));
    QMutexLocker lock(&mutex);
    if (images.size() >= 512) images.clear();  // a bound, far above the symbols in use
    images.insert(key, image);
    return image;
}

void SymbolIcon::paint(QPainter* painter) {
    const qreal side = std::min(width(), height());
    if (side < 1) return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounding up keeps the image from having fewer pixels than the area it fills: 16 at a ratio
    // of 1.3 is 20.8 and gives 21.
    const int px = int(std::ceil(side * dpr));
    QImage image = cached(px);
    // The ratio is no part of the cache key; setting it here detaches this copy and leaves the
    // cached image as it was.
    image.setDevicePixelRatio(dpr);
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->drawImage(target, image);
}
