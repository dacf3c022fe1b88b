// What the Browse page's view shows, worked out from its BrowsePage on every change: the folder
// trail and the enclosing folder, the All Files caption, the kind menu, the filters, the search
// prompt, which content fills the page, the items of the map (at most 300 files), the empty
// texts, Show More, the meaning-search tip and the selection bar. Its actions change only the
// page's state (the page turns them into loads), except the tip's, which download the text
// part of the meaning model or start indexing through the meaning-index runner it is given,
// whose status and statistics the captions and the tip follow and which the page it makes
// searches by meaning through.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <memory>

#include "BrowsePage.h"
#include "BrowseTexts.h"
#include "ScanRun.h"
#include "SelectionBarModel.h"

class AppState;
class Core;
class EmbedRunner;

class BrowseViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The window state the page (its focus), the selection bar and the tip's index run act on;
    // the view model only hands it to them.
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY pageChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The scan the empty index offers to start and whose running the captions say.
    Q_PROPERTY(ScanRun* scanRun READ scanRun WRITE setScanRun NOTIFY changed)
    Q_MOC_INCLUDE("ScanRun.h")
    // The meaning-index runner; none: no tip action, and the page searches by name only.
    Q_PROPERTY(EmbedRunner* embed READ embed WRITE setEmbed NOTIFY embedChanged)
    Q_MOC_INCLUDE("EmbedRunner.h")
    Q_PROPERTY(BrowsePage* page READ page NOTIFY pageChanged)
    Q_PROPERTY(QVariantList crumbs READ crumbs NOTIFY changed)
    Q_PROPERTY(QString folderSummary READ folderSummary NOTIFY changed)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString kindLabel READ kindLabel NOTIFY changed)
    Q_PROPERTY(QVariantList kindMenu READ kindMenu CONSTANT)
    Q_PROPERTY(bool filtersOn READ filtersOn NOTIFY changed)
    Q_PROPERTY(QString searchPrompt READ searchPrompt NOTIFY changed)
    Q_PROPERTY(bool scopesShown READ scopesShown NOTIFY changed)
    Q_PROPERTY(QString loadLabel READ loadLabel NOTIFY changed)
    // "emptyIndex", "contentsStart", "loading", "browser", "map" or "mapEmpty".
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QVariant items READ items NOTIFY changed)
    Q_PROPERTY(QVariant mapItems READ mapItems NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool showMore READ showMore NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool showTip READ showTip NOTIFY changed)
    Q_PROPERTY(QString tipHeadline READ tipHeadline NOTIFY changed)
    Q_PROPERTY(QString tipText READ tipText NOTIFY changed)
    Q_PROPERTY(QString tipButton READ tipButton NOTIFY changed)
    Q_PROPERTY(QString tipError READ tipError NOTIFY changed)
    // A download runs: the progress bar and its text stand in place of the button.
    Q_PROPERTY(bool tipDownloading READ tipDownloading NOTIFY changed)
    Q_PROPERTY(double tipFraction READ tipFraction NOTIFY changed)
    Q_PROPERTY(QString tipProgressText READ tipProgressText NOTIFY changed)
    Q_PROPERTY(bool tipButtonEnabled READ tipButtonEnabled NOTIFY changed)
    Q_PROPERTY(SelectionBarModel* barModel READ barModel CONSTANT)

    // The folder shown lies on a disk that is not connected: "SAMPLES isn't connected: …";
    // empty otherwise. Looked at anew as the folder or the roots change.
    Q_PROPERTY(QString awayText READ awayText NOTIFY awayChanged)

  public:
    explicit BrowseViewModel(QObject* parent = nullptr);
    ~BrowseViewModel() override;

    void classBegin() override {}
    // Makes the page over the state (unless one was given) and shows it.
    void componentComplete() override;

    AppState* appState() const;
    void setAppState(AppState* state);
    ScanRun* scanRun() const { return m_scan; }
    void setScanRun(ScanRun* scan);
    EmbedRunner* embed() const;
    // Follows `runner`; a page made before is left searching as it was made.
    void setEmbed(EmbedRunner* runner);
    // Uses `page` (owned by the caller, shown by it) in place of one over the state.
    void setPage(BrowsePage* page);
    BrowsePage* page() const { return m_page; }

    // Where the runner's meaning index stands, as the captions and the tip read it.
    static BrowseTexts::EmbedState embedStateOf(const EmbedRunner& runner);
    const BrowseTexts::EmbedState& embedState() const { return m_embed; }

    QVariantList crumbs() const;
    QString folderSummary() const;
    bool canGoUp() const;
    QString caption() const;
    QString kindLabel() const;
    QVariantList kindMenu() const;
    bool filtersOn() const;
    QString searchPrompt() const;
    bool scopesShown() const;
    QString loadLabel() const;
    QString content() const;
    QVariant items() const;
    QVariant mapItems() const;
    QString emptyText() const;
    bool showMore() const;
    bool scanning() const;
    bool showTip() const;
    QString tipHeadline() const;
    QString tipText() const;
    QString tipButton() const;
    QString tipError() const;
    bool tipDownloading() const;
    double tipFraction() const { return m_embed.fraction; }
    QString tipProgressText() const;
    bool tipButtonEnabled() const;
    SelectionBarModel* barModel() const { return m_bar; }
    QString awayText() const { return m_awayText; }
    // The view is being torn down: its page stops following the state.
    Q_INVOKABLE void hide() {
        if (m_page) m_page->hide();
    }

    Q_INVOKABLE void go(const QString& path);
    Q_INVOKABLE void goUp();
    // A folder opened in the file browser: the Folders scope, then the folder.
    Q_INVOKABLE void openFromBrowser(const QString& path);
    Q_INVOKABLE void chooseKinds(const QStringList& kinds);
    Q_INVOKABLE void clearFilters();
    Q_INVOKABLE void moreRows();
    Q_INVOKABLE void dismissTip();
    Q_INVOKABLE void tipAction();
    Q_INVOKABLE void scanNow();

  signals:
    void pageChanged();
    void embedChanged();
    void changed();
    void awayChanged();

  private:
    void attach();
    // Looks whether the folder shown lies on a disk that is away.
    void lookAway();
    static QCoro::Task<void> awayTask(QPointer<BrowseViewModel> self, Core* core, QString path,
                                      quint64 generation);
    void readEmbed();
    bool textInstalled() const;
    int towers() const;

    QPointer<ScanRun> m_scan;
    std::unique_ptr<BrowsePage> m_ownPage;
    QPointer<BrowsePage> m_page;
    bool m_complete = false;
    QPointer<EmbedRunner> m_runner;
    BrowseTexts::EmbedState m_embed;
    SelectionBarModel* m_bar;
    QString m_awayText;
    quint64 m_awayGeneration = 0;  // the last look's; an older look's answer is dropped
};
