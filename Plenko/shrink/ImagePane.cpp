/*
 * Draws one picture through the Qt Quick scene graph. The setters store a value, ask for a repaint
 * and signal the change, and do nothing when the value is the same; updatePaintNode() later turns
 * the stored state into one image node. Only a new picture rebuilds that node, while the other
 * properties just change its rectangles or filtering.
 */
#include "ImagePane.h"

#include <QQuickWindow>
#include <QSGImageNode>

ImagePane::ImagePane(QQuickItem* parent) : QQuickItem(parent) {
    // Qt Quick calls updatePaintNode() only for items with this flag.
    setFlag(ItemHasContents);
}

void ImagePane::setImage(const QImage& image) {
    // Compares identity, not pixels: an equal picture that was built separately counts as new.
    if (image.cacheKey() == m_image.cacheKey()) return;
    m_image = image;
    m_imageDirty = true;
    update();
    emit imageChanged();
}

void ImagePane::setDrawRect(const QRectF& rect) {
    if (rect == m_drawRect) return;
    m_drawRect = rect;
    update();
    emit drawRectChanged();
}

void ImagePane::setClipLeft(double x) {
    if (x == m_clipLeft) return;
    m_clipLeft = x;
    update();
    emit clipLeftChanged();
}

void ImagePane::setPixelated(bool on) {
    if (on == m_pixelated) return;
    m_pixelated = on;
    update();
    emit pixelatedChanged();
}

ImagePane::Visible ImagePane::visiblePart(QRectF drawRect, QSizeF item, double clipLeft, QSizeF picture) {
    const QRectF shown(std::max(clipLeft, 0.0), 0, item.width() - std::max(clipLeft, 0.0), item.height());
    const QRectF target = drawRect.intersected(shown);
    if (target.isEmpty() || drawRect.isEmpty() || picture.isEmpty()) return {};
    // Picture pixels per item unit. An 800 × 400 picture drawn at (-100, 0) as 400 × 200 gives 2;
    // in a 200 × 100 item with clipLeft 50 the target is (50, 0) 150 × 100 and the source (300, 0)
    // 300 × 200.
    const double sx = picture.width() / drawRect.width(), sy = picture.height() / drawRect.height();
    return {target, QRectF((target.x() - drawRect.x()) * sx, (target.y() - drawRect.y()) * sy,
                           target.width() * sx, target.height() * sy)};
}

QSGNode* ImagePane::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    // A new picture gets a new node: the old node takes its texture with it.
    if (m_image.isNull() || m_imageDirty) {
        delete node;
        node = nullptr;
    }
    if (m_image.isNull()) return nullptr;
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setTexture(window()->createTextureFromImage(m_image));
        m_imageDirty = false;
    }
    const Visible part = visiblePart(m_drawRect, size(), m_clipLeft, m_image.size());
    node->setRect(part.target);
    node->setSourceRect(part.source);
    node->setFiltering(m_pixelated ? QSGTexture::Nearest : QSGTexture::Linear);
    node->setMipmapFiltering(QSGTexture::None);
    return node;
}
