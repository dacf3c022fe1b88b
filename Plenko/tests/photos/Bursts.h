// Bursts the photo tests make for themselves: frames of one scene as a camera takes them moments
// apart, each a little moved, exposed a little otherwise and with noise of its own. The same
// scene and frame number give the same frame.
#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>

namespace bursts {

// A w x h view of a calm sea at dusk: a sky from blue to orange, a dark sea, a low sun and a
// boat; large smooth areas with little in them, as many holiday photos are.
inline QImage seaView(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor(70, 110, 170));
    sky.setColorAt(1, QColor(230, 170, 120));
    p.fillRect(QRectF(0, 0, w, h * 0.6), sky);
    QLinearGradient sea(0, h * 0.6, 0, h);
    sea.setColorAt(0, QColor(60, 80, 100));
    sea.setColorAt(1, QColor(20, 35, 50));
    p.fillRect(QRectF(0, h * 0.6, w, h * 0.4), sea);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 160));
    p.drawEllipse(QPointF(w * 0.62, h * 0.5), w * 0.04, w * 0.04);
    p.setBrush(QColor(40, 45, 55));
    p.drawRect(QRectF(w * 0.3, h * 0.58, w * 0.05, h * 0.02));
    p.end();
    return image;
}

// A w x h photo of shapes over a gradient (fixtures::scene) with a texture all over, as grass,
// gravel or fabric give a real photo.
inline QImage texturedScene(const QImage& scene) {
    QImage grain(scene.width() / 3, scene.height() / 3, QImage::Format_Grayscale8);
    QRandomGenerator rng(7);
    for (int y = 0; y < grain.height(); ++y) {
        uchar* line = grain.scanLine(y);
        for (int x = 0; x < grain.width(); ++x) line[x] = uchar(rng.bounded(256));
    }
    const QImage texture = grain.scaled(scene.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out = scene.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        const uchar* t = texture.constScanLine(y);
        for (int x = 0; x < out.width() * 3; ++x)
            line[x] = uchar(std::clamp(line[x] + (t[x / 3] - 128) / 5, 0, 255));
    }
    return out;
}

// The picture in warmer light: red raised and blue lowered by `warmth` (0.1 is a tenth).
inline QImage warmer(const QImage& picture, double warmth) {
    QImage out = picture.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; x += 3) {
            line[x] = uchar(std::min(255.0, line[x] * (1 + warmth)));
            line[x + 2] = uchar(line[x + 2] * (1 - warmth));
        }
    }
    return out;
}

// Frame k of a burst over `scene` (which should be larger than `size`): a 95% window of it moved
// by up to 2% across and 1.6% down, scaled to `size`, its exposure 8% lower, as it was or 8%
// higher (k % 3 picks both), with fresh sensor noise (about 3 levels) in every frame.
inline QImage frame(const QImage& scene, int k, QSize size) {
    QRandomGenerator rng(quint32(100 + k));
    const int w = scene.width() * 95 / 100, h = scene.height() * 95 / 100;
    const int dx = scene.width() * (k % 3) / 100, dy = scene.height() * 8 * ((k + 1) % 3) / 1000;
    QImage out = scene.copy(dx, dy, w, h)
                     .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB888);
    const double gain = 1.0 + 0.08 * (k % 3 - 1);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; ++x) {
            const double noise =
                (rng.generateDouble() + rng.generateDouble() + rng.generateDouble() - 1.5) * 6;
            line[x] = uchar(std::clamp(line[x] * gain + noise, 0.0, 255.0));
        }
    }
    return out;
}

}  // namespace bursts
