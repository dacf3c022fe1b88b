// The Similar Photos page's model: one row per group of the finder (in its order), the
// marked paths shared by every row, the Select menu, a row's own controls, the difference
// text of each other version, the compare sheet of a pair and the marked files handed to the
// selection bar. The groups, the
// search and the match level live in the finder, so they outlast the page; the marks live
// as long as this model. "similarVideos" (default true) says whether a search takes videos.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QVariantList>

#include "CompareTarget.h"
#include "SelectionBarModel.h"
#include "SimilarFinder.h"

class AppState;
class Defaults;

class SimilarPageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The finder whose groups the page lists.
    Q_PROPERTY(SimilarFinder* finder READ finder WRITE setFinder NOTIFY finderChanged)
    Q_PROPERTY(bool running READ running NOTIFY finderChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY finderChanged)
    Q_PROPERTY(double progress READ progress NOTIFY finderChanged)  // done / max(total, 1)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupsChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY groupsChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY finderChanged)
    Q_PROPERTY(bool includeVideos READ includeVideos WRITE setIncludeVideos NOTIFY includeVideosChanged)
    Q_PROPERTY(int markedCount READ markedCount NOTIFY selectionChanged)
    Q_PROPERTY(SelectionBarModel* selectionBar READ selectionBar CONSTANT)
    Q_PROPERTY(bool compareOpen READ compareOpen NOTIFY compareChanged)
    Q_PROPERTY(CompareTarget compareTarget READ compareTarget NOTIFY compareChanged)

  public:
    enum Role {
        GroupIdRole = Qt::UserRole + 1,
        HasKeeperRole,
        KeeperPathRole,
        KeeperMarkedRole,
        KeeperCaptionRole,
        BarTextRole,
        PixelLabelRole,  // "" when the group has no pixel twins
        AllOthersMarkedRole,
        OthersRole,  // maps of "id", "path", "name", "reason", "sizeText", "marked"
    };

    explicit SimilarPageModel(QObject* parent = nullptr);
    // With a finder and defaults of the caller's own (tests); `defaults` null: the user's.
    SimilarPageModel(SimilarFinder* finder, Defaults* defaults, QObject* parent = nullptr);

    AppState* appState() const;
    void setAppState(AppState* state);
    SimilarFinder* finder() const { return m_finder; }
    void setFinder(SimilarFinder* finder);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool running() const;
    QString phase() const;
    double progress() const;
    int groupCount() const { return rowCount(); }
    QString summary() const;
    double threshold() const;
    void setThreshold(double threshold);
    bool includeVideos() const;
    void setIncludeVideos(bool on);

    // --- the search
    Q_INVOKABLE void search();
    Q_INVOKABLE void stop();

    // --- the Select menu (the first four only add)
    Q_INVOKABLE void selectPixelTwins();
    Q_INVOKABLE void selectMetadataTwins();
    Q_INVOKABLE void selectAllButKeepers();
    Q_INVOKABLE void selectWholeGroups();
    Q_INVOKABLE void deselectAll();

    // --- a row's controls
    Q_INVOKABLE void toggle(const QString& path);
    // "Select All" adds the other versions; "Deselect All" (when all are marked) removes every
    // member, the keeper's included.
    Q_INVOKABLE void toggleOthers(int row);
    Q_INVOKABLE void selectOthers(int row);
    Q_INVOKABLE void selectGroup(int row);
    Q_INVOKABLE void deselectGroup(int row);
    // "Keep This One Instead": the member stays from now on and loses its mark.
    Q_INVOKABLE void keepInstead(int row, const QString& path);
    // Quick Look on the whole group with `path` current (a double click), or on `path` alone.
    Q_INVOKABLE void quickLookGroup(int row, const QString& path);
    Q_INVOKABLE void quickLook(const QString& path);
    Q_INVOKABLE void reveal(const QString& path);
    // "Compare with the One That Stays": the sheet shows the keeper against `path` (nothing
    // when the group has no keeper or `path` is not one of its other versions).
    Q_INVOKABLE void compare(int row, const QString& path);
    Q_INVOKABLE void closeCompare();
    bool compareOpen() const { return m_compare.has_value(); }
    CompareTarget compareTarget() const { return m_compare.value_or(CompareTarget()); }

    // --- the marked files
    // The marked members in group order, each path once.
    QList<FileItem> markedFiles() const;
    int markedCount() const { return int(markedFiles().size()); }
    // The bar under the list: the marked files as browser items; its Deselect empties the marks,
    // and its trash button asks for their Trash confirmation.
    SelectionBarModel* selectionBar() const { return m_bar; }
    const QSet<QString>& selection() const { return m_selection; }

    // How a member differs from the copy that stays.
    static QString difference(const SimilarGroup& group, const FileItem& member, const FileItem* keeper);
    // The line under the copy that stays: its facts, with the capture date in the user's
    // locale as every other date (EXIF writes "2023:07:14 10:00:00", local time; a video's tag
    // is UTC); a date that reads as neither stays as written.
    static QString keeperCaption(const MediaMeta& meta);

  signals:
    void appStateChanged();
    void finderChanged();
    void groupsChanged();
    void includeVideosChanged();
    void selectionChanged();
    void compareChanged();

  private:
    void mark(const QList<QString>& paths);
    void unmark(const QList<QString>& paths);
    void selectionTouched();
    QList<QString> others(const SimilarGroup& g) const;
    static QList<QString> members(const SimilarGroup& g);

    QPointer<AppState> m_state;
    QPointer<SimilarFinder> m_finder;
    Defaults* m_defaults;
    QSet<QString> m_selection;
    SelectionBarModel* m_bar;                // a child
    std::optional<CompareTarget> m_compare;  // the sheet is open while set
};
