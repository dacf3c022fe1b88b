// One painted layer of the map view: the cells' fills, or their labels, borders and selection
// marks. The layer keeps its own image of the whole map and hands it to the scene graph as a
// texture that shares the image's pixels (no copy). When the model lays out again (or the
// layer is resized) it paints every cell once, at the next frame, however many changes came
// before it, in bands on worker threads; when only some cells changed it paints just those.
// Painting happens while the
// scene graph syncs, after the layer's previous texture let go of the image, so the image is
// never copied on write. What it paints comes from one TreemapPainter.
//
// The fills layer paints every cell at rest with its border and lays the hovered cell's
// brighter fill over the map as a node of its own: a hover moves that rectangle and paints
// nothing of the map, so a frame only redraws the two cells' area. The overlay shows only
// the boxes of its labels and selection marks, one node each, so the scene neither clears
// nor blends the rest of it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <vector>

#include "TreemapModel.h"
#include "TreemapPainter.h"

class TreemapCanvas : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TreemapModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(Part part READ part WRITE setPart NOTIFY partChanged)
    Q_PROPERTY(QColor windowColor READ windowColor WRITE setWindowColor NOTIFY paletteChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY paletteChanged)
    Q_PROPERTY(QFont calloutFont READ calloutFont WRITE setCalloutFont NOTIFY fontsChanged)
    Q_PROPERTY(QFont captionFont READ captionFont WRITE setCaptionFont NOTIFY fontsChanged)

  public:
    enum class Part { Fills, Overlay };
    Q_ENUM(Part)

    explicit TreemapCanvas(QQuickItem* parent = nullptr);

    TreemapModel* model() const { return m_model; }
    void setModel(TreemapModel* model);
    Part part() const { return m_part; }
    void setPart(Part part);
    QColor windowColor() const { return m_palette.window; }
    void setWindowColor(const QColor& color);
    QColor accentColor() const { return m_palette.accent; }
    void setAccentColor(const QColor& color);
    QFont calloutFont() const { return m_callout; }
    void setCalloutFont(const QFont& font);
    QFont captionFont() const { return m_caption; }
    void setCaptionFont(const QFont& font);

    // How many cells this layer has painted since it was made: what a change cost.
    qint64 paintedCells() const { return m_paintedCells; }
    // The painter the layer paints with (its palette and fonts are the layer's).
    const TreemapPainter& painter() const { return m_painter; }

  signals:
    void modelChanged();
    void partChanged();
    void paletteChanged();
    void fontsChanged();

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

  private:
    // Hands the palette and fonts to every painter of the layer.
    void applyPalette();
    void applyFonts();
    // Schedules a repaint of every cell for the next frame.
    void paintAll();
    // Schedules a repaint of these cells (indices into the model's cells).
    void paintCells(const QList<int>& cells);
    // Paints what is scheduled into the image; the image is no texture's at that moment.
    void paintPending(qreal dpr);
    void paintWhole(qreal dpr);
    // Paints every cell into the image at one pixel per point, in bands of rows on worker
    // threads, each band with a painter of its own.
    void paintBands(QImage& layer);
    // Paints the cell of this index (the overlay clears its box first and keeps it).
    void paintCell(QPainter& painter, size_t index, qreal dpr);
    // The image of `size` device pixels: the pixels kept from before when it fits (a resize
    // paints into the same memory), made anew when it grows or is far too large.
    void fitImage(QSize size, qreal dpr);

    QPointer<TreemapModel> m_model;
    Part m_part = Part::Fills;
    TreemapPainter::Palette m_palette;
    QFont m_callout;
    QFont m_caption;
    TreemapPainter m_painter;
    // The bands' painters, with the same palette and fonts (each keeps its own labels).
    std::vector<TreemapPainter> m_bandPainters;
    // The whole layer in device pixels, at its top-left corner; the rest of it is spare room.
    // Painted only while the scene graph syncs (the GUI thread is blocked then).
    QImage m_image;
    QSize m_used;
    // What the next frame paints: every cell, or the listed ones.
    bool m_wholePending = true;
    std::vector<int> m_pendingCells;
    // The overlay's box of each cell (TreemapPainter::overlayBox), in points: the parts of
    // the image shown.
    std::vector<QRect> m_boxes;
    qint64 m_paintedCells = 0;
};
