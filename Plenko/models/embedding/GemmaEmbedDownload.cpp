// Filling a model folder from the model hub, tower by tower.
#include <QDir>

#include "GemmaEmbedEngine.h"

QCoro::Task<void> GemmaEmbedEngine::download(QString repo, GemmaTowers towers, QString into,
                                             FileProgress progress, HFDownload hub) {
    const auto wanted = (towers | GemmaTower::text).members();
    bool complete = true;
    for (const QString& name : configFiles())
        complete = complete && HFDownload::present(into + QLatin1Char('/') + name);
    for (GemmaTower tower : wanted)
        complete = complete && HFDownload::present(into + QLatin1Char('/') +
                                                   QString::fromStdString(GemmaTowers::weightFile(tower)));
    if (complete) co_return;
    // One commit for the whole folder, kept in it: a resume, or a tower added later, comes
    // from the revision the files already there came from.
    QCoro::Task<QString> pinning = hub.pin(repo, into);
    const QString revision = co_await std::move(pinning);
    for (const QString& name : configFiles()) {
        QCoro::Task<void> fetching = hub.file(repo, name, into + QLatin1Char('/') + name, {}, revision);
        co_await std::move(fetching);
    }
    for (GemmaTower tower : wanted) {
        const QString file = QString::fromStdString(GemmaTowers::weightFile(tower));
        // The loader takes names with a leading "model." as the same tensors.
        HFDownload::Keep keep = [tower](const std::string& name) {
            const GemmaTowers one(tower);
            return one.owns(name) || (name.rfind("model.", 0) == 0 && one.owns(name.substr(6)));
        };
        HFDownload::Progress report;
        if (progress) report = [progress, file](int64_t done, int64_t total) { progress(file, done, total); };
        QCoro::Task<void> fetching =
            hub.tensors(repo, QStringLiteral("model.safetensors"), into + QLatin1Char('/') + file,
                        std::move(keep), std::move(report), revision);
        co_await std::move(fetching);
    }
}
