#include "TreemapCanvas.h"

#include <QAccessible>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QSGTransformNode>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <memory>
// oneTBB has members named `emit`, which Qt defines as a macro.
#pragma push_macro("emit")
#undef emit
#include <tbb/parallel_for.h>
#pragma pop_macro("emit")

#include "TreemapAccessible.h"

namespace {

// Beyond this many times the pixels needed, a kept image is given back and made anew.
constexpr qint64 kSpareArea = 4;
// Bands of a layer painted at once, at most.
constexpr int kMaxBands = 8;

// A layer's nodes: the image of the map (the fills) or of each label and mark (the overlay),
// all over one texture of the layer's image, and the fills' hovered cell. A transform node
// (an identity): the software scene places children added later by the state it keeps of
// their parent, which it keeps for no plain node.
class LayerNode final : public QSGTransformNode {
  public:
    std::unique_ptr<QSGTexture> texture;
    QSGRectangleNode* hover = nullptr;  // a child, when a cell is hovered
};

}  // namespace

TreemapCanvas::TreemapCanvas(QQuickItem* parent) : QQuickItem(parent) {
    // The factory installed last is asked first, and Qt Quick's own (installed again with
    // each window) answers for every accessible item: ours goes to the end again here.
    QAccessible::removeFactory(TreemapAccessible::factory);
    QAccessible::installFactory(TreemapAccessible::factory);
    setFlag(ItemHasContents, true);
}

void TreemapCanvas::setModel(TreemapModel* model) {
    if (m_model == model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &TreemapModel::cellsChanged, this, &TreemapCanvas::paintAll);
        connect(m_model, &TreemapModel::cellsUpdated, this, &TreemapCanvas::paintCells);
        // Only the fills layer shows the hover, as a rectangle of its own.
        connect(m_model, &TreemapModel::hoverChanged, this, [this] {
            if (m_part == Part::Fills) update();
        });
    }
    emit modelChanged();
    paintAll();
}

void TreemapCanvas::setPart(Part part) {
    if (m_part == part) return;
    m_part = part;
    emit partChanged();
    paintAll();
}

void TreemapCanvas::setWindowColor(const QColor& color) {
    if (m_palette.window == color) return;
    m_palette.window = color;
    applyPalette();
    emit paletteChanged();
    paintAll();
}

void TreemapCanvas::setAccentColor(const QColor& color) {
    if (m_palette.accent == color) return;
    m_palette.accent = color;
    applyPalette();
    emit paletteChanged();
    paintAll();
}

void TreemapCanvas::setCalloutFont(const QFont& font) {
    if (m_callout == font) return;
    m_callout = font;
    applyFonts();
    emit fontsChanged();
    paintAll();
}

void TreemapCanvas::setCaptionFont(const QFont& font) {
    if (m_caption == font) return;
    m_caption = font;
    applyFonts();
    emit fontsChanged();
    paintAll();
}

void TreemapCanvas::applyPalette() {
    m_painter.setPalette(m_palette);
    for (TreemapPainter& band : m_bandPainters) band.setPalette(m_palette);
}

void TreemapCanvas::applyFonts() {
    m_painter.setFonts(m_callout, m_caption);
    for (TreemapPainter& band : m_bandPainters) band.setFonts(m_callout, m_caption);
}

void TreemapCanvas::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (now.size() != before.size()) paintAll();
}

void TreemapCanvas::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // Another window may have another pixel ratio.
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) paintAll();
}

void TreemapCanvas::paintAll() {
    m_wholePending = true;
    m_pendingCells.clear();
    update();
}

void TreemapCanvas::paintCells(const QList<int>& cells) {
    // The fills do not show the selection.
    if (m_wholePending || m_part == Part::Fills) return;
    m_pendingCells.insert(m_pendingCells.end(), cells.begin(), cells.end());
    update();
}

