// The Memories page's model: the four tabs (On This Day, Years, Favorites, Search) over one
// core operation, "memories", whose reply holds every tab's list; the year list; the items the
// shared file browser shows with their badges and details; the Favorites empty state with the
// Ilvo actions; and the photo search with its example queries and the offer to download or
// switch on the vision tower. The tab is the user default "memoriesTab"; the rest lives as
// long as the page. Loads follow the key revision|year|tab, and in Favorites the Ilvo runner's
// memory count; a failed load keeps what is shown. The Ilvo runner, the photo analyser (the
// search) and the meaning-index runner (the offer) are handed to it; without one, what it does
// is not offered. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "BrowserItem.h"
#include "GemmaConfig.h"
#include "MemoriesPage.h"

class AppState;
class Core;
class EmbedRunner;
class IlvoRunner;
class VisualAnalyzer;

class MemoriesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppState.h")
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // The runner behind Favorites and its empty state's actions.
    Q_PROPERTY(IlvoRunner* ilvo READ ilvo WRITE setIlvo NOTIFY ilvoChanged)
    // The photo analyser that searches photos.
    Q_PROPERTY(VisualAnalyzer* analyzer READ analyzer WRITE setAnalyzer NOTIFY analyzerChanged)
    // The meaning-index runner whose Photos part the search offers.
    Q_PROPERTY(EmbedRunner* embed READ embed WRITE setEmbed NOTIFY embedChanged)
    Q_MOC_INCLUDE("EmbedRunner.h")
    Q_MOC_INCLUDE("IlvoRunner.h")
    Q_MOC_INCLUDE("VisualAnalyzer.h")
    Q_PROPERTY(QString tab READ tabName WRITE setTabName NOTIFY changed)
    Q_PROPERTY(QStringList tabTitles READ tabTitles CONSTANT)
    Q_PROPERTY(QStringList tabKeys READ tabKeys CONSTANT)
    // "loading", "emptyIndex", "years", "ilvoEmpty", "search" or "browser"
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QVariant items READ itemsVariant NOTIFY changed)
    Q_PROPERTY(QStringList selection READ selection WRITE setSelection NOTIFY changed)
    Q_PROPERTY(QString browserEmptyText READ browserEmptyText NOTIFY changed)
    Q_PROPERTY(bool sortable READ sortable NOTIFY changed)
    // Maps of "year" (int), "yearText", "bytesText", "fraction" (0 to 1) and "countsText".
    Q_PROPERTY(QVariantList years READ years NOTIFY changed)
    Q_PROPERTY(int year READ yearValue WRITE chooseYear NOTIFY changed)  // 0: none chosen
    // The Favorites empty state's action: "busy", "ask" or "setUp".
    Q_PROPERTY(QString ilvoAction READ ilvoAction NOTIFY changed)
    Q_PROPERTY(QString ilvoBusyText READ ilvoBusyText NOTIFY changed)
    // The Search tab.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(QString searchError READ searchErrorText NOTIFY changed)
    // "error", "results", "prompt" or "offer"
    Q_PROPERTY(QString searchBody READ searchBody NOTIFY changed)
    Q_PROPERTY(QStringList examples READ examples CONSTANT)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(QString offerDescription READ offerDescription NOTIFY changed)
    Q_PROPERTY(QString offerButton READ offerButton NOTIFY changed)

  public:
    enum class Tab { onThisDay, timeline, ilvo, search };

    explicit MemoriesModel(QObject* parent = nullptr);
    ~MemoriesModel() override;

    AppState* appState() const;
    void setAppState(AppState* state);
    IlvoRunner* ilvo() const;
    void setIlvo(IlvoRunner* ilvo);
    VisualAnalyzer* analyzer() const;
    void setAnalyzer(VisualAnalyzer* visual);
    EmbedRunner* embed() const;
    void setEmbed(EmbedRunner* embed);

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    QString tabName() const { return rawValue(m_tab); }
    void setTabName(const QString& name) { setTab(tabFrom(name)); }
    static QString rawValue(Tab tab);
    // The tab of a stored raw value; On This Day for anything else.
    static Tab tabFrom(const QString& raw);
    QStringList tabTitles() const;
    QStringList tabKeys() const;

    QString content() const;
    QString subtitle() const;
    const QList<BrowserItem>& items() const { return m_items; }
    QVariant itemsVariant() const;
    QStringList selection() const { return m_selection; }
    void setSelection(const QStringList& paths);
    QString browserEmptyText() const;
    bool sortable() const { return m_tab != Tab::search; }
    QVariantList years() const;
    const std::optional<MemoriesPage>& page() const { return m_page; }
    int yearValue() const { return m_year.value_or(0); }
    void chooseYear(int year);
    QString ilvoAction() const;
    QString ilvoBusyText() const;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool searching() const { return m_searching > 0; }
    QString searchErrorText() const { return m_searchError.value_or(QString()); }
    QString searchBody() const;
    QStringList examples() const;
    bool downloading() const;
    QString offerDescription() const;
    QString offerButton() const;

    Q_INVOKABLE void runSearch();
    Q_INVOKABLE void useExample(const QString& text);
    Q_INVOKABLE void installPhotos();
    Q_INVOKABLE void askIlvo();
    Q_INVOKABLE void setUpIlvo();

    // --- the rules, for tests
    // The earlier of the file's creation and modification dates; none without either.
    static std::optional<double> earliest(const FileItem& file);
    // "A year ago" up to 1.5 years, then "N years ago"; a file without a date counts as now.
    static QString ageText(std::optional<double> earliest, double now);
    // The browser item of a file in `tab` (Search as Years); `home` is the home folder.
    static BrowserItem itemFor(Tab tab, const FileItem& file, double now, const QString& home);
    // The Years subtitle: "1,204 photos & videos across 7 years".
    static QString yearsSubtitle(const QList<MemoryYear>& years);
    // "3 photos", "1 photo · 2 videos", "" for none.
    static QString countsText(const MemoryYear& year);
    // The download of the vision tower, with the text tower when it is not installed.
    static qint64 downloadBytes(const QHash<QString, qint64>& bytes, GemmaTowers installed);

  signals:
    void appStateChanged();
    void ilvoChanged();
    void analyzerChanged();
    void embedChanged();
    void changed();

  private:
    // Follows the state's revision, the runner's memories and the analyser as they are now.
    void follow();
    static QCoro::Task<void> load(QPointer<MemoriesModel> self, Core* core, nlohmann::json request);
    static QCoro::Task<void> search(QPointer<MemoriesModel> self, QString text);
    void reload();
    void requestLoad();
    void apply(MemoriesPage page);
    QString reloadKey() const;

    QPointer<AppState> m_state;
    QPointer<IlvoRunner> m_ilvo;
    QPointer<VisualAnalyzer> m_visual;
    QPointer<EmbedRunner> m_embed;
    Tab m_tab = Tab::onThisDay;
    std::optional<MemoriesPage> m_page;
    std::optional<int> m_year;
    QStringList m_selection;
    QList<BrowserItem> m_items;
    QString m_searchText;
    int m_searching = 0;  // searches under way
    std::optional<QString> m_searchError;
    std::optional<QString> m_key;
    int m_memoriesFound = 0;
    QList<QMetaObject::Connection> m_connections;
};
