/*
 * Paints treemap cells in two passes: opaque fills with one-pixel borders, then labels and
 * selection marks over them. setPalette and setFonts prepare what the passes read: the mixed
 * colours per category, and the fonts with their metrics. paintLayer takes a whole list of cells,
 * writes fills straight into 32-bit images and sends the rest through paintFill or paintOverlay. A
 * label goes from placeLabel through fitted, which cuts the name, to label, which finds its image
 * again or has drawLabel make it. overlayBox asks the same placeLabel, so its box matches what
 * paintOverlay draws at the same pixel ratio.
 */
#include "TreemapPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Category.h"
#include "Fmt.h"

namespace {

constexpr qreal kPadding = 6;
constexpr qreal kFolderGap = 3;
// Room around a label's text in its image, for the shadow.
constexpr int kLabelMargin = 2;
// Labels kept at most; the cache starts again beyond it.
constexpr qsizetype kLabelsKept = 4000;

QColor colorOf(const Rgba& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

// `front` at `opacity` over the opaque `back`, as one opaque colour.
QColor over(const QColor& front, qreal opacity, const QColor& back) {
    // Mixed per channel: 1.0 at opacity 0.82 over 0.5 gives 0.82 + 0.09 = 0.91.
    auto mix = [&](float f, float b) { return float(f * opacity + b * (1 - opacity)); };
    return QColor::fromRgbF(mix(front.redF(), back.redF()), mix(front.greenF(), back.greenF()),
                            mix(front.blueF(), back.blueF()));
}

// A folder glyph filling a square of side `s` at (x, y).
QPainterPath folderGlyph(qreal x, qreal y, qreal s) {
    QPainterPath p;
    // The body's top edge lies below the tab's: for s = 100 the tab starts at 8, the body at 18,
    // and the slope between them runs from x 38 to 48.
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

// Writes `count` pixels of one colour from `line` on, several at a time.
void fillRow(QRgb* line, int count, QRgb color) {
    using Block = std::uint32_t __attribute__((vector_size(32), aligned(4), may_alias));
    // Eight 4-byte pixels fill the 32-byte block. Its alignment of 4 lets a store start at any
    // pixel, and may_alias permits writing QRgb memory through it. A count of 19 takes two blocks
    // and three single pixels.
    const Block block = {color, color, color, color, color, color, color, color};
    int i = 0;
    for (; i + 8 <= count; i += 8) *reinterpret_cast<Block*>(line + i) = block;
    for (; i < count; ++i) line[i] = color;
}

// Fills `r` (clipped to the image) with an opaque colour, row by row.
void fillPixels(uchar* bits, qsizetype stride, const QRect& bounds, const QRect& r, QRgb color) {
    // QRect's right and bottom are inclusive, so the row length below needs the + 1 and an empty
    // rectangle ends with left > right.
    const int left = std::max(r.left(), bounds.left());
    const int right = std::min(r.right(), bounds.right());
    const int top = std::max(r.top(), bounds.top());
    const int bottom = std::min(r.bottom(), bounds.bottom());
    if (left > right || top > bottom) return;
    for (int y = top; y <= bottom; ++y)
        fillRow(reinterpret_cast<QRgb*>(bits + y * stride) + left, right - left + 1, color);
}

// The one-pixel border inside `r`, clipped to the image.
void borderPixels(uchar* bits, qsizetype stride, const QRect& bounds, const QRect& r, QRgb color) {
    fillPixels(bits, stride, bounds, QRect(r.left(), r.top(), r.width(), 1), color);
    fillPixels(bits, stride, bounds, QRect(r.left(), r.bottom(), r.width(), 1), color);
    // The sides leave out the two rows already drawn. A side that falls outside the image is
    // skipped rather than moved to the image's edge, so a cell cut by the image shows no false
    // border there.
    const int top = std::max(r.top() + 1, bounds.top());
    const int bottom = std::min(r.bottom() - 1, bounds.bottom());
    const bool left = r.left() >= bounds.left() && r.left() <= bounds.right();
    const bool right = r.right() >= bounds.left() && r.right() <= bounds.right();
    for (int y = top; y <= bottom; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        if (left) line[r.left()] = color;
        if (right) line[r.right()] = color;
    }
}

// x rounded to the nearest whole number, halves away from zero (as std::lround, inline).
int roundedPixel(double x) {
    // Keeps the cast below in range; a NaN fails both comparisons and goes this way too. Otherwise
    // 2.5 splits into 2 and 0.5 and gives 3, and -2.5 gives -3.
    if (!(x > -1e9 && x < 1e9)) return int(std::lround(x));
    const auto whole = static_cast<long long>(x);  // towards zero
    const double rest = x - double(whole);         // exact
    return int(rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole);
}

}  // namespace

void TreemapPainter::paintLayer(QImage& image, QPoint origin, const std::vector<const TreemapCell*>& cells,
                                bool overlay) {
    // An opaque pixel has the same 32 bits in these three formats, so the fills need no
    // conversion.
    const QImage::Format format = image.format();
    const bool direct = format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_ARGB32 ||
                        format == QImage::Format_RGB32;
    std::vector<const TreemapCell*> painted;
    if (direct) {
        // bits() detaches an image that shares its data, so it is called once, before the loop.
        uchar* bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        const QRect bounds = image.rect();
        const QRgb border = m_palette.window.rgba();
        for (const TreemapCell* cell : cells) {
            // From the map's pixels to the image's: with the origin at x 256, a cell starting at
            // 300 starts in column 44.
            const QRect px = pixelRect(cell->rect).translated(-origin);
            if (!px.intersects(bounds)) continue;
            if (!overlay) {
                fillPixels(bits, stride, bounds, px, m_fillPixels[cell->category]);
                // The one-pixel border inside the cell's edge.
                borderPixels(bits, stride, bounds, px, border);
                continue;
            }
            // Cells with neither label nor mark are dropped here, so they cost no painter call.
            if (isLabelled(*cell) || cell->selected) painted.push_back(cell);
        }
    } else {
        painted = cells;
    }
    // After direct fills the list is empty, and no QPainter is set up at all.
    if (painted.empty()) return;
    QPainter painter(&image);
    painter.translate(-origin);
    for (const TreemapCell* cell : painted)
        overlay ? paintOverlay(painter, *cell) : paintFill(painter, *cell);
}

// QFontMetricsF has no default constructor, so the metrics start from a plain font until setFonts
// replaces them. Both setters run here so that the painter can be used before its owner sets
// anything.
TreemapPainter::TreemapPainter() : m_largeMetrics(QFont()), m_smallMetrics(QFont()), m_sizeMetrics(QFont()) {
    QFont base;
    setFonts(base, base);
    setPalette(m_palette);
}

// Must run after every change of palette, since the painting reads the mixed colours. The label
// images stay valid: drawLabel uses only black and white.
void TreemapPainter::setPalette(const Palette& palette) {
    m_palette = palette;
    for (int id = 0; id <= Category::Other; ++id) {
        const QColor color = colorOf(Category(Category::Id(id)).color());
        m_fills[id][0] = over(color, 0.82, m_palette.window);
        m_fills[id][1] = over(color, 1.0, m_palette.window);
        m_fillPixels[id] = m_fills[id][0].rgba();
    }
}

void TreemapPainter::setFonts(const QFont& callout, const QFont& caption) {
    m_large = callout;
    m_large.setWeight(QFont::DemiBold);
    m_small = caption;
    m_small.setWeight(QFont::DemiBold);
    m_sizeFont = caption;
    m_largeMetrics = QFontMetricsF(m_large);
    m_smallMetrics = QFontMetricsF(m_small);
    m_sizeMetrics = QFontMetricsF(m_sizeFont);
    // The keys of these caches don't name the font itself, so widths, cut names and images from
    // the old fonts would otherwise be found again.
    for (auto& advances : m_advances) advances.clear();
    m_cut.clear();
    m_labels.clear();
}

QRect TreemapPainter::pixelRect(const QRectF& r) {
    const int left = roundedPixel(r.left());
    const int top = roundedPixel(r.top());
    const int right = roundedPixel(r.right());
    const int bottom = roundedPixel(r.bottom());
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TreemapPainter::paintFill(QPainter& painter, const TreemapCell& cell) const {
    const QRect px = pixelRect(cell.rect);
    painter.fillRect(px, m_fills[cell.category][0]);
    paintBorder(painter, px, 1, m_palette.window);
}

void TreemapPainter::paintBorder(QPainter& painter, const QRect& px, int width, const QColor& color) {
    // At most half the shorter side, rounded up: a border of 3 becomes 2 in a cell 4 pixels high.
    // The top and bottom strips then cover the whole cell, and the sides are left out below.
    const int w = std::min(width, (std::min(px.width(), px.height()) + 1) / 2);
    painter.fillRect(QRect(px.left(), px.top(), px.width(), w), color);
    painter.fillRect(QRect(px.left(), px.bottom() + 1 - w, px.width(), w), color);
    const int side = px.height() - 2 * w;
    if (side <= 0) return;
    painter.fillRect(QRect(px.left(), px.top() + w, w, side), color);
    painter.fillRect(QRect(px.right() + 1 - w, px.top() + w, w, side), color);
}

// The full width is kept by name alone, so it serves every cell width; only names that are too
// wide reach the second cache.
QString TreemapPainter::fitted(const QString& name, qreal width, bool large) {
    QHash<QString, qreal>& advances = m_advances[large ? 1 : 0];
    auto known = advances.constFind(name);
    const QFontMetricsF& metrics = large ? m_largeMetrics : m_smallMetrics;
    if (known == advances.constEnd()) {
        if (advances.size() >= kLabelsKept) advances.clear();
        known = advances.insert(name, metrics.horizontalAdvance(name));
    }
    if (*known <= width) return name;
    // The separator keeps name and number apart: without it "a1" at 20 and "a" at 120 would share
    // a key.
    const QString key = name + QLatin1Char('\x1f') + QString::number(width) + (large ? u'L' : u's');
    auto cut = m_cut.constFind(key);
    if (cut != m_cut.constEnd()) return *cut;
    if (m_cut.size() >= kLabelsKept) m_cut.clear();
    return *m_cut.insert(key, metrics.elidedText(name, Qt::ElideRight, width));
}

// The reference points into m_labels, where the next insertion or clear may invalidate it. Use it,
// and the pointer placeLabel makes of it, before asking for another label.
const QImage& TreemapPainter::label(const LabelKey& key) {
    auto found = m_labels.constFind(key);
    if (found != m_labels.constEnd()) return *found;
    if (m_labels.size() >= kLabelsKept) m_labels.clear();
    return *m_labels.insert(key, drawLabel(key));
}

QImage TreemapPainter::drawLabel(const LabelKey& key) const {
    const QFont& font = key.large ? m_large : m_small;
    const QFontMetricsF& metrics = key.large ? m_largeMetrics : m_smallMetrics;
    const QString size = key.size >= 0 ? Fmt::bytes(key.size) : QString();
    const qreal glyph = key.folder ? metrics.height() * 0.9 : 0;
    const qreal nameX = key.folder ? glyph + kFolderGap : 0;
    const qreal width = std::max(nameX + metrics.horizontalAdvance(key.name),
                                 size.isEmpty() ? 0.0 : m_sizeMetrics.horizontalAdvance(size));
    const qreal height = metrics.height() + (size.isEmpty() ? 0.0 : m_sizeMetrics.height());
    // The scale is held in whole hundredths so that keys compare exactly. A label of 60 × 30
    // points at 150 gets 64 × 34 with its margins, so 96 × 51 pixels.
    const qreal dpr = key.scale / 100.0;
    QImage image(int(std::ceil((width + 2 * kLabelMargin) * dpr)),
                 int(std::ceil((height + 2 * kLabelMargin) * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // A soft black shadow: the text drawn around its place at low opacity.
    auto shadowed = [&](const QString& text, const QFont& f, const QFontMetricsF& m, qreal x, qreal y) {
        painter.setFont(f);
        painter.setPen(QColor(0, 0, 0, 36));
        // drawText places the baseline, so the ascent brings the text's top to y. Where all four
        // faint copies overlap, the shadow reaches about 46% black.
        const QPointF at(x, y + m.ascent());
        for (const QPointF d : {QPointF(-0.75, 0), QPointF(0.75, 0), QPointF(0, -0.75), QPointF(0, 0.75)})
            painter.drawText(at + d, text);
        painter.setPen(Qt::white);
        painter.drawText(at, text);
    };
    const qreal x = kLabelMargin;
    const qreal y = kLabelMargin;
    if (key.folder) {
        const QPainterPath path = folderGlyph(x, y + (metrics.height() - glyph) / 2, glyph);
        painter.fillPath(path.translated(0, 0.6), QColor(0, 0, 0, 50));
        painter.fillPath(path, Qt::white);
    }
    shadowed(key.name, font, metrics, x + nameX, y);
    if (!size.isEmpty()) shadowed(size, m_sizeFont, m_sizeMetrics, x, y + metrics.height());
    return image;
}

// Both limits are exclusive and use the unrounded size: a cell exactly 50 wide gets no label.
bool TreemapPainter::isLabelled(const TreemapCell& cell) {
    return cell.rect.width() > 50 && cell.rect.height() > 24;
}

TreemapPainter::PlacedLabel TreemapPainter::placeLabel(const TreemapCell& cell, qreal dpr) {
    if (!isLabelled(cell)) return {};
    const qreal w = cell.rect.width();
    const qreal h = cell.rect.height();
    const bool large = w > 160 && h > 60;
    const QFontMetricsF& metrics = large ? m_largeMetrics : m_smallMetrics;
    // Clear of the selection mark in the top-right corner.
    const int textWidth = int(std::floor(w - 2 * kPadding - (cell.selected ? 22 : 0)));
    // The same share that drawLabel gives the glyph and its gap. A selected file's cell 100 wide
    // leaves its name 66: 100 less 12 of padding and 22 for the mark.
    const qreal glyph = cell.item.isFolder ? metrics.height() * 0.9 + kFolderGap : 0;
    const LabelKey key{fitted(cell.item.name, textWidth - glyph, large), h > 38 ? cell.item.size : -1, large,
                       cell.item.isFolder, int(std::lround(dpr * 100))};
    const QImage& image = label(key);
    const QRect px = pixelRect(cell.rect);
    // Steps back by the image's margin so that the text, not the image, starts 6 in: a cell at 100
    // puts the image at 104 and the text at 106.
    const QPoint at(px.left() + int(kPadding) - kLabelMargin, px.top() + int(kPadding) - kLabelMargin);
    return {&image, QRect(at, image.deviceIndependentSize().toSize())};
}

QRect TreemapPainter::overlayBox(const TreemapCell& cell, qreal dpr) {
    const QRect px = pixelRect(cell.rect);
    // The selection's border runs along the cell's edge, so the whole cell is covered.
    if (cell.selected) return px;
    // Within the border the fills layer draws.
    return placeLabel(cell, dpr).rect & px.adjusted(1, 1, -1, -1);
}

void TreemapPainter::paintOverlay(QPainter& painter, const TreemapCell& cell) {
    const QRect px = pixelRect(cell.rect);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const PlacedLabel placed = placeLabel(cell, dpr);
    if (placed.image) {
        // Inside the cell's one-pixel border (the fills layer's), which it never covers.
        const QRect inside = px.adjusted(1, 1, -1, -1);
        // Clipping changes painter state, so it is kept for labels that overrun. That can happen
        // although names are cut, as the size line is not.
        if (inside.contains(placed.rect)) {
            painter.drawImage(placed.rect.topLeft(), *placed.image);
        } else {
            painter.save();
            painter.setClipRect(inside, Qt::IntersectClip);
            painter.drawImage(placed.rect.topLeft(), *placed.image);
            painter.restore();
        }
    }
    if (!cell.selected) return;

    // The selection's border, inside the cell's edge, and its mark.
    paintBorder(painter, px, 3, Qt::white);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal d = 18;
    // Four in from the top and right edges: a cell ending at x 200 has its mark from 178 to 196.
    // This and d make up the 22 that placeLabel keeps free.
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
    painter.restore();
}
