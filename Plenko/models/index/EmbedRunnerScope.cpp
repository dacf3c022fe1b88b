// The indexing scope: which extensions the meaning index covers, mirrored from the core.
#include "Core.h"
#include "EmbedRunner.h"
#include "IndexRevision.h"

namespace {

// Keeps the runner's copy of the indexing scope in step with the core, which holds the real one.
// loadScope() reads the scope and the extension groups; setScope() sends a new scope, mirrors the
// answer and starts a pass. The records above the methods carry the core's replies.
struct ScopeGet {
    QString mode;
    QStringList exts;
};

void decodeRecord(const nlohmann::json& j, ScopeGet& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("mode", out.mode);
    o.field("exts", out.exts);
}

struct ScopeReply {
    qint64 removed = 0;
    QString mode;
    QStringList exts;
};

void decodeRecord(const nlohmann::json& j, ScopeReply& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("removed", out.removed);
    o.field("mode", out.mode);
    o.field("exts", out.exts);
}

}  // namespace

// The two queries have separate try blocks, so a failed scope read still lets the groups load. A
// failure leaves the values the runner already had.
QCoro::Task<void> EmbedRunner::loadScope() {
    QPointer<EmbedRunner> self(this);
    Core& core = this->core();
    try {
        nlohmann::json request = {{"op", "embed_scope_get"}};
        QCoro::Task<ScopeGet> asking = core.query<ScopeGet>(std::move(request));
        const ScopeGet scope = co_await std::move(asking);
        if (self) self->mirrorScope(scope.mode, scope.exts);
    } catch (...) {
    }
    if (!self) co_return;
    try {
        nlohmann::json request = {{"op", "embed_scope_groups"}};
        QCoro::Task<QList<ScopeGroup>> asking = core.query<QList<ScopeGroup>>(std::move(request));
        const QList<ScopeGroup> groups = co_await std::move(asking);
        if (self) {
            self->m_scopeGroups = groups;
            emit self->scopeGroupsChanged();
        }
    } catch (...) {
    }
}

// Mirrors what the core answered, not the arguments, so the runner shows the scope in force. If
// the request fails, the mirrored scope stays as it was and no pass starts.
QCoro::Task<void> EmbedRunner::setScope(QString mode, QStringList exts) {
    QPointer<EmbedRunner> self(this);
    Core& core = this->core();
    ScopeReply reply;
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const QString& e : exts) list.push_back(e.toStdString());
        nlohmann::json request = {
            {"op", "embed_scope"}, {"mode", mode.toStdString()}, {"exts", std::move(list)}};
        QCoro::Task<ScopeReply> asking = core.query<ScopeReply>(std::move(request));
        reply = co_await std::move(asking);
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    self->mirrorScope(reply.mode, reply.exts);
    // A new scope is indexed whatever the automatic setting.
    if (self->installedTowers().testFlag(GemmaTower::text) && self->m_revision) self->start({});
    // This read does not wait for the pass just started; it picks up the counts under the new
    // scope.
    QCoro::Task<void> reading = self->refreshStats();
    co_await std::move(reading);
}
