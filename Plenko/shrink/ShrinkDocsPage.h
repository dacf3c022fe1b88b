// The Shrink Documents page's own control "Add Biggest": the largest indexed documents,
// archives or logs queued straight from the index on the documents engine, and the toast when
// none of them could be queued. The job table is ShrinkQueueModel's, the settings form
// DocSettingsForm's.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class AppState;
class ShrinkEngine;

class ShrinkDocsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The documents engine Add Biggest queues on; none: Add Biggest does nothing.
    Q_PROPERTY(ShrinkEngine* engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_MOC_INCLUDE("ShrinkEngine.h")
    Q_PROPERTY(QVariantList addBiggestItems READ addBiggestItems CONSTANT)

  public:
    explicit ShrinkDocsPage(QObject* parent = nullptr);

    AppState* appState() const;
    void setAppState(AppState* state);
    ShrinkEngine* engine() const { return m_engine; }
    void setEngine(ShrinkEngine* engine);

    QVariantList addBiggestItems() const;
    // Starts the add of the menu's item `index`; each choice runs on its own, also when
    // another is still running or the page goes.
    Q_INVOKABLE void addBiggest(int index);
    // Asks the index for the largest `kind` files of at least `minMB` megabytes and hands them
    // to `docs`, the documents engine; when that queues nothing new, a toast says so. A failed
    // query shows nothing, and nothing happens without a state or an engine. Never throws.
    static QCoro::Task<void> addFromIndex(QPointer<AppState> state, QPointer<ShrinkEngine> docs, QString kind,
                                          int minMB);

  signals:
    void appStateChanged();
    void engineChanged();

  private:
    QPointer<AppState> m_state;
    QPointer<ShrinkEngine> m_engine;
};
