// Paints treemap cells with a QPainter, for the map view's two layers and for any image: the
// fills with their one-pixel borders (the category colour at rest; the view lays the hovered
// cell's brighter fill over them), and over them the labels and the selection's borders and
// marks. Cells are snapped to whole pixels so that
// neighbours never share a pixel and one cell can be painted again alone. A label (the folder glyph, the name
// cut to the cell's width and the size, each with its shadow) is drawn once into a small image per text and
// kept, so a frame only copies it; a resize that leaves a name uncut finds it again. A painter is used by one
// thread at a time (give each thread its own).
//
// Most cells of a large map are too small for a label: those take two solid fills (the
// cell, then its one-pixel border as four edges) and no painter state changes at all; the
// fill colours of every category are mixed once per palette.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

#include "TreemapModel.h"

class QPainter;

class TreemapPainter {
  public:
    struct Palette {
        QColor window{0xef, 0xef, 0xef};  // the window background: the unselected border
        QColor accent{0x1d, 0x6f, 0xdc};  // the selection mark's circle
    };

    TreemapPainter();

    void setPalette(const Palette& palette);
    // The fonts of the two label sizes (semibold is applied here) and of the size line.
    void setFonts(const QFont& callout, const QFont& caption);

    // The cell's pixel rectangle: its edges rounded to whole pixels.
    static QRect pixelRect(const QRectF& rect);

    // The opaque fill of a cell of this category, at rest or hovered, over the window colour.
    QColor fillColor(Category::Id category, bool hovered) const { return m_fills[category][hovered ? 1 : 0]; }
    // The opaque fill of a cell, at rest, with its one-pixel border in the window colour.
    void paintFill(QPainter& painter, const TreemapCell& cell) const;
    // Label and, when selected, the selection's border and mark of a cell, inside its pixel
    // rectangle; the caller has cleared overlayBox(cell).
    void paintOverlay(QPainter& painter, const TreemapCell& cell);
    // What paintOverlay covers of a cell at `dpr` device pixels per point: the whole cell
    // when selected, else its label within the border, else nothing (an empty rectangle).
    QRect overlayBox(const TreemapCell& cell, qreal dpr);

    // Paints one layer of many cells into `image`, whose top-left pixel is the map's pixel
    // `origin`: their fills at rest with their borders, or (`overlay`) their labels and
    // selection marks over an image the caller has cleared or filled. Fills and borders are
    // written straight into the image's rows; labels and marks go through a QPainter. Images
    // of another format than 32-bit ARGB or RGB take the QPainter for every cell.
    void paintLayer(QImage& image, QPoint origin, const std::vector<const TreemapCell*>& cells, bool overlay);

    // Labels drawn so far (kept until the fonts change, or a few thousand are kept).
    qsizetype cachedLabels() const { return m_labels.size(); }

  private:
    struct LabelKey {
        QString name;      // as shown: cut to the width
        qint64 size = -1;  // -1: no size line
        bool large = false;
        bool folder = false;
        int scale = 100;  // device pixels per point, in hundredths
        bool operator==(const LabelKey&) const = default;
    };
    friend size_t qHash(const LabelKey& key, size_t seed) noexcept {
        return qHashMulti(seed, key.name, key.size, key.large, key.folder, key.scale);
    }
    // Whether a cell has room for a label.
    static bool isLabelled(const TreemapCell& cell);
    struct PlacedLabel {
        const QImage* image = nullptr;  // none for a cell without a label
        QRect rect;                     // where it goes, in points
    };
    // The label of a cell, drawn or found again, and its place.
    PlacedLabel placeLabel(const TreemapCell& cell, qreal dpr);
    // The name as it fits `width` points in the large or small font.
    QString fitted(const QString& name, qreal width, bool large);
    const QImage& label(const LabelKey& key);
    QImage drawLabel(const LabelKey& key) const;
    // A border of `width` pixels inside `px`, as four solid edges.
    static void paintBorder(QPainter& painter, const QRect& px, int width, const QColor& color);

    Palette m_palette;
    // By category: the fill at rest and hovered, over the window colour.
    QColor m_fills[Category::Other + 1][2];
    QRgb m_fillPixels[Category::Other + 1];  // the fills at rest as pixels
    QFont m_large;
    QFont m_small;
    QFont m_sizeFont;
    QFontMetricsF m_largeMetrics;
    QFontMetricsF m_smallMetrics;
    QFontMetricsF m_sizeMetrics;
    QHash<QString, qreal> m_advances[2];  // name widths in the small and the large font
    QHash<QString, QString> m_cut;        // cut names, by name, width and font
    QHash<LabelKey, QImage> m_labels;
};
