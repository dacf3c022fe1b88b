/*
 * Asks the core for the freed-space figures and decodes the reply. load() sends one request and
 * turns an exception into an empty result. The decoders cover the summary, its month and the Trash
 * part that either of them can carry.
 */
#include "SavingsSummary.h"

#include "Core.h"
#include "JsonDecode.h"

// `core` is held by reference across the wait, so it must outlive the returned task.
QCoro::Task<std::optional<SavingsSummary>> SavingsSummary::load(Core& core) {
    // The month start is left to the core.
    nlohmann::json request = {{"op", "savings_summary"}};
    std::optional<SavingsSummary> summary;
    try {
        // A throw skips the assignment, so the caller gets none and not a half-filled summary.
        summary = co_await core.query<SavingsSummary>(std::move(request));
    } catch (...) {
        // Every failure means "no figures"; the callers keep what they showed.
    }
    co_return summary;
}

QCoro::Task<std::optional<SavingsSummary>> SavingsSummary::load() {
    return load(Core::shared());
}

void decodeRecord(const nlohmann::json& j, SavingsSummary::InTrash& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("removed", out.removed);
    o.field("shrunkMedia", out.shrunkMedia);
    o.field("shrunkDocs", out.shrunkDocs);
    o.field("shrunkPhotos", out.shrunkPhotos);
}

// A period has the same sums as the whole history, but no month of its own, first entry or disk
// list.
void decodeRecord(const nlohmann::json& j, SavingsSummary::Part& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("removed", out.removed);
    o.field("shrunkMedia", out.shrunkMedia);
    o.field("shrunkDocs", out.shrunkDocs);
    o.field("shrunkPhotos", out.shrunkPhotos);
    o.field("bySource", out.bySource);
    o.field("inTrash", out.inTrash);
}

void decodeRecord(const nlohmann::json& j, SavingsSummary& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("removed", out.removed);
    o.field("shrunkMedia", out.shrunkMedia);
    o.field("shrunkDocs", out.shrunkDocs);
    o.field("shrunkPhotos", out.shrunkPhotos);
    o.field("bySource", out.bySource);
    o.field("thisMonth", out.thisMonth);
    o.field("firstAt", out.firstAt);
    o.field("inTrash", out.inTrash);
    o.field("notAnswering", out.notAnswering);
}
