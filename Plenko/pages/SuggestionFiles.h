// The file lists a clean-up row opens into (PileFiles.qml, SimilarFiles.qml, TidyFiles.qml):
// the files of a suggestion pile, of a meaning cluster, or the entries of a housekeeping
// group, handed to the file browser. A list only shows and selects: every item it shows is
// recorded in its host's `known` map, and the browser edits the host's selection. A list lives
// as long as its open row.
//
// Piles and clusters load their first 2000 candidates in a task keyed by the group and the
// revision (a pile also by the tick of the Ilvo runner it is handed); a failed load changes
// nothing. A pile counts what Ilvo would delete and keep and can show only those. Housekeeping
// items follow the maintenance model they are handed; which of them are folders is checked
// once per change of the group's entries.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "BrowserItem.h"
#include "CleanupSelection.h"
#include "KeyedQuery.h"
#include "Maintenance.h"

class AppState;
class Core;
class IlvoRunner;

class SuggestionFilesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("PileFilesModel, SimilarFilesModel or TidyFilesModel")
    Q_MOC_INCLUDE("AppState.h")
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY inputsChanged)
    Q_PROPERTY(CleanupSelection* host READ host WRITE setHost NOTIFY inputsChanged)
    // What the browser shows: a QList<BrowserItem>.
    Q_PROPERTY(QVariant items READ itemsVariant NOTIFY itemsChanged)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY itemsChanged)
    // The browser's height: min(max(n, 3) × 44 + 80, 440) for the n items it shows.
    Q_PROPERTY(int listHeight READ listHeight NOTIFY itemsChanged)
    Q_PROPERTY(bool actionable READ actionable NOTIFY inputsChanged)

  public:
    using QObject::QObject;

    AppState* appState() const;
    void setAppState(AppState* state);
    CleanupSelection* host() const { return m_host; }
    void setHost(CleanupSelection* host);

    // The items the browser shows, in the list's order.
    virtual QList<BrowserItem> shown() const { return m_items; }
    const QList<BrowserItem>& items() const { return m_items; }
    QVariant itemsVariant() const { return QVariant::fromValue(shown()); }
    int shownCount() const { return int(shown().size()); }
    int listHeight() const { return heightFor(shownCount()); }
    virtual bool actionable() const { return true; }

    static int heightFor(int n);

  signals:
    void inputsChanged();
    void itemsChanged();

  protected:
    // The inputs may be complete now: start or refresh what the list shows.
    virtual void follow() {}
    // Replaces the items and records them in the host's `known`.
    void setItems(QList<BrowserItem> items);
    // The candidates of a "candidates" request as browser items; throws on failure.
    static QCoro::Task<QList<BrowserItem>> fetch(Core* core, nlohmann::json request);

    QPointer<AppState> m_state;
    QPointer<CleanupSelection> m_host;
    QList<BrowserItem> m_items;
    QList<QMetaObject::Connection> m_connections;
};

class PileFilesModel : public SuggestionFilesModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString verdict READ verdict WRITE setVerdict NOTIFY inputsChanged)
    Q_PROPERTY(QString pile READ pile WRITE setPile NOTIFY inputsChanged)
    // The runner whose verdicts the files carry; a new tick of it loads them again.
    Q_PROPERTY(IlvoRunner* ilvo READ ilvo WRITE setIlvo NOTIFY inputsChanged)
    Q_MOC_INCLUDE("IlvoRunner.h")
    // "all", "delete" or "keep".
    Q_PROPERTY(QString focus READ focus WRITE setFocus NOTIFY itemsChanged)
    Q_PROPERTY(int deleteCount READ deleteCount NOTIFY itemsChanged)
    Q_PROPERTY(int keepCount READ keepCount NOTIFY itemsChanged)
    Q_PROPERTY(bool headerShown READ headerShown NOTIFY itemsChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY itemsChanged)
    Q_PROPERTY(bool headerDeletes READ headerDeletes NOTIFY itemsChanged)  // orange, with the pin
    // The picker's {key, title}: "All", then "Would delete" and "Would keep" while they count.
    Q_PROPERTY(QVariantList focusOptions READ focusOptions NOTIFY itemsChanged)

  public:
    explicit PileFilesModel(QObject* parent = nullptr);
    ~PileFilesModel() override;

    QString verdict() const { return m_verdict; }
    void setVerdict(const QString& verdict);
    QString pile() const { return m_pile; }
    void setPile(const QString& pile);
    IlvoRunner* ilvo() const;
    void setIlvo(IlvoRunner* ilvo);
    QString focus() const { return m_focus; }
    void setFocus(const QString& focus);

    QList<BrowserItem> shown() const override;
    int deleteCount() const { return countOf(QStringLiteral("remove")); }
    int keepCount() const { return countOf(QStringLiteral("keep")); }
    bool headerShown() const { return deleteCount() > 0 || keepCount() > 0; }
    bool headerDeletes() const { return deleteCount() > 0; }
    QString headerText() const;
    QVariantList focusOptions() const;

  protected:
    void follow() override;

  private:
    int countOf(const QString& call) const;
    void apply(QList<BrowserItem> items);

    QString m_verdict, m_pile;
    QString m_focus = QStringLiteral("all");
    QPointer<IlvoRunner> m_ilvo;
    QMetaObject::Connection m_ilvoLink;
    std::unique_ptr<KeyedQuery<QList<BrowserItem>>> m_load;
};

class SimilarFilesModel : public SuggestionFilesModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString clusterId READ clusterId WRITE setClusterId NOTIFY inputsChanged)

  public:
    explicit SimilarFilesModel(QObject* parent = nullptr);
    ~SimilarFilesModel() override;

    QString clusterId() const { return m_cluster; }
    void setClusterId(const QString& id);

  protected:
    void follow() override;

  private:
    QString m_cluster;
    std::unique_ptr<KeyedQuery<QList<BrowserItem>>> m_load;
};

class TidyFilesModel : public SuggestionFilesModel {
    Q_OBJECT
    QML_ELEMENT
    // The housekeeping group's raw value ("caches", ..., "trash").
    Q_PROPERTY(QString group READ group WRITE setGroup NOTIFY inputsChanged)
    // The housekeeping model whose entries are listed.
    Q_PROPERTY(Maintenance* maintenance READ maintenance WRITE setMaintenance NOTIFY inputsChanged)

  public:
    using SuggestionFilesModel::SuggestionFilesModel;

    QString group() const { return m_group; }
    void setGroup(const QString& group);
    Maintenance* maintenance() const { return m_maintenance; }
    void setMaintenance(Maintenance* maintenance);
    // The Trash's items cannot be picked: they can only be emptied.
    bool actionable() const override { return m_group != QLatin1String("trash"); }

    // The entries as browser items; `isDir` says whether a path is a folder.
    static QList<BrowserItem> itemsOf(const QList<Maintenance::Entry>& entries,
                                      const std::function<bool(const QString&)>& isDir);

  protected:
    void follow() override;

  private:
    void refresh();

    QString m_group;
    QPointer<Maintenance> m_maintenance;
    QMetaObject::Connection m_maintenanceLink;
    std::optional<QList<Maintenance::Entry>> m_entries;  // what the items were made from
};
