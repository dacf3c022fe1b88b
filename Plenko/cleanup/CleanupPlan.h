// The clean-up plan: a snapshot of the core's suggestion piles and of the first page of
// duplicate groups, joined with the live housekeeping groups (Maintenance). It says which
// groups are shown, which count as safe and how many bytes each frees, and lists, on demand,
// the files one group or several would move to the Trash with the trash source of each. The
// Clean Up page, the safe clean-up sheet and the home page read it.
//
// A plan never changes the index and never moves a file: callers hand what trashable() lists
// to AppState as a TrashRequest. A failed core request is absorbed here: no piles, no page of
// copies, an empty file list.
//
// GUI thread only. The plan holds the maintenance model by pointer (it must outlive the plan),
// so what it derives from the housekeeping groups follows their latest lists.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

#include "Candidate.h"
#include "Maintenance.h"
#include "Pile.h"
#include "TrashRequest.h"

class Core;

class CleanupPlan {
  public:
    // One clean-up group: the extra copies of duplicates, a suggestion pile, or a
    // housekeeping group.
    struct Group {
        enum class Kind { copies, pile, tidy };
        Kind kind = Kind::copies;
        Pile pile;                                             // Kind::pile only
        Maintenance::Group tidy = Maintenance::Group::caches;  // Kind::tidy only

        static Group copies() { return Group{}; }
        static Group ofPile(Pile p) { return Group{Kind::pile, std::move(p), Maintenance::Group::caches}; }
        static Group ofTidy(Maintenance::Group g) { return Group{Kind::tidy, Pile{}, g}; }

        // "copies", the pile's "verdict/pile", or "tidy." and the group's raw value; stable
        // from one load to the next.
        QString id() const;
        // The trash source of its files: "duplicates", "cleanup" or "caches".
        QString source() const;
        bool operator==(const Group& o) const;
    };

    // The files several groups move: each path once, largest first.
    struct Trashable {
        QList<TrashItem> items;
        QMap<QString, QString> sourceOf;  // exactly the paths of `items`
        // The copies given back so that one copy of each group of identical files stays (the
        // path of the copy, which its listed folder may hold), in the core's group order.
        QStringList kept;
        // The bytes the plan gave back with them: what the listed paths that held them would
        // have moved, as the groups' figures count it.
        qint64 keptBytes = 0;
        // The listed paths known to be copies of identical files: the extra copies, and what a
        // pile proposes of a group of them.
        QSet<QString> copies;
        // Why no copy of identical files is in the plan, in a sentence for the user, when whether
        // one copy of each would stay could not be checked; empty when it was.
        QString unchecked;
    };

    QList<Pile> piles;               // as the core sent them; empty when "piles" failed
    std::optional<DupsPage> copies;  // first page of duplicate groups; none when "dups" failed
    qint64 copiesWasted = 0;         // what moving the extra copies frees
    Maintenance* m = nullptr;

    // The piles, without "app_caches" once the housekeeping caches have a list.
    QList<Pile> shownPiles() const;
    QList<Pile> safe() const;  // shown piles of verdict "trash"
    QList<Pile> look() const;  // shown piles of verdict "review"
    // caches, browsers, developer, logs, savedState with more than 0 bytes; logs left out while
    // any pile is named "logs".
    QList<Maintenance::Group> tidySafe() const;
    // The housekeeping groups worth a look: leftovers of removed apps, when above 0 bytes.
    QList<Maintenance::Group> tidyLook() const;
    // What is worth a look: the bytes of the look piles and of tidyLook, as the Clean Up
    // page's section and the home page both count it.
    qint64 lookBytes() const;
    // copies (when it frees anything), the safe piles, then tidySafe.
    QList<Group> safeGroups() const;
    qint64 bytes(const Group& group) const;
    // The sum of the groups' figures, before any copy is given back (see PlanTotal).
    qint64 bytes(const QList<Group>& groups) const;
    qint64 safeBytes() const;
    // What the figures of what a plan frees leave out, for their help.
    static QString figuresNote();

    // The piles and the user-scope copies loaded at once; refreshes nothing.
    static QCoro::Task<CleanupPlan> load(Core& core, Maintenance* m);
    // "piles"; none on any failure.
    static QCoro::Task<std::optional<QList<Pile>>> loadPiles(Core& core);
    // The first 300 duplicate groups ("all" scope with app files, else "user") and their
    // trashable bytes; (none, 0) on any failure.
    static QCoro::Task<std::pair<std::optional<DupsPage>, qint64>> loadCopies(Core& core, bool showAppFiles);

    // The files one group would move, in its own order. A pile drops protected files,
    // memories (0.6 and above) and files the decision model would keep; copies drop keepers,
    // protected and app-owned copies, and every group whose keeper is no longer on disk as the
    // index recorded it; a housekeeping group gives its entries without a core request.
    static QCoro::Task<QList<TrashItem>> trashable(Core& core, Group group, Maintenance* m);
    // The files several groups would move: a path chosen twice, or lying inside a folder
    // another group moves, goes once, with the earlier group's source. No copy of a group of
    // identical files is left without one that stays: see keepOneCopy.
    static QCoro::Task<Trashable> trashable(Core& core, QList<Group> groups, Maintenance* m);
    // `plan` less what would take the last of the user's copies of a group of identical files
    // (the extra copies go with their own group, the keeper with a pile that proposes it): the
    // core names the copy that stays, which leaves the plan with the listed path that holds it
    // and is added to `kept` (its bytes to `keptBytes`). A check that cannot be made takes
    // every path of `copies` out of the plan (their bytes to `keptBytes`) and says why in
    // `unchecked`. The trash confirmation checks again before anything moves.
    static QCoro::Task<Trashable> keepOneCopy(Core& core, Trashable plan);

  private:
    // trashable() of one group, adding to `copies` what it lists of groups of identical files.
    static QCoro::Task<QList<TrashItem>> listed(Core& core, Group group, Maintenance* m,
                                                QSet<QString>* copies);
};
