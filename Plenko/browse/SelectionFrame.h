// The selection ring of a tile: a rounded frame `borderWidth` wide inside the item's bounds, with
// corners of `radius`, in one colour, looking as a transparent rounded Rectangle with that
// border. It is four pieces: the top and bottom bands (the corners and the edge between them,
// the halves of one picture) and the two straight sides. Showing or hiding it so marks only
// the ring for the next frame: the software renderer redraws whatever lies under a changed
// piece, and a whole-tile Rectangle made it redraw every selected tile's preview, picture and
// captions. Few pieces, as the renderer merges the changed areas of every piece it redraws.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickItem>

class SelectionFrame : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth NOTIFY changed)

  public:
    explicit SelectionFrame(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal borderWidth() const { return m_border; }
    void setBorderWidth(qreal width);

  signals:
    void changed();

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

  private:
    QColor m_color = Qt::black;
    qreal m_radius = 0;
    qreal m_border = 1;
};
