// The folders a scan may be given: the ready-made places a user picks from, the edits the
// picker makes to the list of roots, and the one way every scan's roots are cleaned up.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct ScanLocation {
    QString id;     // stable key
    QString title;  // shown to the user
    QString icon;   // symbol name
    QString path;   // absolute, never with "~"
    std::optional<QString> note;

    // The places that exist on disk right now, in a fixed order: the home folder, the XDG
    // Desktop, Documents, Download, Pictures, Videos and Music folders (one that is the home
    // folder itself is left out), the cloud drive, applications and library folders where they
    // exist, and "/". Nothing is cached.
    static QList<ScanLocation> presets();
    // Every place a preset may stand for, in the same order, whether it is on disk or not: an
    // XDG folder that is not set has the home folder as its path.
    static QList<ScanLocation> places();

    // Drops one trailing "/" from each root (but keeps "/"), removes duplicates and every root
    // that lies inside another listed root (everything lies inside "/"), and returns the rest
    // sorted (by code units). Empty input gives an empty list.
    static QStringList normalized(const QStringList& roots);

    // The picker's rules over the user's list of roots (kept in the user's order).
    // The first root other than `path` that is "/" or holds `path`; none when there is none.
    static std::optional<QString> covered(const QStringList& roots, const QString& path);
    // The roots that are no preset's path, in list order.
    static QStringList custom(const QStringList& roots, const QList<ScanLocation>& presets);
    // `path` removed when listed, else appended.
    static QStringList toggled(QStringList roots, const QString& path);
    // Every copy of `path` removed.
    static QStringList removed(QStringList roots, const QString& path);
    // Each of `paths` appended unless already listed.
    static QStringList added(QStringList roots, const QStringList& paths);
    // `path` with the home folder `home` shown as "~".
    static QString abbreviated(const QString& path, const QString& home);
};
