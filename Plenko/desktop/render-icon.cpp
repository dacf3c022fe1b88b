// plenko-render-icon SVG OUT_DIR SIZE...: draws the SVG at each size into OUT_DIR/SIZE.png
// (square, transparent background). The build makes the hicolor theme's PNGs with it.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    // Set before the application object is built, because Qt picks its platform plugin in that
    // constructor; offscreen lets the tool run on a build machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: plenko-render-icon SVG OUT_DIR SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "plenko-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        // Text that is not a number converts to 0, so the range check below refuses it together
        // with sizes such as 0 or 5000. Sizes are handled in turn, so files for earlier sizes are
        // already written when a later one is refused.
        const int size = QByteArray(argv[i]).toInt();
        if (size < 1 || size > 4096) {
            std::fprintf(stderr, "plenko-render-icon: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        // Ends painting before the save, so the image is complete and no longer in use by the
        // painter.
        painter.end();
        const QString out = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1.png").arg(size);
        if (!image.save(out)) {
            std::fprintf(stderr, "plenko-render-icon: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
