// bench_make_pdfs: writes the PDF corpus of the document shrink benchmark with QPdfWriter (plain
// cross-reference tables, no object streams, as most office programs write): half text reports
// of 12 pages, half picture-heavy albums of 6 pages with two photo-like pictures each.
//
//   bench_make_pdfs FOLDER COUNT
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <cstdio>

namespace {

QImage photo(int seed) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(24));
            line[x] = qRgb((x / 7 + seed * 13 + n) & 0xff, (y / 5 + n) & 0xff, ((x + y) / 11 + n) & 0xff);
        }
    }
    return image;
}

void write(const QString& path, int seed, bool pictures) {
    QPdfWriter pdf(path);
    pdf.setResolution(300);
    QPainter p(&pdf);
    const int pages = pictures ? 6 : 12;
    for (int page = 0; page < pages; ++page) {
        if (page > 0) pdf.newPage();
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
        if (pictures) {
            // Two photos of 1600 px in 3.7 inches each: above 400 dpi, as pasted camera pictures are.
            p.drawImage(QRect(100, 100, 1100, 825), photo(seed * 100 + page * 2));
            p.drawImage(QRect(100, 1000, 1100, 825), photo(seed * 100 + page * 2 + 1));
            p.drawText(100, 1950, QStringLiteral("Album %1, page %2").arg(seed).arg(page + 1));
        } else {
            for (int line = 0; line < 60; ++line)
                p.drawText(100, 120 + line * 52,
                           QStringLiteral("Report %1, page %2, line %3: quarterly figures and their notes, "
                                          "revenue %4 and costs %5.")
                               .arg(seed)
                               .arg(page + 1)
                               .arg(line + 1)
                               .arg((seed * 7919 + line * 31) % 100000)
                               .arg((seed * 104729 + line * 17) % 100000));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: bench_make_pdfs FOLDER COUNT\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = QString::fromLatin1(argv[2]).toInt();
    for (int i = 0; i < count; ++i)
        write(folder + QStringLiteral("/doc%1.pdf").arg(i, 3, 10, QLatin1Char('0')), i, i % 2 == 1);
    return 0;
}
