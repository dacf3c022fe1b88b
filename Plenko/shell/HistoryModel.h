// The History page: the tab shown (kept in the setting "historyTab"; 0 is the Trash log,
// anything else the shrink log), the lifetime savings for the compact line in its header,
// and the two lists. Each visit makes a new one; it reads everything again whenever the
// index changes (AppState's revision).
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>

#include "AppState.h"
#include "EditHistoryModel.h"
#include "TrashHistoryModel.h"

class Core;
class Defaults;
class SavingsCardModel;

class HistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QObject* savings READ savings CONSTANT)
    Q_PROPERTY(TrashHistoryModel* trash READ trashHistory NOTIFY appStateChanged)
    Q_PROPERTY(EditHistoryModel* edits READ editHistory NOTIFY appStateChanged)

  public:
    // The application's: the core and settings store of the process.
    explicit HistoryModel(QObject* parent = nullptr);
    // Over `core` and `defaults` (tests), both outliving the model.
    HistoryModel(Core& core, Defaults& defaults, QObject* parent = nullptr);
    ~HistoryModel() override;

    AppState* appState() const { return m_state; }
    // Makes the lists for `state` and starts reading; the state must outlive the model.
    void setAppState(AppState* state);

    // The stored tab; the tab bar writes 0 or 1.
    int tab() const;
    void setTab(int tab);

    QObject* savings() const;
    SavingsCardModel* savingsCard() const { return m_savings.get(); }
    TrashHistoryModel* trashHistory() const { return m_trash.get(); }
    EditHistoryModel* editHistory() const { return m_edits.get(); }

    // Reads the savings and both lists again.
    Q_INVOKABLE void reload();

    // The shrink rows' actions: Quick Look over `paths` (`current` empty: the first), the
    // file manager showing `path`, the photo library's own viewer, and the copy's path put
    // on the clipboard with the toast "Path copied".
    Q_INVOKABLE void quickLook(const QStringList& paths, const QString& current);
    Q_INVOKABLE void reveal(const QString& path);
    Q_INVOKABLE void openPhotos();
    Q_INVOKABLE void copyPath(const QString& path);

  signals:
    void appStateChanged();
    void tabChanged();

  private:
    static QCoro::Task<void> loadSavings(QPointer<HistoryModel> self, Core* core, quint64 generation);

    Core& m_core;
    Defaults& m_defaults;
    QPointer<AppState> m_state;
    std::unique_ptr<SavingsCardModel> m_savings;
    std::unique_ptr<TrashHistoryModel> m_trash;
    std::unique_ptr<EditHistoryModel> m_edits;
    quint64 m_generation = 0;
};
