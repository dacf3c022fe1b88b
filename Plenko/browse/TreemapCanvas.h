// One painted layer of the map view: the cells' fills, or their labels, borders and selection
// marks. The layer keeps its own image of the whole map; when the model lays out again (or the
// layer is resized) it paints every cell once, at the next frame, however many changes came
// before it; when only some cells changed it paints just those and hands the scene graph the
// changed area. What it paints comes from one TreemapPainter.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>

#include "TreemapModel.h"
#include "TreemapPainter.h"

class TreemapCanvas : public QQuickPaintedItem {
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

    void paint(QPainter* painter) override;
    // Paints into the layer's image what the next frame would paint first (a scheduled
    // repaint of every cell); paint() calls it.
    void paintPending();

    // How many cells this layer has painted since it was made: what a change cost.
    qint64 paintedCells() const { return m_paintedCells; }

  signals:
    void modelChanged();
    void partChanged();
    void paletteChanged();
    void fontsChanged();

  private:
    // Schedules a repaint of every cell for the next frame.
    void paintAll();
    // The fills layer is opaque over the window colour; the overlay is transparent.
    void applyBackground();
    void paintWhole();
    void paintCells(const QList<int>& cells);
    void paintCell(QPainter& painter, const TreemapCell& cell);

    QPointer<TreemapModel> m_model;
    Part m_part = Part::Fills;
    TreemapPainter::Palette m_palette;
    QFont m_callout;
    QFont m_caption;
    TreemapPainter m_painter;
    QImage m_image;  // the whole layer, in device pixels
    // A repaint of every cell is scheduled for the next frame: partial changes before it are
    // part of it (paint() runs with the GUI thread blocked, so a plain flag is enough).
    bool m_wholePending = false;
    qint64 m_paintedCells = 0;
};
