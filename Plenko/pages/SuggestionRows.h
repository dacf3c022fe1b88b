// The rows of the clean-up groups: one SuggestionRow per suggestion pile, the duplicate
// copies, a housekeeping group or a meaning cluster, with every text its row shows, built
// alike for the Clean Up page and the safe clean-up sheet (PileRow.qml draws them), and the
// list model that keeps a set of rows for a view. A row only describes its group; opening it,
// moving it to the Trash and ticking it are the host's.
//
// Row ids: the pile's "verdict/pile", "copies", "tidy." and the housekeeping group's raw value
// (the ids of CleanupPlan::Group), and "similar." and the cluster's id.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "Candidate.h"
#include "Maintenance.h"
#include "Pile.h"

// One meaning cluster as the Similar groups section shows it: the fields of the meaning
// index's cluster the rows and lists read, and the display name it came with.
struct ClusterGroup {
    QString id;  // the cluster's id, as "candidates" takes it under "cluster"
    QString name;
    qint64 count = 0;  // files
    qint64 bytes = 0;
    qint64 trash = 0;  // files the core calls likely trash
    qint64 review = 0;
    QStringList sample;
    QString prefix;  // the folder its files share; empty when none
    bool operator==(const ClusterGroup&) const = default;
};

struct SuggestionRow {
    enum class Kind { pile, copies, tidy, similar };
    Kind kind = Kind::pile;
    QString id;
    QString icon, title, why;
    qint64 bytes = 0;
    qint64 count = 0;
    std::pair<QString, QString> countNoun;
    std::optional<QString> ilvo;
    bool ilvoDisagrees = false;
    QStringList sample;  // the first three are shown
    bool isOpen = false;
    bool canTrash = false;  // the row has its trash button
    QString actionTitle = QStringLiteral("Move to Trash…");
    std::optional<bool> checked;  // a check box only when set (the safe clean-up sheet)
    // What the row's file list is opened on.
    QString verdict, pile;  // a pile
    QString group;          // a housekeeping group's raw value
    ClusterGroup cluster;   // a meaning cluster
    bool operator==(const SuggestionRow&) const = default;

    QString countText() const;       // "1 file", "1,234 groups of copies"
    QString trashHelp() const;       // the trash button's help text
    QString accessibleName() const;  // "title, bytes"
};

namespace SuggestionRows {

// The icon, title and reason of a housekeeping group.
QString tidyIcon(Maintenance::Group group);
QString tidyTitle(Maintenance::Group group);
QString tidyWhy(Maintenance::Group group);

// The page's rows; `open` is the id of the open row (none when nothing is open).
SuggestionRow pileRow(const Pile& pile, const std::optional<QString>& open);
SuggestionRow copiesRow(const DupsPage& page, qint64 wasted, const std::optional<QString>& open);
SuggestionRow tidyRow(Maintenance::Group group, const Maintenance& m, const std::optional<QString>& open);
// `home` replaces the prefix's beginning with "~" when the prefix is or lies below it.
SuggestionRow similarRow(const ClusterGroup& cluster, const std::optional<QString>& open,
                         const QString& home);

// "3 likely trash · 5 to review", after the shared folder when there is one.
QString similarWhy(const ClusterGroup& cluster, const QString& home);

}  // namespace SuggestionRows

// A view's rows. A new list keeps the rows whose ids it still holds (they change in place and
// move), so the views of an open row and its file list survive a reload.
class CleanupRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the clean-up hosts")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum class Role {
        RowId = Qt::UserRole + 1,
        Kind,  // "pile", "copies", "tidy", "similar"
        Icon,
        Title,
        Why,
        BytesText,
        CountText,
        Ilvo,  // empty: no Ilvo line
        IlvoDisagrees,
        Sample,
        IsOpen,
        CanTrash,
        ActionTitle,
        TrashHelp,
        Checkable,
        Checked,
        AccessibleName,
        Verdict,
        PileName,
        Group,
        ClusterId,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<SuggestionRow>& rows() const { return m_rows; }
    void setRows(QList<SuggestionRow> rows);
    int count() const { return int(m_rows.size()); }
    // The row of `id`, -1 when none.
    int rowOf(const QString& id) const;

  signals:
    void countChanged();

  private:
    QList<SuggestionRow> m_rows;
};
