/*
 * Frames reach the screen through a chain of calls. itemChange() runs attach() when the scene or
 * the parent changes, and attach() asks the parent item for its sink and connects the sink's frame
 * signal to take(). take() turns the frame into m_image through imageOf() and asks for a repaint,
 * and paint() draws that image where placed() puts it. A change of sink drops the image along with
 * the old connection, so a frame from a former parent is not painted under a new one.
 */
#include "SoftwareFrames.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>

SoftwareFrames::SoftwareFrames(QQuickItem* parent) : QQuickPaintedItem(parent) {}

// A 1920x1080 frame in bounds of 400x400 becomes 400x225 with its top at 87.5 when fitted, and
// about 711x400 starting at x = -155.6 when cropped.
QRectF SoftwareFrames::placed(QSizeF frame, QRectF bounds, int fillMode) {
    if (frame.isEmpty() || bounds.isEmpty()) return {};
    // The values of VideoOutput's fillMode.
    enum { stretch = 0, preserveAspectFit = 1, preserveAspectCrop = 2 };
    if (fillMode == stretch) return bounds;
    const QSizeF size = frame.scaled(
        bounds.size(), fillMode == preserveAspectCrop ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF r(QPointF(), size);
    r.moveCenter(bounds.center());
    return r;
}

namespace {

// 8-bit YCbCr to RGB in fixed point (8 fractional bits): the luma scale and offset, and the
// chroma factors of red, green (two) and blue.
struct YuvMatrix {
    int yScale, yOffset, rv, gu, gv, bu;
};

YuvMatrix matrixOf(const QVideoFrameFormat& format) {
    const bool bt709 = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709;
    if (format.colorRange() == QVideoFrameFormat::ColorRange_Full)
        return bt709 ? YuvMatrix{256, 0, 403, 48, 120, 475} : YuvMatrix{256, 0, 359, 88, 183, 454};
    // A range other than full, an unspecified one included, is read as limited. With these factors
    // luma 16 gives (0 + 128) >> 8 = 0 and luma 235 gives (298 * 219 + 128) >> 8 = 255.
    return bt709 ? YuvMatrix{298, 16, 459, 55, 136, 541} : YuvMatrix{298, 16, 409, 100, 208, 516};
}

// Strong chroma can push a channel past either end, so the bound comes before the cast: 70000 >> 8
// is 273 and becomes 255, while a bare cast would wrap it to 17.
uchar clamped(int v) {
    return uchar(std::clamp(v >> 8, 0, 255));
}

}  // namespace

QImage SoftwareFrames::imageOf(QVideoFrame frame) {
    if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly)) return {};
    const QVideoFrameFormat format = frame.surfaceFormat();
    const int w = frame.width();
    const int h = frame.height();
    QImage image;
    const QImage::Format rgb = QVideoFrameFormat::imageFormatFromPixelFormat(format.pixelFormat());
    if (rgb != QImage::Format_Invalid) {
        // The QImage built here only borrows the mapped memory, so the deep copy has to be made
        // before unmap().
        image = QImage(frame.bits(0), w, h, frame.bytesPerLine(0), rgb).copy();
    } else {
        // The chroma planes: U then V, or one plane of pairs (U first in NV12, V first in NV21).
        const QVideoFrameFormat::PixelFormat pf = format.pixelFormat();
        const bool planar = pf == QVideoFrameFormat::Format_YUV420P || pf == QVideoFrameFormat::Format_YV12;
        const bool paired = pf == QVideoFrameFormat::Format_NV12 || pf == QVideoFrameFormat::Format_NV21;
        if (planar || paired) {
            const YuvMatrix m = matrixOf(format);
            // YV12 stores V before U, so the two plane numbers swap; they add up to 3 in both
            // planar formats. The paired formats keep both in plane 1 and differ only in the byte
            // offsets below.
            const int uPlane = pf == QVideoFrameFormat::Format_YV12 ? 2 : 1;
            const int vPlane = planar ? 3 - uPlane : 1;
            const int step = planar ? 1 : 2;
            const int uAt = pf == QVideoFrameFormat::Format_NV21 ? 1 : 0;
            const int vAt = paired ? 1 - uAt : 0;
            image = QImage(w, h, QImage::Format_RGB32);
            for (int y = 0; y < h; ++y) {
                const uchar* luma = frame.bits(0) + y * frame.bytesPerLine(0);
                // One chroma sample serves a block of 2x2 pixels. Pixel x = 5, y = 3 of an NV12
                // frame reads chroma row 1, U at byte 4 and V at byte 5.
                const uchar* us = frame.bits(uPlane) + (y / 2) * frame.bytesPerLine(uPlane) + uAt;
                const uchar* vs = frame.bits(vPlane) + (y / 2) * frame.bytesPerLine(vPlane) + vAt;
                auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    // The added 128 is half of 256, so the later shift by 8 rounds instead of
                    // cutting off.
                    const int c = m.yScale * (luma[x] - m.yOffset) + 128;
                    const int d = us[(x / 2) * step] - 128;
                    const int e = vs[(x / 2) * step] - 128;
                    out[x] =
                        qRgb(clamped(c + m.rv * e), clamped(c - m.gu * d - m.gv * e), clamped(c + m.bu * d));
                }
            }
        }
    }
    frame.unmap();
    return image;
}

void SoftwareFrames::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickPaintedItem::itemChange(change, data);
    if (change == ItemSceneChange || change == ItemParentHasChanged) attach();
}

void SoftwareFrames::attach() {
    // Stays null without a window, a parent or the software renderer, and the code below then
    // drops a sink held before.
    QVideoSink* sink = nullptr;
    const QSGRendererInterface* renderer = window() ? window()->rendererInterface() : nullptr;
    if (renderer && parentItem() && renderer->graphicsApi() == QSGRendererInterface::Software)
        QMetaObject::invokeMethod(parentItem(), "videoSink", Qt::DirectConnection,
                                  Q_RETURN_ARG(QVideoSink*, sink));
    // Scene and parent changes may both lead here with the same sink; returning avoids a second
    // connection.
    if (sink == m_sink) return;
    if (m_sink) disconnect(m_sink, nullptr, this, nullptr);
    m_sink = sink;
    m_image = QImage();
    if (m_sink) {
        connect(m_sink, &QVideoSink::videoFrameChanged, this, &SoftwareFrames::take);
        // The sink signals only new frames, so the one it already holds, such as that of a paused
        // video, is fetched here.
        take(m_sink->videoFrame());
    }
    update();
}

void SoftwareFrames::take(const QVideoFrame& frame) {
    m_image = imageOf(frame);
    update();
}

void SoftwareFrames::paint(QPainter* painter) {
    if (m_image.isNull() || !parentItem()) return;
    const QRectF bounds = boundingRect();
    const QRectF target = placed(m_image.size(), bounds, parentItem()->property("fillMode").toInt());
    // A cropped frame's target is larger than the item and would otherwise paint over its
    // neighbours.
    painter->setClipRect(bounds);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}
