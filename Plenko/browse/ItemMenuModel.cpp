/*
 * Builds the context menu of one item in a single pass and later runs the line that was clicked.
 * The constructor fills in missing services, settles the targets, then adds lines to three lists:
 * the main menu and the archive and protect submenus. add() numbers each line that can be clicked
 * and stores its action under that number, so one numbering covers the three lists and trigger()
 * needs nothing but the number. The actions carry copies of paths and sizes taken while the menu
 * was built, and those that go through m_state test it first, since it may be gone by the time of
 * the click.
 */
#include "ItemMenuModel.h"

#include <QDir>
#include <QSet>
#include <QVariant>

#include "AppState.h"
#include "BrowserSort.h"
#include "Desktop.h"
#include "DisplayPath.h"
#include "DocSettings.h"
#include "PhotosLibrary.h"
#include "Reveal.h"
#include "ShrinkEngine.h"
#include "Tools.h"

namespace {

// The shrink and trash actions carry these copies, so they hand over the sizes known when the menu
// was built.
QList<TrashItem> pairsOf(const QList<BrowserItem>& items) {
    QList<TrashItem> out;
    for (const BrowserItem& i : items) out.append(TrashItem{i.path, i.size, i.isFolder});
    return out;
}

QVariantList variants(const QList<MenuEntry>& entries) {
    QVariantList out;
    for (const MenuEntry& e : entries) out.append(QVariant::fromValue(e));
    return out;
}

}  // namespace

