// The revision of what the index holds. Whatever changes the index (a scan, a trash, an undo, a
// rule, an analysis pass) raises it; every model that shows the index's data reloads when it
// changes. AppState owns the one of a window and shows it as its `revision` property; a model
// that only follows or raises the revision is handed this, not the whole state.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

class IndexRevision : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The revision belongs to AppState")
    Q_PROPERTY(qint64 value READ value WRITE set NOTIFY changed)

  public:
    explicit IndexRevision(QObject* parent = nullptr) : QObject(parent) {}

    qint64 value() const { return m_value; }
    // Sets the revision; `changed` only when the value moves, `assigned` every time.
    void set(qint64 value) {
        if (m_value != value) {
            m_value = value;
            emit changed();
        }
        emit assigned();
    }
    // One higher: what a change to the index calls.
    void raise() { set(m_value + 1); }

  signals:
    void changed();
    void assigned();

  private:
    qint64 m_value = 0;
};
