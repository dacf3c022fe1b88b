// The meaning-index runner: embeds pending files into the core's store after each scan and
// answers meaning searches. Not available yet in this build: no model can be installed, so
// no tower is ever installed and start() runs its follow-up action at once, as the runner does
// whenever it cannot run. Its settings ("embedAuto") are read as the runner reads them.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "Activity.h"
#include "FileItem.h"
#include "GemmaEmbedEngine.h"

class AppState;
class Defaults;

// How a text is put to the model: as a search query or a rule's description.
enum class EmbedPrompt { query };

class EmbedRunner final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    // Reads "embedAuto" (default true) from `defaults`.
    explicit EmbedRunner(Defaults& defaults, QObject* parent = nullptr);

    void setActivity(Activity* activity);
    void setState(AppState* state);
    Activity* activity() const { return m_activity; }
    AppState* state() const;

    // Index after each scan (the user default "embedAuto").
    bool autoIndex() const { return m_autoIndex; }

    // The towers of the chosen model whose files are present: none without a model engine.
    GemmaTowers installedTowers() const { return {}; }

    // Starts an indexing pass when the text tower is installed; otherwise runs `then` at once.
    void start(AppState& state, std::function<void()> then);

    // The unit vector of `text` put as `prompt` asks. Throws CoreError: this build has no
    // model to load.
    QCoro::Task<std::vector<float>> vector(QString text, EmbedPrompt prompt);

    // The indexed files nearest in meaning to `text` (trimmed; an empty text finds nothing),
    // best first, each with its score and modality, from the core's "embed_search" with the
    // given filters. Throws CoreError "Install the meaning model in Settings to search by
    // meaning" without the text tower, and the embedding's or the core's error.
    QCoro::Task<QList<FileItem>> search(QString text, std::optional<qint64> modality, QStringList kinds,
                                        std::optional<qint64> minSize, std::optional<QString> under,
                                        qint64 limit);

    // False: this build has no meaning index yet.
    bool isAvailable() const { return false; }

  private:
    QPointer<Activity> m_activity;
    QPointer<AppState> m_state;
    bool m_autoIndex = true;
};
