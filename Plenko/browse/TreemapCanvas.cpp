#include "TreemapCanvas.h"

#include <QAccessible>
#include <QPainter>
#include <QQuickWindow>
#include <cmath>

#include "TreemapAccessible.h"

TreemapCanvas::TreemapCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // The factory installed last is asked first, and Qt Quick's own (installed again with
    // each window) answers for every accessible item: ours goes to the end again here.
    QAccessible::removeFactory(TreemapAccessible::factory);
    QAccessible::installFactory(TreemapAccessible::factory);
    applyBackground();
    connect(this, &QQuickItem::widthChanged, this, &TreemapCanvas::paintAll);
    connect(this, &QQuickItem::heightChanged, this, &TreemapCanvas::paintAll);
}

void TreemapCanvas::setModel(TreemapModel* model) {
    if (m_model == model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &TreemapModel::cellsChanged, this, &TreemapCanvas::paintAll);
        connect(m_model, &TreemapModel::cellsUpdated, this, &TreemapCanvas::paintCells);
    }
    emit modelChanged();
    paintAll();
}

void TreemapCanvas::setPart(Part part) {
    if (m_part == part) return;
    m_part = part;
    applyBackground();
    emit partChanged();
    paintAll();
}

void TreemapCanvas::setWindowColor(const QColor& color) {
    if (m_palette.window == color) return;
    m_palette.window = color;
    m_painter.setPalette(m_palette);
    applyBackground();
    emit paletteChanged();
    paintAll();
}

void TreemapCanvas::setAccentColor(const QColor& color) {
    if (m_palette.accent == color) return;
    m_palette.accent = color;
    m_painter.setPalette(m_palette);
    emit paletteChanged();
    paintAll();
}

void TreemapCanvas::setCalloutFont(const QFont& font) {
    if (m_callout == font) return;
    m_callout = font;
    m_painter.setFonts(m_callout, m_caption);
    emit fontsChanged();
    paintAll();
}

void TreemapCanvas::setCaptionFont(const QFont& font) {
    if (m_caption == font) return;
    m_caption = font;
    m_painter.setFonts(m_callout, m_caption);
    emit fontsChanged();
    paintAll();
}

void TreemapCanvas::paintCell(QPainter& painter, const TreemapCell& cell) {
    if (m_part == Part::Fills) {
        m_painter.paintFill(painter, cell);
    } else {
        const QRect px = TreemapPainter::pixelRect(cell.rect);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(px, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_painter.paintOverlay(painter, cell);
    }
    ++m_paintedCells;
}

void TreemapCanvas::applyBackground() {
    const bool opaque = m_part == Part::Fills;
    setOpaquePainting(opaque);
    setFillColor(opaque ? m_palette.window : QColor(Qt::transparent));
}

void TreemapCanvas::paintAll() {
    m_wholePending = true;
    update();
}

void TreemapCanvas::paintWhole() {
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize size(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    // The fills are opaque (the window colour where no cell is drawn): the scene copies them
    // without blending and draws nothing of what lies below. The overlay is mostly clear.
    const bool opaque = m_part == Part::Fills;
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (m_image.size() != size || m_image.devicePixelRatio() != dpr || m_image.format() != format) {
        m_image = QImage(size, format);
        m_image.setDevicePixelRatio(dpr);
    }
    if (m_image.isNull()) return;
    m_image.fill(opaque ? m_palette.window : QColor(Qt::transparent));
    if (!m_model) return;
    if (dpr == 1.0) {
        // Pixels are points: the small cells go straight into the image's rows.
        std::vector<const TreemapCell*> all;
        all.reserve(m_model->cells().size());
        for (const TreemapCell& cell : m_model->cells()) all.push_back(&cell);
        m_painter.paintLayer(m_image, QPoint(0, 0), all, m_part == Part::Overlay);
        m_paintedCells += qint64(all.size());
        return;
    }
    QPainter painter(&m_image);
    for (const TreemapCell& cell : m_model->cells()) paintCell(painter, cell);
}

void TreemapCanvas::paintCells(const QList<int>& cells) {
    if (!m_model || m_image.isNull() || m_wholePending) return;
    QPainter painter(&m_image);
    QRect changed;
    for (int i : cells) {
        if (i < 0 || size_t(i) >= m_model->cells().size()) continue;
        const TreemapCell& cell = m_model->cells()[size_t(i)];
        paintCell(painter, cell);
        changed |= TreemapPainter::pixelRect(cell.rect);
    }
    if (!changed.isEmpty()) update(changed);
}

void TreemapCanvas::paintPending() {
    if (!m_wholePending) return;
    m_wholePending = false;
    paintWhole();
}

void TreemapCanvas::paint(QPainter* painter) {
    paintPending();
    if (m_image.isNull()) return;
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawImage(QPointF(0, 0), m_image);
}
