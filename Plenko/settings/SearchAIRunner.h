// What the Search & AI tab reads and calls of the meaning-index runner, as an interface, so
// that the tab's model can be driven by a fake in tests (downloads, passes and failures on
// demand). over() gives the application's runner behind it. Every member means what the
// runner's member of the same name means (EmbedRunner.h).
//
// GUI thread only.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "EmbedRunner.h"

class SearchAIRunner : public QObject {
    Q_OBJECT

  public:
    using Status = EmbedRunner::Status;
    using ScopeGroup = EmbedRunner::ScopeGroup;

    // The application's runner, which must outlive the result.
    static std::unique_ptr<SearchAIRunner> over(EmbedRunner& runner);

    virtual Status status() const = 0;
    virtual QString variantID() const = 0;
    virtual int dim() const = 0;
    virtual GemmaTowers towers() const = 0;
    virtual GemmaTowers installedTowers() const = 0;
    virtual bool isInstalled(const QString& variant) const = 0;
    virtual bool autoIndex() const = 0;
    virtual void setAutoIndex(bool on) = 0;
    virtual std::optional<EmbedStats> stats() const = 0;
    virtual std::optional<QString> etaText() const = 0;
    virtual QString scopeMode() const = 0;
    virtual QStringList scopeExts() const = 0;
    virtual QList<ScopeGroup> scopeGroups() const = 0;

    virtual QCoro::Task<void> install(GemmaTowers towers) = 0;
    virtual void removeTower(GemmaTower tower) = 0;
    virtual void select(const QString& variant) = 0;
    virtual void deleteVariant(const QString& variant) = 0;
    virtual void setDimension(int dim) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void reindex() = 0;
    virtual QCoro::Task<void> refreshStats() = 0;
    virtual QCoro::Task<void> loadScope() = 0;
    virtual QCoro::Task<void> setScope(QString mode, QStringList exts) = 0;

  Q_SIGNALS:
    // Anything above changed; the status change also raises statusChanged.
    void changed();
    void statusChanged();
};
