/*
 * Lets assistive technology read a map's cells, which are drawn and are not objects of their own.
 * The factory makes a MapInterface for a canvas, and that makes a CellInterface for a cell when
 * the cell is first asked for, registers it with QAccessible and remembers its id by path. Neither
 * interface stores what a cell shows: names, places and states are read from the canvas's model at
 * each call, so an interface may outlive its cell.
 */
#include "TreemapAccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QHash>
#include <QPointer>
#include <QQuickWindow>

#include "Fmt.h"
#include "TreemapCanvas.h"

namespace {

// One drawn cell, found again by its path whenever it is asked.
class CellInterface final : public QAccessibleInterface {
  public:
    CellInterface(TreemapCanvas* canvas, QString path) : m_canvas(canvas), m_path(std::move(path)) {}

    // Turns false when the path leaves the map, and true again if a later layout draws it.
    bool isValid() const override { return cell() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_canvas ? m_canvas->window() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_canvas); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const TreemapCell* c = cell();
        if (!c || t != QAccessible::Name) return QString();
        return c->item.name + QStringLiteral(", ") + Fmt::bytes(c->item.size);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const TreemapCell* c = cell();
        if (!c) return QRect();
        // From item to scene to screen: a cell at x 10, in a canvas at scene x 200 of a window at
        // 300, is reported at 510.
        return m_canvas->mapRectToScene(c->rect).translated(m_canvas->window()->position()).toRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        const TreemapCell* c = cell();
        s.selected = c && c->selected;
        s.invalid = !c;
        return s;
    }

  private:
    // Searches by path because a new layout renumbers the cells. The pointer goes into the model's
    // own list, so callers use it at once and do not keep it.
    const TreemapCell* cell() const {
        if (!m_canvas || !m_canvas->model()) return nullptr;
        for (const TreemapCell& c : m_canvas->model()->cells())
            if (c.item.path == m_path) return &c;
        return nullptr;
    }

    QPointer<TreemapCanvas> m_canvas;
    QString m_path;
};

// A layer of the map; the labels layer's children are the drawn cells in map order.
class MapInterface final : public QAccessibleObject {
  public:
    explicit MapInterface(TreemapCanvas* canvas) : QAccessibleObject(canvas), m_canvas(canvas) {}

    QAccessibleInterface* parent() const override {
        return m_canvas && m_canvas->parentItem()
                   ? QAccessible::queryAccessibleInterface(m_canvas->parentItem())
                   : nullptr;
    }
    QWindow* window() const override { return m_canvas ? m_canvas->window() : nullptr; }
    int childCount() const override {
        return m_canvas && m_canvas->model() ? m_canvas->model()->cellCount() : 0;
    }
    QAccessibleInterface* child(int index) const override {
        // childCount() is 0 without a canvas or model, so this check also guards the dereferences
        // below.
        if (index < 0 || index >= childCount()) return nullptr;
        const QString& path = m_canvas->model()->cells()[size_t(index)].item.path;
        auto found = m_ids.constFind(path);
        // An id whose interface is gone gives null here; a new interface is then made and its id
        // replaces the old one.
        if (found != m_ids.constEnd())
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*found)) return known;
        QAccessibleInterface* made = new CellInterface(m_canvas, path);
        // Registering hands the interface to Qt, which owns it from then on.
        m_ids.insert(path, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // Comparing pointers works because child() returns the same interface for a path while it
    // stays registered. The search makes the interfaces of the cells it passes.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!m_canvas || !m_canvas->window() || !m_canvas->model()) return nullptr;
        // The reverse of the mapping in rect(): screen to scene to item.
        const QPointF local = m_canvas->mapFromScene(QPointF(x, y) - m_canvas->window()->position());
        const int cell = m_canvas->model()->cellAt(local.x(), local.y());
        return cell < 0 ? nullptr : child(cell);
    }
    QString text(QAccessible::Text) const override { return QString(); }
    QRect rect() const override {
        if (!m_canvas || !m_canvas->window()) return QRect();
        return m_canvas->mapRectToScene(m_canvas->boundingRect())
            .translated(m_canvas->window()->position())
            .toRect();
    }
    QAccessible::Role role() const override { return QAccessible::List; }
    QAccessible::State state() const override { return {}; }

  private:
    QPointer<TreemapCanvas> m_canvas;
    // Mutable because child() is const yet has to remember what it made. Keyed by path, so a cell
    // keeps its interface when its index changes.
    mutable QHash<QString, QAccessible::Id> m_ids;
};

}  // namespace

QAccessibleInterface* TreemapAccessible::factory(const QString& className, QObject* object) {
    if (className != QLatin1String("TreemapCanvas")) return nullptr;
    // Asked as soon as the layer's accessible properties are made, possibly before its part
    // is set: the interface reads the part when it is asked for children.
    auto* canvas = qobject_cast<TreemapCanvas*>(object);
    return canvas ? new MapInterface(canvas) : nullptr;
}
