// The transient message at the bottom of the main window; with an undo batch it offers "Undo"
// (Ctrl+Z) for that Trash batch.
#pragma once

#include <QString>
#include <optional>

struct Toast {
    QString text;
    std::optional<QString> undoBatch;  // the id of a trash batch the toast can undo

    // A toast written as a text has no undo batch.
    Toast(QString t = QString(), std::optional<QString> batch = std::nullopt)
        : text(std::move(t)), undoBatch(std::move(batch)) {}

    bool operator==(const Toast&) const = default;
};
