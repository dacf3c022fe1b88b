// The model of the Clean Up page's Ilvo status line (IlvoStatusLine.qml): which of its lines
// shows, with every text and button state, decided afresh from the runner, the photo analyser,
// the hidden-hint setting ("ilvoHintDismissed") and three counts only the core knows. The
// counts are refetched ({"op": "candidates", "limit": 0}) whenever the revision, the runner's
// tick or busy flag, or the analyser's tick change; a failed fetch keeps the last counts.
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "Candidate.h"
#include "IlvoRunner.h"
#include "IndexRevision.h"
#include "KeyedQuery.h"

class VisualAnalyzer;

class IlvoStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The index revision the counts follow.
    Q_PROPERTY(
        IndexRevision* indexRevision READ indexRevision WRITE setIndexRevision NOTIFY indexRevisionChanged)
    // The runner the line reports on; the line shows once it has the revision and the runner.
    Q_PROPERTY(IlvoRunner* ilvo READ ilvo WRITE setIlvo NOTIFY ilvoChanged)
    // The photo analyser Ilvo may wait for; none: Ilvo never waits.
    Q_PROPERTY(VisualAnalyzer* analyzer READ analyzer WRITE setAnalyzer NOTIFY analyzerChanged)
    Q_MOC_INCLUDE("VisualAnalyzer.h")
    // "none", "waiting", "installing", "loading", "progress", "failed", "summary" or "hint".
    Q_PROPERTY(QString line READ line NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    Q_PROPERTY(QString retryTitle READ retryTitle NOTIFY changed)
    Q_PROPERTY(double barValue READ barValue NOTIFY changed)
    Q_PROPERTY(double barTotal READ barTotal NOTIFY changed)
    Q_PROPERTY(QString memoriesText READ memoriesText NOTIFY changed)
    Q_PROPERTY(QString secondText READ secondText NOTIFY changed)
    Q_PROPERTY(bool showReadPhotos READ showReadPhotos NOTIFY changed)
    Q_PROPERTY(bool readPhotosEnabled READ readPhotosEnabled NOTIFY changed)
    Q_PROPERTY(bool showAsk READ showAsk NOTIFY changed)
    Q_PROPERTY(bool setUpEnabled READ setUpEnabled NOTIFY changed)

  public:
    enum class Line { none, waiting, installing, loading, progress, failed, summary, hint };

    // What the line is decided from.
    struct Inputs {
        IlvoRunner::Status status;
        bool installed = false;
        bool afterVision = false;
        bool imagesOnly = false;
        bool looking = false;  // the photo analyser is loading or running
        bool dismissed = false;
        qint64 processed = 0, total = 0, memories = 0;
        qint64 todo = 0, waitVision = 0, imageTodo = 0;
    };
    // The line and its texts; fields a line does not use stay empty.
    struct Content {
        Line line = Line::none;
        QString text;        // the main text of the line
        QString tooltip;     // the failure's whole message
        QString retryTitle;  // "Try Again" or "Try Setup Again"
        double barValue = 0, barTotal = 1;
        QString memoriesText;  // "3 memories set aside"
        QString secondText;    // the summary's second line
        bool showReadPhotos = false, readPhotosEnabled = false, showAsk = false, setUpEnabled = false;
    };
    static Content content(const Inputs& in);
    static QString lineName(Line line);

    explicit IlvoStatusModel(QObject* parent = nullptr);
    ~IlvoStatusModel() override;

    IndexRevision* indexRevision() const { return m_revision; }
    void setIndexRevision(IndexRevision* revision);
    IlvoRunner* ilvo() const { return m_ilvo; }
    void setIlvo(IlvoRunner* ilvo);
    VisualAnalyzer* analyzer() const;
    void setAnalyzer(VisualAnalyzer* visual);

    QString line() const { return lineName(m_content.line); }
    QString text() const { return m_content.text; }
    QString tooltip() const { return m_content.tooltip; }
    QString retryTitle() const { return m_content.retryTitle; }
    double barValue() const { return m_content.barValue; }
    double barTotal() const { return m_content.barTotal; }
    QString memoriesText() const { return m_content.memoriesText; }
    QString secondText() const { return m_content.secondText; }
    bool showReadPhotos() const { return m_content.showReadPhotos; }
    bool readPhotosEnabled() const { return m_content.readPhotosEnabled; }
    bool showAsk() const { return m_content.showAsk; }
    bool setUpEnabled() const { return m_content.setUpEnabled; }

    // The buttons.
    Q_INVOKABLE void stopWaiting();  // the waiting line's Stop
    Q_INVOKABLE void pause();
    Q_INVOKABLE void retry();  // Try Again / Try Setup Again
    Q_INVOKABLE void readPhotos();
    Q_INVOKABLE void ask();
    Q_INVOKABLE void setUp();
    Q_INVOKABLE void hide();  // hides the set-up hint for good

  signals:
    void indexRevisionChanged();
    void ilvoChanged();
    void analyzerChanged();
    void changed();

  private:
    // Follows the revision, the runner and the analyser as they are now, counts afresh.
    void follow();
    void refresh();
    void applyCounts(const CandidatesPage& page);

    QPointer<IndexRevision> m_revision;
    QPointer<IlvoRunner> m_ilvo;
    QPointer<VisualAnalyzer> m_visual;
    Content m_content;
    qint64 m_todo = 0, m_waitVision = 0, m_imageTodo = 0;
    bool m_wasLooking = false;
    std::unique_ptr<KeyedQuery<CandidatesPage>> m_counts;
    QList<QMetaObject::Connection> m_connections;
};
