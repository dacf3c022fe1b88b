// Paints the frames of the VideoOutput it is placed in, where the windows draw with Qt Quick's
// software renderer: that renderer draws no VideoOutput (its frames are textures for a GPU
// interface), so each frame the output's sink receives is turned into an image here and painted
// with the output's fill mode. Where the windows draw through a GPU interface it neither
// listens nor paints. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QVideoFrame>
#include <QVideoSink>

class SoftwareFrames : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

  public:
    explicit SoftwareFrames(QQuickItem* parent = nullptr);

    // Where a frame of `frame` size lies in `bounds` under a VideoOutput fill mode: stretched to
    // it, fitted inside it, or covering it (cropped by the caller), centred. Empty for an empty
    // frame.
    static QRectF placed(QSizeF frame, QRectF bounds, int fillMode);

    // The frame as an image, converted here: QVideoFrame::toImage() looks for a GPU interface
    // first (OpenGL through llvmpipe where there is no GPU, the memory this renderer avoids)
    // and warns without one. RGB formats and 8-bit 4:2:0 YUV (planar and semi-planar, BT.601 or
    // BT.709, either range); a null image for other formats.
    static QImage imageOf(QVideoFrame frame);

    void paint(QPainter* painter) override;

  protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

  private:
    void attach();
    void take(const QVideoFrame& frame);

    QPointer<QVideoSink> m_sink;
    QImage m_image;
};
