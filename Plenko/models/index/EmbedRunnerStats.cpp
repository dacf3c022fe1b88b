// The records of the core's meaning index and the store statistics.
#include "Core.h"
#include "EmbedRunner.h"

// Maps the core's JSON records to the runner's types and keeps the store statistics current. The
// decoders name the keys the core uses, so a key changed on one side has to change on the other.
// refreshStats() is awaited by the pass, the handshake and the scope change.
void decodeRecord(const nlohmann::json& j, EmbedStats& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("text", out.text);
    o.field("image", out.image);
    o.field("audio", out.audio);
    o.field("pending", out.pending);
    o.field("bytes", out.bytes);
    o.field("sig", out.sig);
}

// Path, key and modality go back unchanged in embed_set; title and text feed the document prompt
// of modality 0.
void decodeRecord(const nlohmann::json& j, EmbedRunner::Pending& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("key", out.key);
    o.field("modality", out.modality);
    o.field("title", out.title);
    o.field("text", out.text);
}

void decodeRecord(const nlohmann::json& j, EmbedRunner::ScopeGroup& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("name", out.name);
    o.field("exts", out.exts);
}

void decodeRecord(const nlohmann::json& j, EmbedCluster& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("modality", out.modality);
    o.field("count", out.count);
    o.field("bytes", out.bytes);
    o.field("trash", out.trash);
    o.field("review", out.review);
    o.field("sample", out.sample);
    o.field("medoid", out.medoid);
    o.field("prefix", out.prefix);
    o.field("tokens", out.tokens);
    // Read as doubles first; assign() then replaces the old contents and converts element by
    // element.
    QList<double> centroid;
    o.field("centroid", centroid);
    out.centroid.assign(centroid.begin(), centroid.end());
}

// Does not throw on a failed query, so callers need no handler, but they must check the runner
// again after awaiting it.
QCoro::Task<void> EmbedRunner::refreshStats() {
    QPointer<EmbedRunner> self(this);
    try {
        nlohmann::json request = {{"op", "embed_stats"}};
        QCoro::Task<EmbedStats> asking = core().query<EmbedStats>(std::move(request));
        const EmbedStats stats = co_await std::move(asking);
        if (self) self->setStats(stats);
    } catch (...) {
        // The statistics keep their last value.
    }
}
