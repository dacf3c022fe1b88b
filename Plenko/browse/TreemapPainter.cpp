#include "TreemapPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Category.h"
#include "Fmt.h"

namespace {

constexpr qreal kPadding = 6;
constexpr qreal kFolderGap = 3;

QColor colorOf(const Rgba& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

// `front` at `opacity` over the opaque `back`, as one opaque colour.
QColor over(const QColor& front, qreal opacity, const QColor& back) {
    auto mix = [&](float f, float b) { return float(f * opacity + b * (1 - opacity)); };
    return QColor::fromRgbF(mix(front.redF(), back.redF()), mix(front.greenF(), back.greenF()),
                            mix(front.blueF(), back.blueF()));
}

// A folder glyph filling a square of side `s` at (x, y).
QPainterPath folderGlyph(qreal x, qreal y, qreal s) {
    QPainterPath p;
    const qreal top = y + s * 0.18;
    const qreal tabTop = y + s * 0.08;
    p.moveTo(x, tabTop + s * 0.06);
    p.quadTo(x, tabTop, x + s * 0.06, tabTop);
    p.lineTo(x + s * 0.38, tabTop);
    p.lineTo(x + s * 0.48, top);
    p.lineTo(x + s * 0.94, top);
    p.quadTo(x + s, top, x + s, top + s * 0.06);
    p.lineTo(x + s, y + s * 0.86);
    p.quadTo(x + s, y + s * 0.92, x + s * 0.94, y + s * 0.92);
    p.lineTo(x + s * 0.06, y + s * 0.92);
    p.quadTo(x, y + s * 0.92, x, y + s * 0.86);
    p.closeSubpath();
    return p;
}

// Fills `r` (clipped to the image) with an opaque colour, row by row.
void fillPixels(uchar* bits, qsizetype stride, const QRect& bounds, QRect r, QRgb color) {
    r &= bounds;
    if (r.isEmpty()) return;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(line + r.left(), line + r.right() + 1, color);
    }
}

}  // namespace

void TreemapPainter::paintLayer(QImage& image, QPoint origin, const std::vector<const TreemapCell*>& cells,
                                bool overlay) {
    const QImage::Format format = image.format();
    const bool direct = format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_ARGB32 ||
                        format == QImage::Format_RGB32;
    std::vector<const TreemapCell*> painted;
    if (direct) {
        uchar* bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        const QRect bounds = image.rect();
        const QRgb border = m_palette.window.rgba();
        for (const TreemapCell* cell : cells) {
            const QRect px = pixelRect(cell->rect).translated(-origin);
            if (!px.intersects(bounds)) continue;
            if (!overlay) {
                fillPixels(bits, stride, bounds, px, m_fills[cell->category][cell->hovered ? 1 : 0].rgba());
                continue;
            }
            const bool labelled = cell->rect.width() > 50 && cell->rect.height() > 24;
            if (labelled || cell->selected) {
                painted.push_back(cell);
                continue;
            }
            // The one-pixel border inside the cell's edge.
            fillPixels(bits, stride, bounds, QRect(px.left(), px.top(), px.width(), 1), border);
            fillPixels(bits, stride, bounds, QRect(px.left(), px.bottom(), px.width(), 1), border);
            fillPixels(bits, stride, bounds, QRect(px.left(), px.top(), 1, px.height()), border);
            fillPixels(bits, stride, bounds, QRect(px.right(), px.top(), 1, px.height()), border);
        }
    } else {
        painted = cells;
    }
    if (painted.empty()) return;
    QPainter painter(&image);
    painter.translate(-origin);
    for (const TreemapCell* cell : painted)
        overlay ? paintOverlay(painter, *cell) : paintFill(painter, *cell);
}

TreemapPainter::TreemapPainter() {
    QFont base;
    setFonts(base, base);
    setPalette(m_palette);
}

void TreemapPainter::setPalette(const Palette& palette) {
    m_palette = palette;
    for (int id = 0; id <= Category::Other; ++id) {
        const QColor color = colorOf(Category(Category::Id(id)).color());
        m_fills[id][0] = over(color, 0.82, m_palette.window);
        m_fills[id][1] = over(color, 1.0, m_palette.window);
    }
}

void TreemapPainter::setFonts(const QFont& callout, const QFont& caption) {
    m_large = callout;
    m_large.setWeight(QFont::DemiBold);
    m_small = caption;
    m_small.setWeight(QFont::DemiBold);
    m_sizeFont = caption;
    m_labels.clear();
}

