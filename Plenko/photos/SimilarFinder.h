// The similar-photo finder: a funnel from cheap to dear over the indexed photos (and videos on
// request). Every candidate gets a difference hash; pairs within 12 bits get feature prints,
// and a pair stands when the prints are within `threshold` (a pair from a hash of 0 or all ones,
// which tells nothing of the picture, only when the decoded pixels are equal too; a pair of
// pictures whose detail is finer than their prints, such as screenshots and pages of text, only
// when that detail matches too, and in colours other than an exposure change explains, never;
// two photos in such colours only when their view moved); standing pairs join into groups;
// in pixel-identical mode (threshold 0) the groups narrow to equal decoded pixels; each group
// then gets its metadata, the copy that stays and its pixel twins. Hashes, prints, metadata and
// pixel digests are kept in the core's media cache, so a second search mostly reads them back.
//
// State lives on the GUI thread; the decoding runs on the blocking pool. One search at a time.
// The finder must outlive a search it started (the application state owns it for good).
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "Activity.h"
#include "Fingerprints.h"
#include "SimilarGroup.h"

class Core;

class SimilarFinder final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(int done READ done NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)

  public:
    // How files are fingerprinted; tests put fakes in. Every member left empty takes the real
    // one (the media decoders, MediaMeta::read, Euclidean distance).
    struct Tools {
        std::function<QCoro::Task<std::optional<quint64>>(FileItem)> hash;
        // The hash with what the same decoding also gives (a print, a pixel digest), which the
        // later steps then take instead of decoding the file again. Used in place of `hash`;
        // the real one (Fingerprints::hashImage) is taken only when `hash` is left empty too.
        std::function<QCoro::Task<Fingerprints::Decoded>(FileItem)> fingerprints;
        std::function<QCoro::Task<std::optional<Fingerprints::FeaturePrint>>(FileItem)> print;
        std::function<QCoro::Task<std::optional<Fingerprints::DetailPrint>>(FileItem)> detail;
        std::function<std::optional<QByteArray>(QString)> pixels;  // blocking, any thread
        std::function<MediaMeta(FileItem)> meta;                   // blocking, any thread
        std::function<float(const Fingerprints::FeaturePrint&, const Fingerprints::FeaturePrint&)> distance;
    };

    explicit SimilarFinder(QObject* parent = nullptr);
    SimilarFinder(Core& core, Tools tools, QObject* parent = nullptr);
    ~SimilarFinder() override;

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }

    const QList<SimilarGroup>& groups() const { return m_groups; }
    bool running() const { return m_running; }
    QString phase() const { return m_phase; }
    int done() const { return m_done; }
    int total() const { return m_total; }
    double threshold() const { return m_threshold; }
    void setThreshold(double threshold);

    // Starts a search and returns at once; nothing while one runs.
    Q_INVOKABLE void run(bool includeVideos);
    // Asks the running search to stop at its next check.
    Q_INVOKABLE void stop();

    // Makes `fileId` the copy that stays in the group `groupId` (nothing for an unknown group).
    void setKeeper(const QUuid& groupId, qint64 fileId);

    // Takes the files at `paths` and under them out of the groups, as they went to the Trash:
    // a group left with one member goes, and where the copy that stays went, the next copy by
    // the search's rule stays. restore() brings them back (a Put Back); a new search starts
    // over from the index.
    void forget(const QStringList& paths);
    void restore(const QStringList& paths);

  signals:
    void groupsChanged();
    void runningChanged();
    void phaseChanged();
    void progressChanged();
    void thresholdChanged();

  private:
    struct Search {
        std::atomic<bool> cancelled{false};
        bool failed = false;  // the index could not be read
        QUuid job;
        // What the hashing step's decodes gave beside the hashes, by path.
        QHash<QString, Fingerprints::FeaturePrint> prints;
        QHash<QString, Fingerprints::DetailPrint> details;
        QHash<QString, QByteArray> digests;
    };
    using Hashed = QList<std::pair<FileItem, quint64>>;

    static QCoro::Task<void> search(QPointer<SimilarFinder> self, bool includeVideos,
                                    std::shared_ptr<Search> run);
    QCoro::Task<void> searchSteps(bool includeVideos, std::shared_ptr<Search> run);
    void end(const std::shared_ptr<Search>& run);

    QCoro::Task<Hashed> hashAll(QList<FileItem> files, QHash<QString, MediaCache::Row> cache,
                                std::shared_ptr<Search> run);
    template <class T, class R>
    QCoro::Task<QList<std::optional<R>>> concurrently(QList<T> items, int width, QString label,
                                                      std::function<QCoro::Task<R>(T)> work,
                                                      std::shared_ptr<Search> run);
    template <class T, class R>
    QCoro::Task<QList<std::optional<R>>> bounded(QList<T> items, int width,
                                                 std::function<QCoro::Task<R>(T)> work,
                                                 std::function<void()> finishedOne,
                                                 std::shared_ptr<Search> run);
    void updateJob(const std::shared_ptr<Search>& run, const QString& detail);

    // Shows the groups found without what went to the Trash.
    void publish();
    bool isGone(const QString& path) const;

    void setRunning(bool running);
    void setPhase(const QString& phase);
    void setCounts(int done, int total);

    Core& m_core;
    Tools m_tools;
    QPointer<Activity> m_activity;
    QList<SimilarGroup> m_found;   // as the last search found them, with the keepers chosen since
    QList<SimilarGroup> m_groups;  // what is shown: m_found without the paths in m_gone
    QSet<QString> m_gone;          // the paths moved to the Trash since the search
    bool m_running = false;
    QString m_phase;
    int m_done = 0;
    int m_total = 0;
    double m_threshold = 0.45;
    std::shared_ptr<Search> m_search;  // the running search
};
