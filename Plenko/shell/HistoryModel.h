// The History page: the tab shown (kept in the setting "historyTab"; 0 is the Trash log,
// anything else the shrink log), the lifetime savings for the compact line in its header,
// and the two lists. Each visit makes a new one; it reads everything again whenever the
// index changes (the index revision).
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>

#include "Activity.h"
#include "EditHistoryModel.h"
#include "IndexRevision.h"
#include "Notices.h"
#include "QuickLookState.h"
#include "TrashActions.h"
#include "TrashHistoryModel.h"

class Core;
class Defaults;
class SavingsCardModel;

class HistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // What the page is handed: the Trash and its undo (the lists are made once it is set),
    // the jobs a shrink undo shows, the alert and toast, the revision it follows and raises,
    // and Quick Look.
    Q_PROPERTY(TrashActions* trashActions READ trashActions WRITE setTrashActions NOTIFY listsChanged)
    Q_PROPERTY(Activity* activity READ activity WRITE setActivity NOTIFY partsChanged)
    Q_PROPERTY(Notices* notices READ notices WRITE setNotices NOTIFY partsChanged)
    Q_PROPERTY(IndexRevision* revision READ revision WRITE setRevision NOTIFY partsChanged)
    Q_PROPERTY(QuickLookState* quickLookState READ quickLookState WRITE setQuickLookState NOTIFY partsChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QObject* savings READ savings CONSTANT)
    Q_PROPERTY(TrashHistoryModel* trash READ trashHistory NOTIFY listsChanged)
    Q_PROPERTY(EditHistoryModel* edits READ editHistory NOTIFY listsChanged)

  public:
    // The application's: the core and settings store of the process.
    explicit HistoryModel(QObject* parent = nullptr);
    // Over `core` and `defaults` (tests), both outliving the model.
    HistoryModel(Core& core, Defaults& defaults, QObject* parent = nullptr);
    ~HistoryModel() override;

    TrashActions* trashActions() const { return m_trashActions; }
    // Makes the lists over `actions` and starts reading; it must outlive the model.
    void setTrashActions(TrashActions* actions);
    Activity* activity() const { return m_activity; }
    void setActivity(Activity* activity);
    Notices* notices() const { return m_notices; }
    void setNotices(Notices* notices);
    IndexRevision* revision() const { return m_revision; }
    // Reads everything again whenever `revision` changes.
    void setRevision(IndexRevision* revision);
    QuickLookState* quickLookState() const { return m_quickLook; }
    void setQuickLookState(QuickLookState* quickLook);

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
    void listsChanged();
    void partsChanged();
    void tabChanged();

  private:
    static QCoro::Task<void> loadSavings(QPointer<HistoryModel> self, Core* core, quint64 generation);
    static QCoro::Task<void> undoEdits(QPointer<HistoryModel> self, Core* core, QList<EditItem> items);

    Core& m_core;
    Defaults& m_defaults;
    QPointer<TrashActions> m_trashActions;
    QPointer<Activity> m_activity;
    QPointer<Notices> m_notices;
    QPointer<IndexRevision> m_revision;
    QPointer<QuickLookState> m_quickLook;
    std::unique_ptr<SavingsCardModel> m_savings;
    std::unique_ptr<TrashHistoryModel> m_trash;
    std::unique_ptr<EditHistoryModel> m_edits;
    quint64 m_generation = 0;
};
