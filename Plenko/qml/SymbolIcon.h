// A monochrome symbol drawn in one colour, named as the rest of the application names them
// ("magnifyingglass", "stop.circle.fill", ...). The desktop's icon theme is asked first for
// its symbolic icon of that meaning; otherwise the module's own drawing of the symbol is used
// (qrc:/Plenko/icons/<name>.svg), and an unknown name draws a plain circle.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

  public:
    explicit SymbolIcon(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

    // The freedesktop icon name that stands for `symbol`, empty when there is none.
    static QString themeName(const QString& symbol);
    // Whether the module draws `symbol` itself.
    static bool hasDrawing(const QString& symbol);

  signals:
    void nameChanged();
    void colorChanged();

  private:
    QImage render(const QSize& size) const;
    // render() of a square `px` wide, kept for the next icon of the same name, size and colour.
    QImage cached(int px) const;

    QString m_name;
    QColor m_color = Qt::black;
};
