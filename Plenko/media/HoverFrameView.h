// The frame layer of a hover preview: draws the frames of FrameLoop over the path, filling the
// item (cropped) or fitted inside it; draws nothing until a frame comes, so a still picture
// leaves the thumbnail beneath in view. The loop starts when the item is complete and again
// for a new path or pixel size, and ends with the item.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QQuickPaintedItem>
#include <QString>

#include "FrameLoop.h"

class HoverFrameView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(int px READ px WRITE setPx NOTIFY pxChanged)
    // A frame is on show.
    Q_PROPERTY(bool drawing READ drawing NOTIFY drawingChanged)

  public:
    explicit HoverFrameView(QQuickItem* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool fill() const { return m_fill; }
    void setFill(bool fill);
    int px() const { return m_px; }
    void setPx(int px);
    bool drawing() const { return !m_loop.frame().isNull(); }

    void paint(QPainter* painter) override;

    // Where a picture of `size` goes in `bounds`: fitted whole or filling it (cropped).
    static QRectF placement(QSizeF size, QRectF bounds, bool fill);

  signals:
    void pathChanged();
    void fillChanged();
    void pxChanged();
    void drawingChanged();

  protected:
    void componentComplete() override;

  private:
    void restart();

    FrameLoop m_loop;
    QString m_path;
    bool m_fill = false;
    int m_px = 128;
};
