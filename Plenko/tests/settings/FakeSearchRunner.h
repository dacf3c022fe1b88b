// A meaning-index runner for the Search & AI tab's tests: its status, towers, counts and scope
// are what the test sets, and its operations are recorded as text.
#pragma once

#include <QStringList>

#include "SearchAIRunner.h"

namespace fake {

// A runner whose state the test sets and whose calls it records ("install 2", "select 6bit",
// "scope except psd,doc"...).
class FakeRunner final : public SearchAIRunner {
  public:
    // The getters below return these fields as they stand. Assigning one directly emits nothing,
    // so a test that wants listeners to react goes through set() or setAutoIndex().
    Status now;
    QString variant = QStringLiteral("8bit");
    int length = 512;
    // Chosen and installed towers are independent here; no operation brings one in line with the
    // other.
    GemmaTowers chosen = GemmaTower::text;
    GemmaTowers onDisk;
    QStringList installedVariants;
    bool autoOn = true;
    std::optional<EmbedStats> counts;
    std::optional<QString> eta;
    QString mode = QStringLiteral("only");
    QStringList exts;
    QList<ScopeGroup> groups;
    QStringList calls;

    // The new status is stored before either signal, so a slot that calls status() already sees
    // it. statusChanged comes first, then changed.
    void set(Status s) {
        now = std::move(s);
        emit statusChanged();
        emit changed();
    }

    Status status() const override { return now; }
    QString variantID() const override { return variant; }
    int dim() const override { return length; }
    GemmaTowers towers() const override { return chosen; }
    GemmaTowers installedTowers() const override { return onDisk; }
    bool isInstalled(const QString& id) const override { return installedVariants.contains(id); }
    bool autoIndex() const override { return autoOn; }
    // Changes the state without adding to calls; a test checks autoOn instead.
    void setAutoIndex(bool on) override {
        autoOn = on;
        emit changed();
    }
    std::optional<EmbedStats> stats() const override { return counts; }
    std::optional<QString> etaText() const override { return eta; }
    QString scopeMode() const override { return mode; }
    QStringList scopeExts() const override { return exts; }
    QList<ScopeGroup> scopeGroups() const override { return groups; }

    // Records the tower set as its raw number and finishes without suspending. Neither now nor
    // onDisk moves, so a test that needs the installed state sets it itself.
    QCoro::Task<void> install(GemmaTowers towers) override {
        calls.append(QStringLiteral("install ") + QString::number(towers.rawValue()));
        co_return;
    }
    void removeTower(GemmaTower tower) override {
        calls.append(QStringLiteral("remove ") + QString::number(int(tower)));
    }
    // Takes the id without asking whether it is installed, and switches before changed is emitted
    // so that listeners read the new variant.
    void select(const QString& id) override {
        calls.append(QStringLiteral("select ") + id);
        variant = id;
        emit changed();
    }
    // Recorded only: the id stays in installedVariants, and isInstalled() still says yes.
    void deleteVariant(const QString& id) override { calls.append(QStringLiteral("delete ") + id); }
    void setDimension(int d) override { calls.append(QStringLiteral("dim ") + QString::number(d)); }
    // The status doesn't follow start or stop; a test plays the progress with set().
    void start() override { calls.append(QStringLiteral("start")); }
    void stop() override { calls.append(QStringLiteral("stop")); }
    void reindex() override { calls.append(QStringLiteral("reindex")); }
    QCoro::Task<void> refreshStats() override {
        calls.append(QStringLiteral("stats"));
        co_return;
    }
    QCoro::Task<void> loadScope() override {
        calls.append(QStringLiteral("loadScope"));
        co_return;
    }
    // Mode "except" with psd and doc becomes "scope except psd,doc"; an empty list leaves a space
    // at the end. The fields mode and exts keep their values, so scopeMode() and scopeExts() don't
    // reflect the call.
    QCoro::Task<void> setScope(QString m, QStringList e) override {
        calls.append(QStringLiteral("scope ") + m + QLatin1Char(' ') + e.join(QLatin1Char(',')));
        co_return;
    }
};

}  // namespace fake