ItemMenuModel::ItemMenuModel(AppState* state, BrowserItem item, const QStringList& selection,
                             const QList<BrowserItem>& all, bool canOpenFolder, ItemMenuServices services,
                             QObject* parent)
    : QObject(parent), m_state(state), m_item(std::move(item)), m_services(std::move(services)) {
    // The defaults go in before the first line is built: findTool and photosApp can be called
    // further down in this constructor, the other two when a line is clicked.
    if (!m_services.desktop) m_services.desktop = &Desktop::system();
    if (!m_services.photosApp) m_services.photosApp = [] { return PhotosLibrary::shared().appURL(); };
    if (!m_services.findTool) m_services.findTool = Tools::find;
    if (!m_services.reveal)
        m_services.reveal = [](const QStringList& paths) { Reveal::system().show(paths); };

    const QSet<QString> selected(selection.begin(), selection.end());
    // Walking `all` rather than the selection gives the host's order: with `all` a, b, c and a
    // selection of c, a, the targets are a, c. A menu opened on b acts on b alone.
    if (selected.contains(m_item.path)) {
        for (const BrowserItem& i : all)
            if (selected.contains(i.path)) m_targets.append(i);
    } else {
        m_targets = {m_item};
    }
    QList<BrowserItem> shrinkable;
    for (const BrowserItem& t : m_targets) {
        // Folders pass without a check. A file needs the state to accept it, so without a state no
        // file gets a shrink line.
        if (t.isFolder || (m_state && m_state->shrinkable(t.path))) shrinkable.append(t);
    }
    QStringList targetPaths;
    for (const BrowserItem& t : m_targets) targetPaths.append(t.path);
    const QString path = m_item.path;
    const QString parentFolder = parentPath(path);
    const bool inLibrary = TrashRequest::isLibraryPath(path);

    if (m_item.isFolder && canOpenFolder)
        add(m_entries, QStringLiteral("Open in Map"), [this, path] { emit openFolder(path); });
    add(m_entries, QStringLiteral("Quick Look"), [this, targetPaths, path] {
        if (m_state) m_state->quickLook()->toggle(targetPaths, path);
    });
    add(m_entries, QStringLiteral("Open"),
        [this, path] { m_services.desktop->open(QUrl::fromLocalFile(path)); });
    add(m_entries, QStringLiteral("Show in File Manager"), [this, path] { m_services.reveal({path}); });
    if (!inLibrary)
        add(m_entries, QStringLiteral("Show in Browse"), [this, path, parentFolder] {
            if (m_state) m_state->showInFolderMap(m_item.isFolder ? path : parentFolder);
        });
    add(m_entries, QStringLiteral("Copy Path"), [this, path] {
        m_services.desktop->copy(path);
        if (m_state) m_state->setToast(Toast{QStringLiteral("Path copied"), std::nullopt});
    });
    if (!shrinkable.isEmpty()) {
        // n counts the shrinkable targets, not the selection: with five items selected and three
        // of them shrinkable, the label reads “Shrink 3 Items…” and the action gets those three.
        const qsizetype n = shrinkable.size();
        const QList<TrashItem> pairs = pairsOf(shrinkable);
        add(m_entries, n == 1 ? QStringLiteral("Shrink…") : QStringLiteral("Shrink %1 Items…").arg(n),
            [this, pairs] {
                if (m_state) m_state->compress(pairs);
            });
        add(m_entries,
            n == 1 ? QStringLiteral("Add to Shrinker") : QStringLiteral("Add %1 Items to Shrinker").arg(n),
            [this, pairs] {
                if (m_state) m_state->addToShrinker(pairs);
            });
    }
    if (m_item.isFolder && m_targets.size() == 1 && ShrinkEngine::canArchive(path)) {
        // The head goes in without add(), so its index stays -1 and trigger() ignores it. The
        // lines under it are collected in m_archive.
        MenuEntry head;
        head.label = QStringLiteral("Archive Folder");
        head.submenu = QStringLiteral("archive");
        m_entries.append(head);
        struct Format {
            DocSettings::ArchiveFormat format;
            const char* extension;
            const char* tool;
            const char* note;
        };
        const Format formats[] = {{DocSettings::ArchiveFormat::tarXz, "tar.xz", nullptr, nullptr},
                                  {DocSettings::ArchiveFormat::sevenZip, "7z", "7zz", " (needs 7-Zip)"},
                                  {DocSettings::ArchiveFormat::tarZst, "tar.zst", "zstd", " (needs zstd)"}};
        for (const Format& f : formats) {
            // A format with no tool named counts as present. A missing tool keeps its line visible
            // but disabled, with the note added: without zstd the label is “As .tar.zst (needs
            // zstd)”.
            const bool present =
                !f.tool || (m_services.findTool && m_services.findTool(QString::fromLatin1(f.tool)));
            QString label = QStringLiteral("As .") + QLatin1String(f.extension);
            if (!present) label += QLatin1String(f.note);
            const qint64 size = m_item.size;
            const DocSettings::ArchiveFormat format = f.format;
            add(
                m_archive, label,
                [this, path, size, format] {
                    if (m_state) m_state->requestArchive(path, size, format);
                },
                present);
        }
    }
    divider(m_entries);

    MenuEntry protectHead;
    protectHead.label = QStringLiteral("Protect");
    protectHead.submenu = QStringLiteral("protect");
    m_entries.append(protectHead);
    // The rules are written from the short paths, so an item in the home folder gives a pattern
    // that starts with “~”, which globLiteral() leaves unescaped.
    const QString shortItem = shortPath(path);
    const QString shortParent = shortPath(parentFolder);
    add(m_protect, QStringLiteral("Never suggest trashing “") + m_item.name + QStringLiteral("”"),
        [this, shortItem] { addRule(QStringLiteral("protect"), globLiteral(shortItem)); });
    add(m_protect, QStringLiteral("Never suggest anything in ") + shortParent,
        [this, shortParent] { addRule(QStringLiteral("protect"), globLiteral(shortParent)); });
    if (!m_item.isFolder && m_item.name.contains(QLatin1Char('.'))) {
        // The last non-empty part counts as the extension: “backup.tar.gz” gives “*.gz”. The label
        // shows it plain, the pattern holds it escaped.
        const QStringList parts = m_item.name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
        const QString ext = parts.isEmpty() ? QString() : parts.last();
        const QString pattern = QStringLiteral("*.") + globLiteral(ext);
        add(m_protect, QStringLiteral("Never suggest *.") + ext + QStringLiteral(" files"),
            [this, pattern] { addRule(QStringLiteral("protect"), pattern); });
        add(m_protect, QStringLiteral("Always flag *.") + ext + QStringLiteral(" files"),
            [this, pattern] { addRule(QStringLiteral("flag"), pattern); });
    }
    divider(m_protect);
    // For a file the rule covers the whole folder that holds it, so the label names that folder
    // and not the file.
    const QString scanFolder = shortPath(m_item.isFolder ? path : parentFolder);
    add(m_protect, QStringLiteral("Don't scan ") + scanFolder,
        [this, scanFolder] { addRule(QStringLiteral("exclude"), globLiteral(scanFolder)); });
    divider(m_entries);

    if (inLibrary) {
        // The application is looked up while the menu is built; an empty URL leaves the line out.
        const QUrl app = m_services.photosApp();
        if (!app.isEmpty())
            add(m_entries, QStringLiteral("Open Photos"), [this, app] { m_services.desktop->open(app); });
    }
    const QList<TrashItem> trashPairs = pairsOf(m_targets);
    add(
        m_entries, TrashLabel::text(targetPaths, true),
        [this, trashPairs] {
            if (!m_state || trashPairs.isEmpty()) return;
            // The click removes nothing by itself: it leaves a request for the targets pending in
            // the state.
            m_state->setPendingTrash(TrashRequest(trashPairs, QStringLiteral("manual")));
        },
        true, true);
}

