// What the trash confirmation sheet shows and does for one TrashRequest: the title, the texts
// for ordinary files and for Photos-library items, the tiles of the first 120 items (this
// model's rows), the protected check against the core's protect rules, and the two ways to
// confirm. The sheet itself moves nothing: confirming hands the request to the `perform`
// function it was given (AppState's performTrash in the application), and that run outlives
// the sheet. One model is made for each presentation of the sheet.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "FreedSpace.h"
#include "RootDisk.h"
#include "TrashPlaces.h"
#include "TrashRequest.h"

class Core;

class TrashConfirmModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window for each request")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString titleIcon READ titleIcon CONSTANT)
    Q_PROPERTY(QString filesText READ filesText NOTIFY spaceChanged)
    Q_PROPERTY(QString photosText READ photosText CONSTANT)
    Q_PROPERTY(QString confirmText READ confirmText CONSTANT)
    Q_PROPERTY(QString overflowText READ overflowText CONSTANT)
    Q_PROPERTY(int protectedCount READ protectedCount NOTIFY checkChanged)
    Q_PROPERTY(QString protectedText READ protectedText NOTIFY checkChanged)
    Q_PROPERTY(QString keptText READ keptText CONSTANT)
    Q_PROPERTY(QString lastCopiesText READ lastCopiesText NOTIFY checkChanged)
    Q_PROPERTY(QString disksText READ disksText NOTIFY checkChanged)
    Q_PROPERTY(QString ownersText READ ownersText NOTIFY checkChanged)
    Q_PROPERTY(QString awayText READ awayText NOTIFY checkChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkChanged)
    Q_PROPERTY(QString checkError READ checkError NOTIFY checkChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY workingChanged)
    Q_PROPERTY(bool canSkipProtected READ canSkipProtected NOTIFY workingChanged)

  public:
    // The tiles' roles.
    enum class Role { Path = Qt::UserRole + 1, Name, SizeText, IsProtected, IsFolder };
    Q_ENUM(Role)

    using Perform = std::function<QCoro::Task<void>(TrashRequest)>;
    using Done = std::function<void(const TrashRequest&)>;

    // The most tiles a sheet shows; the rest are counted in the overflow line.
    static constexpr int kMaxTiles = 120;

    // `core` answers the protected check and must outlive the model; `perform` carries out a
    // confirmed request; `done`, when set, receives the model's own request after a confirmed
    // run has finished, also when the model is gone by then. The check starts with check().
    TrashConfirmModel(TrashRequest request, Core& core, Perform perform, Done done = {},
                      QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const TrashRequest& request() const { return m_request; }

    QString title() const;
    QString titleIcon() const;
    QString filesText() const;
    QString photosText() const;
    QString confirmText() const;
    QString overflowText() const;

    // The paths the core reported as protected, Photos-library items left out.
    const QSet<QString>& protectedPaths() const { return m_protected; }
    int protectedCount() const { return int(m_protected.size()); }
    // How many are protected by the user's exceptions and how many only by the built-in
    // protection of system folders, in a sentence each.
    QString protectedText() const;
    // Where the files lie and whose they are, as the last check found them: the items on other
    // disks than the home's, and the items of other users, who cannot reach them in this
    // user's Trash (TrashPlaces); empty when none.
    const TrashPlaces& places() const { return m_places; }
    QString disksText() const { return m_places.disksText(); }
    QString ownersText() const { return m_places.ownersText(false); }
    // The disks that are not connected and hold items of the request, as the last check found
    // them: "SAMPLES isn't connected: the 2 items on it can't go to the Trash until it is back.";
    // empty when none. While there are any, the move is off.
    QString awayText() const;
    // The copies the plan that made the request kept so that one of each stays; empty when none.
    QString keptText() const;
    // The files of which the request moves every one of the user's copies (their names, as the
    // last check found them), and the warning that says so; empty when none.
    const QStringList& lastCopies() const { return m_lastCopies; }
    QString lastCopiesText() const;
    bool checking() const { return m_checking; }
    // The core's answer when the last check failed, else empty.
    QString checkError() const { return m_checkError; }
    bool working() const { return m_working; }
    // The items that are Plenko's own index, a file beside it or a folder holding it, as the
    // last check found them: no run takes them.
    const QSet<QString>& ownPaths() const { return m_own; }
    // Confirming needs a check that succeeded (a failed one would let protected items go
    // unmarked), finding every item's disk connected, and an item that may go.
    bool canConfirm() const {
        return !m_working && m_checked && m_away.isEmpty() &&
               (!m_library.isEmpty() || m_files.size() > m_own.size());
    }
    bool canSkipProtected() const { return !m_working && !m_protected.isEmpty() && m_away.isEmpty(); }

    // The title for `files` ordinary files and `library` Photos-library items.
    static QString title(qint64 files, qint64 library);

    // Asks the core which of the request's paths are protected and which groups of identical
    // files it would take every copy of, and looks at where the files lie and whose they are
    // (the check ends when both are known); a second call while one runs
    // is ignored, so "Try Again" after a failure is this too. The first call also measures
    // what the files free, hard links counted (filesText and the tiles' sizes follow).
    Q_INVOKABLE void check();
    // The measure of the files once it is known.
    const std::optional<FreedSpace>& freed() const { return m_freed; }
    // Runs the whole request, protected items included.
    Q_INVOKABLE void confirm();
    // Runs the request without its protected items, under a new id.
    Q_INVOKABLE void skipProtected();

    // The request "Skip Protected" runs: the items not in protectedPaths() nor in ownPaths(), in
    // order, with a fresh id and the same sources.
    TrashRequest withoutProtected() const;

  signals:
    void checkChanged();
    void workingChanged();
    // The files' freed space was measured.
    void spaceChanged();
    // A confirmed run has finished: the sheet closes.
    void finished();

  private:
    static QCoro::Task<void> checkTask(QPointer<TrashConfirmModel> self, Core* core, QStringList paths,
                                       QList<TrashItem> files);
    static QCoro::Task<void> runTask(QPointer<TrashConfirmModel> self, Perform perform, Done done,
                                     TrashRequest run, TrashRequest own);
    static QCoro::Task<void> measureTask(QPointer<TrashConfirmModel> self, QList<TrashItem> files);
    void run(const TrashRequest& request);

    const TrashRequest m_request;
    const QList<TrashItem> m_files;
    const QList<TrashItem> m_library;
    Core& m_core;
    const Perform m_perform;
    const Done m_done;
    QSet<QString> m_protected;
    QSet<QString> m_system;  // those of m_protected that only a built-in protection covers
    // Those of m_protected, not in m_system, that only a rule the index was seeded with covers,
    // with the rule's note.
    QMap<QString, QString> m_seeded;
    TrashPlaces m_places;
    QSet<QString> m_own;
    // A disk that is not connected and how many of the request's items lie on it.
    struct AwayDisk {
        RootDisk disk;
        qsizetype items = 0;
    };
    QList<AwayDisk> m_away;
    QStringList m_lastCopies;
    bool m_checking = false;
    bool m_checked = false;
    QString m_checkError;
    bool m_working = false;
    bool m_measuring = false;
    std::optional<FreedSpace> m_freed;    // of m_files, once measured
    QHash<QString, qint64> m_freedSizes;  // m_freed's sizes by path
};
