// The photo analyser (faces, labels, scores of the core's pending photos). Not available yet
// in this build: start() has no pass to run, so it runs its follow-up action at once. The
// one-time removal of the retired photo-model folder is real.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "Activity.h"

class AppState;
class EmbedRunner;

class VisualAnalyzer final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    explicit VisualAnalyzer(QObject* parent = nullptr) : QObject(parent) {}

    void setActivity(Activity* activity);
    void setEmbed(EmbedRunner* embed);
    Activity* activity() const { return m_activity; }
    EmbedRunner* embed() const;

    // Adds `then` to the actions run when the pass is over and starts a pass over the core's
    // pending photos; here there is no pass, so `then` runs at once.
    void start(AppState& state, std::function<void()> then);

    // False: this build cannot analyse photos yet.
    bool isAvailable() const { return false; }

    // The pass as the Ilvo views read it; with no pass in this build it stays idle, its tick
    // at 0, and stopping it from outside (drop the follow-up, cancel the pass, clear the
    // current item) has nothing to stop.
    enum class Status { idle, loading, running, done, failed };
    Status status() const { return Status::idle; }
    bool looking() const { return status() == Status::loading || status() == Status::running; }
    int tick() const { return 0; }
    void stopFromOutside() {}

    // Deletes the folder "clip" inside `support` when it exists. True when it is gone
    // afterwards or never existed; on a failure it logs why and returns false.
    static bool removeMobileCLIP(const QString& support);

  signals:
    void changed();  // status or tick

  private:
    QPointer<Activity> m_activity;
    QPointer<EmbedRunner> m_embed;
};
