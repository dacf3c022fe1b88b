#include "SelectionFrame.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The ring's nodes: the top and bottom bands (the rounded corners and the edge between them,
// the two halves of one picture) and the straight sides between them, with what the picture
// was drawn for.
struct FrameNode : QSGNode {
    std::array<QSGImageNode*, 2> bands{};      // top, bottom
    std::array<QSGRectangleNode*, 2> sides{};  // left, right
    QColor color;
    qreal width = -1;
    qreal radius = -1;
    qreal border = -1;
    qreal dpr = 0;
};

// The ring of a rounded rectangle `size` pixels, its corners of `radiusPx`, `borderPx` wide.
QImage ringImage(QSize size, qreal radiusPx, qreal borderPx, const QColor& color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(QRectF(QPointF(0, 0), size), radiusPx, radiusPx);
    const QRectF inner = QRectF(QPointF(0, 0), size).adjusted(borderPx, borderPx, -borderPx, -borderPx);
    const qreal innerRadius = std::max<qreal>(radiusPx - borderPx, 0);
    if (!inner.isEmpty()) ring.addRoundedRect(inner, innerRadius, innerRadius);
    painter.fillPath(ring, color);
    return image;
}

}  // namespace

SelectionFrame::SelectionFrame(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

void SelectionFrame::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    emit changed();
    update();
}

void SelectionFrame::setRadius(qreal radius) {
    if (radius == m_radius) return;
    m_radius = radius;
    emit changed();
    update();
}

void SelectionFrame::setBorderWidth(qreal width) {
    if (width == m_border) return;
    m_border = width;
    emit changed();
    update();
}

void SelectionFrame::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (now.size() != before.size()) update();
}

QSGNode* SelectionFrame::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<FrameNode*>(old);
    QQuickWindow* win = window();
    const qreal w = width();
    const qreal h = height();
    const qreal border = std::min({m_border, w / 2, h / 2});
    if (!win || w <= 0 || h <= 0 || border <= 0 || m_color.alpha() == 0) {
        delete node;
        return nullptr;
    }
    // As a Rectangle does: the radius at most half the shorter side. Square corners are the
    // edges' own; rounded ones are at least as deep as the border.
    const qreal rounding = std::clamp(m_radius, qreal(0), std::min(w, h) / 2);
    const qreal radius = rounding > 0 ? std::max(rounding, border) : 0;
    if (!node) {
        node = new FrameNode;
        for (auto& band : node->bands) {
            band = win->createImageNode();
            band->setFiltering(QSGTexture::Linear);
            node->appendChildNode(band);
        }
        for (auto& side : node->sides) {
            side = win->createRectangleNode();
            node->appendChildNode(side);
        }
    }
    // Bands as deep as the corners (the border without rounding).
    const qreal band = std::max(radius, border);
    const qreal dpr = win->effectiveDevicePixelRatio();
    if (node->color != m_color || node->width != w || node->radius != radius || node->border != border ||
        node->dpr != dpr) {
        const QSize px(std::max(1, int(std::ceil(w * dpr))), std::max(2, int(std::ceil(2 * band * dpr))));
        QSGTexture* texture = win->createTextureFromImage(ringImage(px, radius * dpr, border * dpr, m_color));
        // The top band owns the picture; the bottom one shows its other half.
        node->bands[0]->setOwnsTexture(true);
        node->bands[0]->setTexture(texture);
        node->bands[1]->setOwnsTexture(false);
        node->bands[1]->setTexture(texture);
        const qreal half = px.height() / 2.0;
        node->bands[0]->setSourceRect(QRectF(0, 0, px.width(), half));
        node->bands[1]->setSourceRect(QRectF(0, half, px.width(), half));
        for (auto* side : node->sides) side->setColor(m_color);
        node->color = m_color;
        node->width = w;
        node->radius = radius;
        node->border = border;
        node->dpr = dpr;
    }
    node->bands[0]->setRect(QRectF(0, 0, w, band));
    node->bands[1]->setRect(QRectF(0, h - band, w, band));
    node->sides[0]->setRect(QRectF(0, band, border, h - 2 * band));
    node->sides[1]->setRect(QRectF(w - border, band, border, h - 2 * band));
    return node;
}
