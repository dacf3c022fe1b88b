// The duplicate copies list (CopiesList.qml): one row per duplicate group of a page of the
// core's "dups", with its copies, the keeper of each group and, where the host allows picking,
// the extra copies picked one by one or all at once into the host's selection. Choosing a
// keeper writes it into the index ("set_keeper") and bumps the revision, also when the request
// failed, so that every page shows the keeper the index actually holds. The list never moves
// anything itself; the host acts on its selection.
//
// Copies: the keeper (its id is the group's keeper); locked (protected or owned by an app);
// pickable (neither). Owned by its host (the Clean Up page, the safe clean-up sheet); GUI
// thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "Candidate.h"
#include "CleanupSelection.h"

class Core;
class IndexRevision;
class QuickLookState;

class CopiesListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a clean-up host")
    Q_PROPERTY(bool pickFiles READ pickFiles CONSTANT)
    Q_PROPERTY(bool showAppFiles READ showAppFiles WRITE setShowAppFiles NOTIFY showAppFilesChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY pageChanged)  // empty when every group is shown
    Q_PROPERTY(int count READ count NOTIFY pageChanged)

  public:
    enum class Role {
        GroupId = Qt::UserRole + 1,
        ThumbPath,  // the first copy's path; empty without copies
        Paths,      // every copy's path, in copy order
        Title,      // the first copy's name
        Subtitle,   // "3 copies · 2 MB each"
        // Maps of "fileId", "path", "folder", "isKeeper", "pickable", "note", "age", "picked",
        // "keeperHelp".
        Members,
    };
    Q_ENUM(Role)

    explicit CopiesListModel(QObject* parent = nullptr);

    // The host: the core a keeper is set through, the revision raised after it, Quick Look,
    // the host's selection, and whether copies can be picked. Given once; nothing acts before.
    void setHost(Core* core, IndexRevision* revision, QuickLookState* quickLook, CleanupSelection* selection,
                 bool pickFiles);
    // Shows the files selected in the file manager; empty: Reveal::system().
    void setReveal(std::function<void(const QStringList&)> reveal) { m_reveal = std::move(reveal); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::optional<DupsPage>& page() const { return m_page; }
    void setPage(const std::optional<DupsPage>& page);
    int count() const { return rowCount(); }
    bool pickFiles() const { return m_pickFiles; }
    bool showAppFiles() const { return m_showAppFiles; }
    void setShowAppFiles(bool on);
    // "Showing the biggest 300 of 1,234." while the page holds fewer groups than there are.
    QString caption() const;

    // Every pickable copy of every group shown into the selection (none removed).
    Q_INVOKABLE void selectEveryExtra();
    // A copy's check box.
    Q_INVOKABLE void setPicked(int row, int member, bool on);
    // Makes a copy the keeper of its group (the current keeper too: the request is sent again).
    Q_INVOKABLE void makeKeeper(int row, int member);
    // Quick Look over all copies of the group, or over one copy.
    Q_INVOKABLE void quickLookGroup(int row);
    Q_INVOKABLE void quickLook(const QString& path);
    Q_INVOKABLE void reveal(const QString& path);

    static bool isKeeper(const DupGroup& group, const FileItem& copy) { return copy.id == group.keeper; }
    static bool isLocked(const FileItem& copy) { return copy.isProtected.value_or(false) || copy.appOwned; }
    static bool isPickable(const DupGroup& group, const FileItem& copy) {
        return !isKeeper(group, copy) && !isLocked(copy);
    }

  signals:
    void pageChanged();
    void showAppFilesChanged();

  private:
    const FileItem* copyAt(int row, int member) const;
    void pick(const FileItem& copy);
    static QCoro::Task<void> keeperTask(QPointer<CopiesListModel> self, Core* core,
                                        QPointer<IndexRevision> revision, qint64 group, qint64 file,
                                        QString path);

    Core* m_core = nullptr;
    QPointer<IndexRevision> m_revision;
    QPointer<QuickLookState> m_quickLook;
    QPointer<CleanupSelection> m_selection;
    bool m_pickFiles = false;
    bool m_showAppFiles = false;
    std::optional<DupsPage> m_page;
    std::function<void(const QStringList&)> m_reveal;
};
