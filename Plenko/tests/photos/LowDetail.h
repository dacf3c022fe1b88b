// Low-detail pictures the photo tests make for themselves: screenshots of a two-colour gradient
// with a line of text, an editor's window full of text, a page of text photographed on a table.
// The same seed gives the same picture; other seeds give other text over the same background,
// which a look-alike search must not take for copies.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace lowdetail {

inline QString words(QRandomGenerator& rng, int from, int to) {
    static const QStringList pool =
        QStringLiteral(
            "the of and to in is you that it was for on are as with they at be "
            "this have from one had word but not what all were when your can said "
            "there use each which she how their will other about many then them "
            "invoice meeting notes budget report draft final summary agenda backup "
            "server install update settings folder project photo music window")
            .split(QLatin1Char(' '));
    QStringList out;
    const int n = from + int(rng.bounded(to - from + 1));
    for (int i = 0; i < n; ++i) out.append(pool[int(rng.bounded(int(pool.size())))]);
    return out.join(QLatin1Char(' '));
}

inline QFont font(int px, bool mono = false) {
    QFont f(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    f.setPixelSize(px);
    return f;
}

// A 1440x900 screenshot of a gradient from `dark` at the top left to `light` at `end` (the
// bottom right by default) with one line of white text (none for seed 0) at a place of its own.
inline QImage gradientScreen(QColor dark, QColor light, int seed, QPointF end = QPointF(1440, 900)) {
    QImage image(1440, 900, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(QPointF(0, 0), end);
    g.setColorAt(0, dark);
    g.setColorAt(1, light);
    p.fillRect(image.rect(), g);
    if (seed != 0) {
        QRandomGenerator rng{quint32(seed)};
        p.setPen(QColor(235, 240, 240));
        p.setFont(font(26 + int(rng.bounded(20))));
        p.drawText(60 + int(rng.bounded(440)), 100 + int(rng.bounded(660)), words(rng, 4, 9));
    }
    p.end();
    return image;
}

// A screenshot as a phone (taller than wide) or a desktop takes it: a gradient from `top` to
// `bottom` under a status bar (the time, signal bars, a battery), a flat bar holding the line
// "Chat n" and a flat field to type in at the foot. Screens of one layout and size differ only
// in the gradient's colours, the time and the number.
inline QImage chatScreen(QColor top, QColor bottom, int n, QSize size) {
    const int w = size.width(), h = size.height();
    const double u = h > w ? w / 360.0 : h / 720.0;  // one density-independent pixel
    const auto dp = [u](double v) { return int(std::lround(v * u)); };
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(QPointF(0, 0), QPointF(w * 0.3, h));
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    const int bar = dp(24);
    p.fillRect(0, 0, w, bar, QColor(0, 0, 0, 70));
    p.setPen(Qt::white);
    p.setFont(font(dp(13)));
    p.drawText(QRect(dp(14), 0, dp(80), bar), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("9:%1").arg(10 + n * 7 % 50));
    for (int i = 0; i < 4; ++i)  // signal
        p.fillRect(w - dp(70) + i * dp(5), bar - dp(7) - i * dp(3), dp(3), dp(3) + i * dp(3), Qt::white);
    p.setPen(QPen(Qt::white, std::max(1, dp(1))));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(w - dp(38), dp(7), dp(22), dp(11)), dp(2), dp(2));
    p.fillRect(w - dp(36), dp(9), dp(14), dp(7), Qt::white);
    p.fillRect(0, bar, w, dp(56), top.darker(140));
    p.setFont(font(dp(20)));
    p.drawText(QRect(dp(20), bar, w, dp(56)), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Chat %1").arg(n));
    const QRectF field(dp(12), h - dp(64), w - dp(24), dp(44));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(248, 248, 250));
    p.drawRoundedRect(field, dp(22), dp(22));
    p.setPen(QColor(140, 140, 150));
    p.setFont(font(dp(15)));
    p.drawText(field.adjusted(dp(18), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Message"));
    p.end();
    return image;
}

// A 1440x900 screenshot of a text editor: a title bar, a side bar of file names, lines of text.
inline QImage editorWindow(int seed, bool dark) {
    QRandomGenerator rng{quint32(seed)};
    const QColor back = dark ? QColor(32, 33, 36) : QColor(250, 250, 250);
    const QColor side = dark ? QColor(42, 44, 48) : QColor(236, 238, 241);
    const QColor ink = dark ? QColor(210, 210, 210) : QColor(40, 40, 40);
    QImage image(1440, 900, QImage::Format_RGB32);
    image.fill(back);
    QPainter p(&image);
    p.fillRect(0, 0, 1440, 44, dark ? QColor(24, 25, 27) : QColor(222, 224, 228));
    p.fillRect(0, 44, 260, 856, side);
    p.setPen(ink);
    p.setFont(font(18));
    p.drawText(20, 30, words(rng, 2, 4));
    p.setFont(font(15));
    for (int i = 0, n = 8 + int(rng.bounded(8)); i < n; ++i)
        p.drawText(24, 80 + i * 30, words(rng, 1, 2) + QStringLiteral(".txt"));
    p.setFont(font(17, true));
    for (int y = 90; y < 860; y += 26)
        if (rng.bounded(100) < 85) p.drawText(290 + 28 * int(rng.bounded(3)), y, words(rng, 3, 13));
    p.end();
    return image;
}

// A 2016x1512 photo of a printed page of text lying slightly turned on a wooden table.
inline QImage photographedPage(int seed) {
    QRandomGenerator rng{quint32(seed)};
    QImage page(1000, 1300, QImage::Format_RGB32);
    page.fill(QColor(244, 242, 236));
    {
        QPainter p(&page);
        p.setPen(QColor(28, 28, 28));
        p.setFont(font(40));
        p.drawText(90, 130, words(rng, 2, 4).toUpper());
        p.setFont(font(24));
        for (int y = 220; y < 1220; y += 36) {
            if (rng.bounded(100) < 12) continue;  // a paragraph break
            p.drawText(90, y, words(rng, 6, 11));
        }
    }
    QImage photo(2016, 1512, QImage::Format_RGB32);
    QPainter p(&photo);
    QLinearGradient table(0, 0, 2016, 1512);
    table.setColorAt(0, QColor(70, 55, 45));
    table.setColorAt(1, QColor(110, 90, 70));
    p.fillRect(photo.rect(), table);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(1008 + int(rng.bounded(61)) - 30, 756 + int(rng.bounded(61)) - 30);
    p.rotate(double(int(rng.bounded(51)) - 25) / 10.0);
    p.drawImage(-500, -650, page);
    p.end();
    return photo;
}

}  // namespace lowdetail
