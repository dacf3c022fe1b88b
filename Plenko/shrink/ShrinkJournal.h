// What a shrink run writes down before it moves a user's file, so that a run killed at any step
// is rolled back or finished by a later start, and what a killed run left behind is removed.
//
// Each process that shrinks works in a run folder of its own in the on-disk private temporary
// folder, "shrink-" + a UUID, holding a lock file that the process keeps locked for its life,
// one intent file per item being placed, and the encoders' work files. A run folder whose lock
// is free belongs to a process that is gone: recoverDead() settles each of its intents (the
// original put back, or the result put in its place and recorded), then removes the folder.
// Any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace ShrinkJournal {

// How far the placing of one item went.
enum class Step : int {
    staging,   // the result is being moved beside its final place under a hidden name
    trashing,  // the original is being moved to the Trash
    placing,   // the result is being renamed into place (`trashed` known for a replace)
    placed,    // in place, its records not yet written
};

struct Intent {
    QString id;
    Step step = Step::staging;
    QString original;
    QString staged;  // the hidden ".corvane-" name beside `final`
    QString final;
    bool replacing = false;
    QString trashed;         // where the original went in the Trash; empty when not known
    qint64 size = 0;         // the original's size, for the Trash record
    double started = 0;      // seconds since 1970, when the intent was first written
    nlohmann::json history;  // the History item the placed result is recorded with

    bool operator==(const Intent&) const = default;
};

// This process's run folder, made and locked on first use; none when it cannot be made.
std::optional<QString> runFolder();

// Writes the intent durably into the run folder (a new file synced, then renamed over the
// old). False when it could not be written: the caller must not move anything then.
bool write(const Intent& intent);

// Removes the intent of `id` (its records are written).
void forget(const QString& id);

// For a quit: removes this process's run folder with the encoders' work in it, unless an item
// is on its way into place (its intent is left for the next start to settle, the work files
// go all the same). From then on no run folder is made and write() fails, so nothing more is
// moved.
void close();

// The records of the items a recovery placed, to be written to the index; every list in the
// order the items were found.
struct Recovered {
    nlohmann::json history = nlohmann::json::array();  // "edit_record" items
    nlohmann::json trash = nlohmann::json::array();    // "trash_record" items
    QStringList results;                               // placed results, to be read into the index
    QStringList restored;                              // originals put back from the Trash

    bool empty() const { return history.empty() && trash.empty() && restored.isEmpty(); }
};

// Settles every run folder whose process is gone and removes it. An item whose result was not
// yet in place gets its original back (from the Trash when it went there) and loses its staged
// result; when the original cannot come back, the result takes its place. Placed items are
// given back for recording. Blocking.
Recovered recoverDead();

}  // namespace ShrinkJournal
