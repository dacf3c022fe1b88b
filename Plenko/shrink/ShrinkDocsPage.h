// The Shrink Documents page's own control "Add Biggest": the largest indexed documents,
// archives or logs queued straight from the index on the documents engine, and the toast when
// none of them could be queued (in the notices it is handed). The job table is ShrinkQueueModel's, the
// settings form DocSettingsForm's.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class Notices;
class ShrinkEngine;

class ShrinkDocsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Where the toast goes; none: Add Biggest does nothing.
    Q_PROPERTY(Notices* notices READ notices WRITE setNotices NOTIFY noticesChanged)
    Q_MOC_INCLUDE("Notices.h")
    // The documents engine Add Biggest queues on; none: Add Biggest does nothing.
    Q_PROPERTY(ShrinkEngine* engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_MOC_INCLUDE("ShrinkEngine.h")
    Q_PROPERTY(QVariantList addBiggestItems READ addBiggestItems CONSTANT)

  public:
    explicit ShrinkDocsPage(QObject* parent = nullptr);

    Notices* notices() const;
    void setNotices(Notices* notices);
    ShrinkEngine* engine() const { return m_engine; }
    void setEngine(ShrinkEngine* engine);

    QVariantList addBiggestItems() const;
    // Starts the add of the menu's item `index`; each choice runs on its own, also when
    // another is still running or the page goes.
    Q_INVOKABLE void addBiggest(int index);
    // Asks the index for the largest `kind` files of at least `minMB` megabytes and hands them
    // to `docs`, the documents engine, through its core; when that queues nothing new, a toast
    // in `notices` says so. A failed query shows nothing, and nothing happens without notices or
    // an engine. Never throws.
    static QCoro::Task<void> addFromIndex(QPointer<Notices> notices, QPointer<ShrinkEngine> docs,
                                          QString kind, int minMB);

  signals:
    void noticesChanged();
    void engineChanged();

  private:
    QPointer<Notices> m_notices;
    QPointer<ShrinkEngine> m_engine;
};