QRect TreemapPainter::pixelRect(const QRectF& r) {
    const int left = int(std::lround(r.left()));
    const int top = int(std::lround(r.top()));
    const int right = int(std::lround(r.right()));
    const int bottom = int(std::lround(r.bottom()));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TreemapPainter::paintFill(QPainter& painter, const TreemapCell& cell) const {
    painter.fillRect(pixelRect(cell.rect), m_fills[cell.category][cell.hovered ? 1 : 0]);
}

void TreemapPainter::paintBorder(QPainter& painter, const QRect& px, int width, const QColor& color) {
    const int w = std::min(width, (std::min(px.width(), px.height()) + 1) / 2);
    painter.fillRect(QRect(px.left(), px.top(), px.width(), w), color);
    painter.fillRect(QRect(px.left(), px.bottom() + 1 - w, px.width(), w), color);
    const int side = px.height() - 2 * w;
    if (side <= 0) return;
    painter.fillRect(QRect(px.left(), px.top() + w, w, side), color);
    painter.fillRect(QRect(px.right() + 1 - w, px.top() + w, w, side), color);
}

const TreemapPainter::Label& TreemapPainter::label(const TreemapCell& cell, int width, bool large) {
    const QString key = cell.item.name + QLatin1Char('\x1f') + QString::number(cell.item.size) +
                        QLatin1Char('\x1f') + QString::number(width) + (large ? u'L' : u's') +
                        (cell.item.isFolder ? u'F' : u'f');
    auto found = m_labels.constFind(key);
    if (found != m_labels.constEnd()) return *found;
    const QFont& font = large ? m_large : m_small;
    const QFontMetricsF metrics(font);
    const qreal glyph = cell.item.isFolder ? metrics.height() * 0.9 + kFolderGap : 0;
    Label made;
    made.name.setText(metrics.elidedText(cell.item.name, Qt::ElideRight, width - glyph));
    made.name.setTextFormat(Qt::PlainText);
    made.name.prepare(QTransform(), font);
    made.size.setText(Fmt::bytes(cell.item.size));
    made.size.setTextFormat(Qt::PlainText);
    made.size.prepare(QTransform(), m_sizeFont);
    return *m_labels.insert(key, made);
}

void TreemapPainter::paintOverlay(QPainter& painter, const TreemapCell& cell) {
    const QRect px = pixelRect(cell.rect);
    const qreal w = cell.rect.width();
    const qreal h = cell.rect.height();
    const bool labelled = w > 50 && h > 24;
    if (!labelled && !cell.selected) {
        paintBorder(painter, px, 1, m_palette.window);
        return;
    }
    painter.save();
    painter.setClipRect(px);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    if (labelled) {
        const bool large = w > 160 && h > 60;
        const QFont& font = large ? m_large : m_small;
        // Clear of the selection mark in the top-right corner.
        const int textWidth = int(std::floor(w - 2 * kPadding - (cell.selected ? 22 : 0)));
        const Label& text = label(cell, textWidth, large);
        const QFontMetricsF metrics(font);
        const qreal x = px.left() + kPadding;
        qreal y = px.top() + kPadding;
        // A soft black shadow: the text drawn around its place at low opacity.
        auto shadowed = [&](const QStaticText& t, const QFont& f, qreal tx, qreal ty) {
            painter.setFont(f);
            painter.setPen(QColor(0, 0, 0, 36));
            for (const QPointF d : {QPointF(-0.75, 0), QPointF(0.75, 0), QPointF(0, -0.75), QPointF(0, 0.75)})
                painter.drawStaticText(QPointF(tx, ty) + d, t);
            painter.setPen(Qt::white);
            painter.drawStaticText(QPointF(tx, ty), t);
        };
        qreal nameX = x;
        if (cell.item.isFolder) {
            const qreal s = metrics.height() * 0.9;
            const QPainterPath glyph = folderGlyph(x, y + (metrics.height() - s) / 2, s);
            painter.fillPath(glyph.translated(0, 0.6), QColor(0, 0, 0, 50));
            painter.fillPath(glyph, Qt::white);
            nameX += s + kFolderGap;
        }
        shadowed(text.name, font, nameX, y);
        y += metrics.height();
        if (h > 38) shadowed(text.size, m_sizeFont, x, y);
    }

    // The border, inside the cell's edge.
    paintBorder(painter, px, cell.selected ? 3 : 1, cell.selected ? QColor(Qt::white) : m_palette.window);

    if (cell.selected) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const qreal d = 18;
        const QRectF mark(px.right() + 1 - 4 - d, px.top() + 4, d, d);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_palette.accent);
        painter.drawEllipse(mark);
        QPainterPath check;
        check.moveTo(mark.left() + d * 0.28, mark.top() + d * 0.52);
        check.lineTo(mark.left() + d * 0.44, mark.top() + d * 0.68);
        check.lineTo(mark.left() + d * 0.73, mark.top() + d * 0.35);
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    }
    painter.restore();
}
