// The state of a shrink job: pending, working, or finished as done (with the result's path and
// size), skipped or failed (each with the reason the user reads). The shrink engine keeps one
// per queued file; the photo library's shrinking in place answers with one.
#pragma once

#include <QString>
#include <QtGlobal>
#include <utility>

struct ShrinkState {
    enum class Kind { pending, working, done, skipped, failed };
    Kind kind = Kind::pending;
    QString output;   // done: the result's path
    qint64 size = 0;  // done: the result's size in bytes
    QString reason;   // skipped, failed

    static ShrinkState working() { return {Kind::working, {}, 0, {}}; }
    static ShrinkState done(QString output, qint64 size) { return {Kind::done, std::move(output), size, {}}; }
    static ShrinkState skipped(QString reason) { return {Kind::skipped, {}, 0, std::move(reason)}; }
    static ShrinkState failed(QString reason) { return {Kind::failed, {}, 0, std::move(reason)}; }
    bool finished() const { return kind == Kind::done || kind == Kind::skipped || kind == Kind::failed; }
    bool operator==(const ShrinkState&) const = default;
    // The kind's name as the queue, the command-line tool and the self-test write it.
    static QString name(Kind kind);
};
