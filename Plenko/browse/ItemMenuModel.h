// The context menu of one item in every file view: preview, open, show in the file manager,
// open in Browse, copy the path, hand it to the shrink queues, archive a folder, add a
// protect, flag or exclude rule, and move it to the Trash or delete it from Photos. The
// entries are computed once when the menu is made (the menu is made each time it opens);
// ItemMenu.qml shows them and calls trigger().
//
// Entries that act on many items act on the targets: the host's selected items, in the
// host's order, when the item is selected; the item alone otherwise.
//
// Rules are made from the item's name as glob patterns in which the name's own "\", "*",
// "?", "[", "]", "{" and "}" are escaped, so that a rule for "Photos [2019]" covers that folder
// and nothing else; a trailing space is written "[ ]" (the core trims patterns). Labels show
// the plain name.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

#include "BrowserItem.h"
#include "TrashRequest.h"

class AppState;
class Desktop;

// One line of the menu, as QML reads it.
class MenuEntry {
    Q_GADGET
    QML_VALUE_TYPE(menuEntry)
    Q_PROPERTY(int index MEMBER index)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(bool divider MEMBER divider)
    Q_PROPERTY(bool destructive MEMBER destructive)
    Q_PROPERTY(QString submenu MEMBER submenu)

  public:
    int index = -1;  // for trigger(); -1 for dividers and submenu heads
    QString label;
    bool enabled = true;
    bool divider = false;
    bool destructive = false;
    QString submenu;  // a head of the submenu "archive" or "protect"; empty for other lines
};

// What the menu reaches beyond the application state; empty members take the application's.
struct ItemMenuServices {
    Desktop* desktop = nullptr;  // Desktop::system()
    // A command-line tool's path by name, or none (Tools::find).
    std::function<std::optional<QString>(const QString&)> findTool;
    // Shows files selected in the file manager (Reveal::system()).
    std::function<void(const QStringList&)> reveal;
    // The Photos application to open; empty when there is none.
    std::function<QUrl()> photosApp;
};

class ItemMenuModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the view that opens the menu")
    Q_PROPERTY(QVariantList entries READ entriesVariant CONSTANT)
    Q_PROPERTY(QVariantList archiveEntries READ archiveVariant CONSTANT)
    Q_PROPERTY(QVariantList protectEntries READ protectVariant CONSTANT)

  public:
    // The menu of `item` in a host that shows `all` with `selection` selected; `canOpenFolder`
    // when the host can open a folder itself ("Open in Map", through openFolder()).
    ItemMenuModel(AppState* state, BrowserItem item, const QStringList& selection,
                  const QList<BrowserItem>& all, bool canOpenFolder, ItemMenuServices services = {},
                  QObject* parent = nullptr);

    const QList<MenuEntry>& entries() const { return m_entries; }
    const QList<MenuEntry>& archive() const { return m_archive; }
    const QList<MenuEntry>& protect() const { return m_protect; }
    const QList<BrowserItem>& targets() const { return m_targets; }

    // Runs the action of the entry with this index; unknown and disabled entries do nothing.
    Q_INVOKABLE void trigger(int index);

    // The short form of a path: the home folder at its start written "~".
    static QString shortPath(const QString& path);
    // The path without its last component.
    static QString parentPath(const QString& path);
    // `text` as a glob that matches exactly it: "\ * ? [ ] { }" escaped after a leading "~",
    // and a trailing white space as a one-character class.
    static QString globLiteral(const QString& text);

  signals:
    void openFolder(const QString& path);

  private:
    void add(QList<MenuEntry>& list, const QString& label, std::function<void()> action, bool enabled = true,
             bool destructive = false);
    static void divider(QList<MenuEntry>& list);
    void addRule(const QString& kind, const QString& pattern);

    QVariantList entriesVariant() const;
    QVariantList archiveVariant() const;
    QVariantList protectVariant() const;

    QPointer<AppState> m_state;
    BrowserItem m_item;
    QList<BrowserItem> m_targets;
    ItemMenuServices m_services;
    QList<MenuEntry> m_entries;
    QList<MenuEntry> m_archive;
    QList<MenuEntry> m_protect;
    std::vector<std::function<void()>> m_actions;  // by entry index
    std::vector<bool> m_enabled;                   // by entry index
};