void TreemapCanvas::paintCell(QPainter& painter, size_t index, qreal dpr) {
    const TreemapCell& cell = m_model->cells()[index];
    if (m_part == Part::Fills) {
        m_painter.paintFill(painter, cell);
        ++m_paintedCells;
        return;
    }
    const QRect box = m_painter.overlayBox(cell, dpr);
    m_boxes[index] = box;
    if (box.isEmpty()) return;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(box, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.paintOverlay(painter, cell);
    ++m_paintedCells;
}

void TreemapCanvas::fitImage(QSize size, qreal dpr) {
    // The fills are opaque (the window colour where no cell is drawn): the scene copies them
    // without blending and draws nothing of what lies below. The overlay is mostly clear.
    const QImage::Format format =
        m_part == Part::Fills ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    const QSize kept = m_image.size();
    const bool fits = m_image.format() == format && kept.width() >= size.width() &&
                      kept.height() >= size.height() &&
                      qint64(kept.width()) * kept.height() <= kSpareArea * size.width() * size.height();
    if (!fits) m_image = QImage(size, format);
    m_image.setDevicePixelRatio(dpr);
    m_used = m_image.isNull() ? QSize() : size;
}

void TreemapCanvas::paintWhole(qreal dpr) {
    const QSize size(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    fitImage(size, dpr);
    if (m_used.isEmpty()) return;
    // The used corner of the image, over the same pixels.
    QImage layer(m_image.bits(), m_used.width(), m_used.height(), m_image.bytesPerLine(), m_image.format());
    layer.setDevicePixelRatio(dpr);
    m_boxes.assign(m_model ? m_model->cells().size() : 0, QRect());
    // The overlay clears each box it paints; the rest of it is never shown. The bands fill
    // their own rows, on their threads.
    const bool inBands = m_model && dpr == 1.0 && m_part == Part::Fills;
    if (m_part == Part::Fills && !inBands) layer.fill(m_palette.window);
    if (!m_model) return;
    if (inBands) {
        paintBands(layer);
        return;
    }
    QPainter painter(&layer);
    for (size_t i = 0; i < m_model->cells().size(); ++i) paintCell(painter, i, dpr);
}

void TreemapCanvas::paintBands(QImage& layer) {
    // Pixels are points: the small cells go straight into the image's rows. A band of fewer
    // rows than this costs more to hand out than to paint.
    constexpr int kBandRows = 64;
    const int rows = layer.height();
    const int bands = std::clamp(rows / kBandRows, 1, std::clamp(QThread::idealThreadCount(), 1, kMaxBands));
    while (m_bandPainters.size() < size_t(bands)) {
        m_bandPainters.emplace_back();
        m_bandPainters.back().setPalette(m_palette);
        m_bandPainters.back().setFonts(m_callout, m_caption);
    }
    auto top = [&](int band) { return band * rows / bands; };
    std::vector<std::vector<const TreemapCell*>> cells(static_cast<size_t>(bands));
    for (const TreemapCell& cell : m_model->cells()) {
        const QRect px = TreemapPainter::pixelRect(cell.rect);
        const int first = std::clamp(px.top() * bands / rows, 0, bands - 1);
        for (int band = first; band < bands && top(band) <= px.bottom(); ++band)
            if (px.bottom() >= top(band) && px.top() < top(band + 1)) cells[size_t(band)].push_back(&cell);
    }
    uchar* const bits = layer.bits();  // asked once: the threads only share the pixels
    const qsizetype stride = layer.bytesPerLine();
    tbb::parallel_for(0, bands, [&](int band) {
        const int from = top(band);
        // The band's rows of the layer, as an image of their own over the same pixels.
        QImage rowsOf(bits + from * stride, layer.width(), top(band + 1) - from, stride, layer.format());
        rowsOf.fill(m_palette.window);
        m_bandPainters[size_t(band)].paintLayer(rowsOf, QPoint(0, from), cells[size_t(band)], false);
    });
    m_paintedCells += qint64(m_model->cells().size());
}

void TreemapCanvas::paintPending(qreal dpr) {
    if (m_wholePending) {
        m_wholePending = false;
        m_pendingCells.clear();
        paintWhole(dpr);
        return;
    }
    if (m_pendingCells.empty() || !m_model || m_used.isEmpty()) {
        m_pendingCells.clear();
        return;
    }
    QImage layer(m_image.bits(), m_used.width(), m_used.height(), m_image.bytesPerLine(), m_image.format());
    layer.setDevicePixelRatio(dpr);
    QPainter painter(&layer);
    for (int i : m_pendingCells)
        if (i >= 0 && size_t(i) < m_model->cells().size()) paintCell(painter, size_t(i), dpr);
    m_pendingCells.clear();
}

QSGNode* TreemapCanvas::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* win = window();
    auto* node = static_cast<LayerNode*>(old);
    if (!win || width() <= 0 || height() <= 0) {
        delete node;
        m_wholePending = true;
        return nullptr;
    }
    if (!node) {
        node = new LayerNode;
        m_wholePending = true;
    }
    if (m_wholePending || !m_pendingCells.empty()) {
        // The texture shares the image's pixels: let go of it first, so that painting does
        // not copy the whole image.
        while (QSGNode* child = node->firstChild()) delete child;
        node->hover = nullptr;
        node->texture.reset();
        const qreal dpr = win->effectiveDevicePixelRatio();
        paintPending(dpr);
        if (m_used.isEmpty()) {
            delete node;
            m_wholePending = true;
            return nullptr;
        }
        node->texture.reset(win->createTextureFromImage(m_image));
        auto show = [&](const QRectF& rect, const QRectF& source) {
            QSGImageNode* image = win->createImageNode();
            image->setFiltering(QSGTexture::Nearest);
            image->setTexture(node->texture.get());
            image->setRect(rect);
            image->setSourceRect(source);
            node->appendChildNode(image);
        };
        if (m_part == Part::Fills) {
            show(boundingRect(), QRectF(QPointF(0, 0), QSizeF(m_used)));
        } else {
            // Only the labels and marks: the scene draws nothing of the clear rest.
            for (const QRect& box : m_boxes)
                if (!box.isEmpty()) show(box, QRectF(QPointF(box.topLeft()) * dpr, QSizeF(box.size()) * dpr));
        }
    }

    if (m_part == Part::Fills) {
        // The hovered cell's fill, within its border, over the map and below the pictures
        // and labels.
        const int cell = m_model ? m_model->hoverCell() : -1;
        const QRectF rect =
            cell < 0
                ? QRectF()
                : QRectF(
                      TreemapPainter::pixelRect(m_model->cells()[size_t(cell)].rect).adjusted(1, 1, -1, -1));
        if (rect.isEmpty()) {
            delete node->hover;
            node->hover = nullptr;
        } else {
            if (!node->hover) {
                node->hover = win->createRectangleNode();
                node->appendChildNode(node->hover);
            }
            const QColor color = m_painter.fillColor(m_model->cells()[size_t(cell)].category, true);
            // The scene redraws what a touched node covers: only what changed is set.
            if (node->hover->rect() != rect) node->hover->setRect(rect);
            if (node->hover->color() != color) node->hover->setColor(color);
        }
    }
    return node;
}
