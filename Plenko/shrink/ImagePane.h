// One side of a still-picture comparison: the decoded picture drawn as a texture stretched over
// `drawRect` (the zoom's rectangle for the common picture size, in the item's coordinates),
// cut to the item's bounds and, for the second side of a split, to the part right of
// `clipLeft`. Single pixels show as sharp squares while `pixelated` (one picture pixel covers
// at least 1.5 device pixels), smoothed otherwise. The texture is made once per picture;
// zooming and panning only move it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QQuickItem>
#include <QRectF>

class ImagePane : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QRectF drawRect READ drawRect WRITE setDrawRect NOTIFY drawRectChanged)
    Q_PROPERTY(double clipLeft READ clipLeft WRITE setClipLeft NOTIFY clipLeftChanged)
    Q_PROPERTY(bool pixelated READ pixelated WRITE setPixelated NOTIFY pixelatedChanged)

  public:
    explicit ImagePane(QQuickItem* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QRectF drawRect() const { return m_drawRect; }
    void setDrawRect(const QRectF& rect);
    double clipLeft() const { return m_clipLeft; }
    void setClipLeft(double x);
    bool pixelated() const { return m_pixelated; }
    void setPixelated(bool on);

    // The part of the item the picture covers, and the matching part of the picture in its
    // own pixels; both empty when nothing shows.
    struct Visible {
        QRectF target;
        QRectF source;
    };
    static Visible visiblePart(QRectF drawRect, QSizeF item, double clipLeft, QSizeF picture);

  signals:
    void imageChanged();
    void drawRectChanged();
    void clipLeftChanged();
    void pixelatedChanged();

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

  private:
    QImage m_image;
    bool m_imageDirty = true;
    QRectF m_drawRect;
    double m_clipLeft = 0;
    bool m_pixelated = false;
};