// The action and its flag are appended together, so both vectors keep the same length and the
// index, taken before the append, points at the entry's own action. Numbers follow the order of
// the add() calls across the lists, not the rows: an archive line added after six main lines gets
// index 6.
void ItemMenuModel::add(QList<MenuEntry>& list, const QString& label, std::function<void()> action,
                        bool enabled, bool destructive) {
    MenuEntry e;
    e.index = int(m_actions.size());
    e.label = label;
    e.enabled = enabled;
    e.destructive = destructive;
    list.append(e);
    m_actions.push_back(std::move(action));
    m_enabled.push_back(enabled);
}

// Leaves the index at -1 and m_actions untouched, so dividers don't shift the numbering.
void ItemMenuModel::divider(QList<MenuEntry>& list) {
    MenuEntry e;
    e.divider = true;
    list.append(e);
}

void ItemMenuModel::trigger(int index) {
    // The sign is tested before the cast to size_t, which would turn -1 into a huge number.
    if (index < 0 || size_t(index) >= m_actions.size() || !m_enabled[size_t(index)]) return;
    m_actions[size_t(index)]();
}

void ItemMenuModel::addRule(const QString& kind, const QString& pattern) {
    // The task reports through the state (toast or alert); the menu is closed by then.
    if (m_state) m_state->addRule(kind, pattern);
}

QString ItemMenuModel::shortPath(const QString& path) {
    return displayPath(path);
}

// “/a/b” gives “/a”, “/a” gives “/” rather than an empty string, and a name without a slash gives
// an empty string.
QString ItemMenuModel::parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// “~/Photos [2019]” becomes “~/Photos \[2019\]”, and “~/Work ” with its trailing space becomes
// “~/Work[ ]”. An empty text gives an empty pattern.
QString ItemMenuModel::globLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    qsizetype i = 0;
    if (text.startsWith(QLatin1Char('~'))) {
        out += QLatin1Char('~');
        i = 1;
    }
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == text.size() - 1 && c.isSpace()) {
            out += QLatin1Char('[') + c + QLatin1Char(']');
        } else {
            if (QStringView(u"\\*?[]{}").contains(c)) out += QLatin1Char('\\');
            out += c;
        }
    }
    return out;
}

// This and the two getters below build a new list at each read; the properties can be CONSTANT
// because the entries don't change after the constructor.
QVariantList ItemMenuModel::entriesVariant() const {
    return variants(m_entries);
}

QVariantList ItemMenuModel::archiveVariant() const {
    return variants(m_archive);
}

QVariantList ItemMenuModel::protectVariant() const {
    return variants(m_protect);
}
