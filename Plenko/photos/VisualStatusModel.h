// The photo-analysis status strip of the Memories page: while the analyser runs, its progress,
// the photo it looks at and Stop; while it is idle and the core still counts photos and videos
// not looked at, how many and "Look at Photos"; otherwise nothing. The counts come from
// "vision_stats", read again when the index's revision changes and when a pass starts or ends.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "KeyedQuery.h"

class AppState;
class VisualAnalyzer;

class VisualStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The photo analyser whose pass the strip shows; none: no pass, no prompt.
    Q_PROPERTY(VisualAnalyzer* analyzer READ analyzer WRITE setAnalyzer NOTIFY analyzerChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY changed)  // "running", "prompt" or "none"
    Q_PROPERTY(int progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(int progressTotal READ progressTotal NOTIFY changed)
    Q_PROPERTY(QString runningText READ runningText NOTIFY changed)
    Q_PROPERTY(QString currentName READ currentName NOTIFY changed)
    Q_PROPERTY(QString promptText READ promptText NOTIFY changed)
    Q_MOC_INCLUDE("VisualAnalyzer.h")

  public:
    // The three counts of "vision_stats" the strip reads.
    struct Stats {
        qint64 total = 0;
        qint64 analyzed = 0;
        qint64 read = 0;
    };

    explicit VisualStatusModel(QObject* parent = nullptr);
    ~VisualStatusModel() override;

    AppState* appState() const;
    void setAppState(AppState* state);
    VisualAnalyzer* analyzer() const;
    void setAnalyzer(VisualAnalyzer* visual);

    QString mode() const;
    int progressValue() const;
    int progressTotal() const;
    QString runningText() const;
    QString currentName() const;
    QString promptText() const;
    const std::optional<Stats>& stats() const { return m_stats; }

    // Photos and videos still to look at: with the vision tower in use, those the model has
    // not read; never below 0.
    static qint64 pending(const Stats& stats, bool canSearch);
    // "Plenko hasn't looked at 1,250 photos and videos yet. Memories and Search get better
    // once it has."
    static QString prompt(qint64 pending);

    Q_INVOKABLE void stop();
    Q_INVOKABLE void lookAtPhotos();

  signals:
    void appStateChanged();
    void analyzerChanged();
    void changed();

  private:
    // Follows the state's revision and the analyser's changes, as they are now.
    void follow();
    void refresh();
    bool busy() const;

    QPointer<AppState> m_state;
    QPointer<VisualAnalyzer> m_visual;
    std::optional<Stats> m_stats;
    std::unique_ptr<KeyedQuery<std::optional<Stats>>> m_query;
    QList<QMetaObject::Connection> m_connections;
};
