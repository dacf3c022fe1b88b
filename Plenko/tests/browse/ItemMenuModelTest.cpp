// The item menu: which entries exist for which item and selection, what they act on, the
// labels and rule patterns (names escaped as glob text), the archive formats by tool, the
// Photos entries, copying the path and the trash request. Over the state on the fake core.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "BrowseFakes.h"
#include "ItemMenuModel.h"

namespace {

using browsefake::RecordingDesktop;

BrowserItem fileItem(const QString& path, qint64 size = 10) {
    BrowserItem i;
    i.path = path;
    i.name = QFileInfo(path).fileName();
    i.kind = QStringLiteral("other");
    i.size = size;
    return i;
}

BrowserItem folderItem(const QString& path, qint64 size = 100) {
    BrowserItem i = fileItem(path, size);
    i.kind = QStringLiteral("folder");
    i.isFolder = true;
    return i;
}

// Turns each divider into "--", so that one list comparison checks the wording, the order and the
// places of the dividers.
QStringList labels(const QList<MenuEntry>& entries) {
    QStringList out;
    for (const MenuEntry& e : entries) out.append(e.divider ? QStringLiteral("--") : e.label);
    return out;
}

class ItemMenuTest : public browsefake::BrowseStateTest {
  protected:
    void SetUp() override {
        BrowseStateTest::SetUp();
        tools = {QStringLiteral("7zz"), QStringLiteral("zstd")};
        services.desktop = &desktop;
        // Looks the name up in `tools` at the time of the call, which lets a test take a tool away
        // and build another menu without new services.
        services.findTool = [this](const QString& name) -> std::optional<QString> {
            if (tools.contains(name)) return QStringLiteral("/usr/bin/") + name;
            return std::nullopt;
        };
        services.photosApp = [this] { return photosApp; };
        services.reveal = [this](const QStringList& paths) { revealed.append(paths); };
        // Every request is answered with success, and those that add a rule are also kept in
        // `ruleAdds` in the order they arrive.
        fake::state().answer = [this](const fake::json& r) -> fake::json {
            if (r.value("op", "") == "rule_add") ruleAdds.push_back(r);
            return {{"ok", true}};
        };
    }

    // With no list of shown items given, the clicked item is the sole one shown. Tests about
    // selections pass the list themselves, because what a menu acts on depends on it.
    std::unique_ptr<ItemMenuModel> menu(const BrowserItem& item, const QStringList& selection = {},
                                        const QList<BrowserItem>& all = {}, bool canOpenFolder = false) {
        if (!app) start();
        return std::make_unique<ItemMenuModel>(app.get(), item, selection, all.isEmpty() ? QList{item} : all,
                                               canOpenFolder, services);
    }

    // Runs the entry with this label from any of the three lists.
    static void run(ItemMenuModel& m, const QString& label) {
        // Taking the addresses works because the three accessors return references; returned by
        // value, this would not compile. Labels are compared exactly, including the ellipsis and
        // any count. `trigger` takes the entry's own index, not its position in the list it was
        // found in.
        for (const auto* list : {&m.entries(), &m.archive(), &m.protect()})
            for (const MenuEntry& e : *list)
                if (!e.divider && e.label == label) return m.trigger(e.index);
        // Records a failure without stopping the test, so the checks after a missing entry still
        // run and may fail as well.
        ADD_FAILURE() << "no entry " << label.toStdString();
    }

    // Creates the folder on disk, missing parents included, whereas `folderItem` just describes
    // one.
    QString makeDir(const QString& relative) {
        const QString path = home + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }

    RecordingDesktop desktop;
    ItemMenuServices services;
    QStringList tools;
    QUrl photosApp;
    QList<QStringList> revealed;
    std::vector<fake::json> ruleAdds;
};

TEST_F(ItemMenuTest, EntriesOfAFileAndTheirTargets) {
    const BrowserItem a = fileItem(home + QStringLiteral("/Pictures/a.jpg"));
    const BrowserItem b = fileItem(home + QStringLiteral("/Pictures/b.jpg"));
    const BrowserItem c = fileItem(home + QStringLiteral("/Pictures/c.pdf"));
    const BrowserItem other = fileItem(home + QStringLiteral("/Pictures/other.jpg"));
    // The host shows a, b, other, c while the selection below is c, a, b. The expected a, b, c is
    // therefore the host's order with the unselected item left out, not the order of selection.
    const QList<BrowserItem> all{a, b, other, c};
    const QStringList three{c.path, a.path, b.path};

    // Not selected while others are: the item alone.
    auto alone = menu(other, three, all);
    // Shrinking is offered although `fileItem` sets the kind to "other". The notes.txt of the next
    // test has that same kind and size and does not count as shrinkable, so the difference comes
    // from the path or name.
    EXPECT_EQ(labels(alone->entries()),
              QStringList({"Quick Look", "Open", "Show in File Manager", "Show in Browse", "Copy Path",
                           "Shrink…", "Add to Shrinker", "--", "Protect", "--", "Move to Trash…"}));
    ASSERT_EQ(alone->targets().size(), 1);

    // One of three selected: plural labels, counted trash label, Quick Look over the three in
    // the host's order starting at the clicked one.
    auto many = menu(b, three, all);
    EXPECT_EQ(labels(many->entries()),
              QStringList({"Quick Look", "Open", "Show in File Manager", "Show in Browse", "Copy Path",
                           "Shrink 3 Items…", "Add 3 Items to Shrinker", "--", "Protect", "--",
                           "Move 3 Items to Trash…"}));
    run(*many, QStringLiteral("Quick Look"));
    ASSERT_TRUE(app->quickLook()->url().has_value());
    // The preview opens at b, the clicked item, although a comes first among the items it steps
    // through.
    EXPECT_EQ(app->quickLook()->url()->toLocalFile(), b.path);
    QStringList shown;
    for (const QUrl& u : app->quickLook()->items()) shown.append(u.toLocalFile());
    EXPECT_EQ(shown, QStringList({a.path, b.path, c.path}));

    // Single-item entries still concern the clicked item.
    run(*many, QStringLiteral("Open"));
    run(*many, QStringLiteral("Show in File Manager"));
    run(*many, QStringLiteral("Copy Path"));
    // One call with one path: revealing ignores the other two selected items.
    EXPECT_EQ(revealed, QList<QStringList>{{b.path}});
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0].toLocalFile(), b.path);
    EXPECT_EQ(desktop.copied, QStringList{b.path});
    EXPECT_EQ(app->toastText(), QStringLiteral("Path copied"));
    // Copying a path leaves nothing to undo, so its toast carries no undo batch.
    EXPECT_TRUE(app->toastUndoBatch().isEmpty());
    run(*many, QStringLiteral("Show in Browse"));
    // The focus goes to the folder that holds the item, not to the item itself, and the page
    // changes with it.
    EXPECT_EQ(app->focusPath(), std::optional(home + QStringLiteral("/Pictures")));
    EXPECT_EQ(app->page(), Page::browse);

    run(*many, QStringLiteral("Move 3 Items to Trash…"));
    ASSERT_TRUE(app->pendingTrash().has_value());
    EXPECT_EQ(app->pendingTrash()->source, QStringLiteral("manual"));
    EXPECT_TRUE(app->pendingTrash()->sourceOf.isEmpty());
    // The request lists the targets in the host's order, each with the size of its item, here the
    // default 10 of `fileItem`.
    EXPECT_EQ(app->pendingTrash()->items, QList<TrashItem>({{a.path, 10}, {b.path, 10}, {c.path, 10}}));
}

TEST_F(ItemMenuTest, FoldersArchiveAndShrink) {
    const BrowserItem old = folderItem(makeDir(QStringLiteral("Projects/old")));
    const BrowserItem note = fileItem(home + QStringLiteral("/Projects/notes.txt"));
    const QList<BrowserItem> all{old, note};

    auto alone = menu(old, {}, all, true);
    EXPECT_EQ(labels(alone->entries()).first(), QStringLiteral("Open in Map"));
    EXPECT_TRUE(labels(alone->entries()).contains(QStringLiteral("Archive Folder")));
    EXPECT_EQ(labels(alone->archive()), QStringList({"As .tar.xz", "As .7z", "As .tar.zst"}));
    // The spy has to be connected before the entry runs, or the signal would be missed.
    QSignalSpy opened(alone.get(), &ItemMenuModel::openFolder);
    run(*alone, QStringLiteral("Open in Map"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), old.path);
    run(*alone, QStringLiteral("As .tar.xz"));
    ASSERT_TRUE(app->pendingArchive().has_value());
    EXPECT_EQ(app->pendingArchive()->path, old.path);
    // The folder on disk is empty, so the 100 is the size carried by the item and not one measured
    // for the request.
    EXPECT_EQ(app->pendingArchive()->size, 100);

    // A folder and an unshrinkable file, both selected: only the folder counts, and a
    // selected folder among several never offers archiving.
    auto both = menu(old, {old.path, note.path}, all, false);
    const QStringList l = labels(both->entries());
    // One shrinkable target gives the singular label even though two items are selected.
    EXPECT_TRUE(l.contains(QStringLiteral("Shrink…")));
    EXPECT_TRUE(l.contains(QStringLiteral("Add to Shrinker")));
    EXPECT_FALSE(l.contains(QStringLiteral("Archive Folder")));
    EXPECT_FALSE(l.contains(QStringLiteral("Open in Map")));  // no open-folder action

    // A missing tool disables its format and says what it needs.
    tools = {QStringLiteral("zstd")};
    auto noSeven = menu(old);
    // A format whose tool is missing stays in the list, so the positions used below hold: 0 is
    // .tar.xz, 1 is .7z and 2 is .tar.zst. The first stays enabled although `tools` has no entry
    // for it.
    ASSERT_EQ(noSeven->archive().size(), 3);
    EXPECT_TRUE(noSeven->archive()[0].enabled);
    EXPECT_EQ(noSeven->archive()[1].label, QStringLiteral("As .7z (needs 7-Zip)"));
    EXPECT_FALSE(noSeven->archive()[1].enabled);
    // The .tar.xz entry run earlier left a request behind. Without clearing it, the check below
    // would find that one.
    app->setPendingArchive(std::nullopt);
    // Triggers the disabled entry directly: the model itself has to ignore it, whatever a view
    // would let through.
    noSeven->trigger(noSeven->archive()[1].index);
    EXPECT_FALSE(app->pendingArchive().has_value());
    tools.clear();
    EXPECT_EQ(menu(old)->archive()[2].label, QStringLiteral("As .tar.zst (needs zstd)"));

    // The home folder itself can never be archived.
    EXPECT_FALSE(labels(menu(folderItem(home))->entries()).contains(QStringLiteral("Archive Folder")));
}

TEST_F(ItemMenuTest, PhotosItems) {
    const BrowserItem inLibrary =
        fileItem(home + QStringLiteral("/Pictures/P.photoslibrary/originals/A/x.heic"));
    const BrowserItem asset = fileItem(QStringLiteral("photos://ABC/L0/001/IMG_1.HEIC"));
    for (const BrowserItem& item : {inLibrary, asset}) {
        SCOPED_TRACE(item.path.toStdString());
        // The first pass leaves a viewer set, so it is cleared before the case without one.
        photosApp = QUrl();
        QStringList l = labels(menu(item)->entries());
        EXPECT_FALSE(l.contains(QStringLiteral("Show in Browse")));
        EXPECT_FALSE(l.contains(QStringLiteral("Open Photos")));  // no viewer to open
        EXPECT_EQ(l.last(), QStringLiteral("Delete from Photos…"));
        photosApp = QUrl::fromLocalFile(QStringLiteral("/usr/bin/photos-viewer"));
        auto m = menu(item);
        l = labels(m->entries());
        EXPECT_EQ(l.mid(l.size() - 2), QStringList({"Open Photos", "Delete from Photos…"}));
        // The desktop's record is shared by both passes. Without clearing it, the second would
        // find two opened links where one is expected.
        desktop.opened.clear();
        run(*m, QStringLiteral("Open Photos"));
        EXPECT_EQ(desktop.opened, QList<QUrl>{photosApp});
    }
}

TEST_F(ItemMenuTest, SelectedButNotShown) {
    // The selection holds the item, but the host shows none of the selected items.
    const BrowserItem item = fileItem(home + QStringLiteral("/a.jpg"));
    // The model is built directly here, so the app has to be started first, which `menu` otherwise
    // does.
    start();
    ItemMenuModel m(app.get(), item, {item.path}, {fileItem(home + QStringLiteral("/b.jpg"))}, false,
                    services);
    // The item is in the selection, so the targets are the selected items that are shown. The host
    // shows just b.jpg, which is not selected, and that leaves none.
    EXPECT_TRUE(m.targets().isEmpty());
    const QStringList l = labels(m.entries());
    EXPECT_FALSE(l.contains(QStringLiteral("Shrink…")));
    // No targets gives the same uncounted label as one target, and the entry stays in the menu.
    // Running it makes no request, since there is nothing to move.
    EXPECT_EQ(l.last(), QStringLiteral("Move to Trash…"));
    run(m, QStringLiteral("Move to Trash…"));
    EXPECT_FALSE(app->pendingTrash().has_value());
    run(m, QStringLiteral("Quick Look"));
    ASSERT_TRUE(app->quickLook()->url().has_value());
    // Quick Look falls back to the clicked item alone when no target is left to step through.
    EXPECT_EQ(app->quickLook()->url()->toLocalFile(), item.path);
    EXPECT_EQ(app->quickLook()->items().size(), 1);
}

TEST_F(ItemMenuTest, ProtectEntriesAndTheirPatterns) {
    struct Case {
        BrowserItem item;
        QStringList labels;
        std::vector<std::pair<std::string, QString>> rules;  // kind and pattern of each entry
    };
    // With a home of /x/ann this is /x/anna/Old. It begins with the home's text but lies outside
    // it, so it has to stay a full path; a bare prefix test would shorten it to "~a/Old".
    const QString anna = home + QStringLiteral("a/Old");  // a sibling of the home folder
    // The scan entry names a folder itself but, for a file, the folder around it. Files with a dot
    // in the name also get two extension entries, made from the text after the dot with its case
    // kept: report.PDF gives *.PDF and .bashrc gives *.bashrc. Makefile has no dot and gets
    // neither, and folders get none.
    const std::vector<Case> cases = {
        {folderItem(home + QStringLiteral("/Projects/old")),
         {"Never suggest trashing “old”", "Never suggest anything in ~/Projects", "--",
          "Don't scan ~/Projects/old"},
         {{"protect", "~/Projects/old"}, {"protect", "~/Projects"}, {"exclude", "~/Projects/old"}}},
        {fileItem(home + QStringLiteral("/Projects/old/report.PDF")),
         {"Never suggest trashing “report.PDF”", "Never suggest anything in ~/Projects/old",
          "Never suggest *.PDF files", "Always flag *.PDF files", "--", "Don't scan ~/Projects/old"},
         {{"protect", "~/Projects/old/report.PDF"},
          {"protect", "~/Projects/old"},
          {"protect", "*.PDF"},
          {"flag", "*.PDF"},
          {"exclude", "~/Projects/old"}}},
        {fileItem(home + QStringLiteral("/Makefile")),
         {"Never suggest trashing “Makefile”", "Never suggest anything in ~", "--", "Don't scan ~"},
         {{"protect", "~/Makefile"}, {"protect", "~"}, {"exclude", "~"}}},
        {fileItem(home + QStringLiteral("/.bashrc")),
         {"Never suggest trashing “.bashrc”", "Never suggest anything in ~", "Never suggest *.bashrc files",
          "Always flag *.bashrc files", "--", "Don't scan ~"},
         {{"protect", "~/.bashrc"},
          {"protect", "~"},
          {"protect", "*.bashrc"},
          {"flag", "*.bashrc"},
          {"exclude", "~"}}},
        {folderItem(QStringLiteral("/Volumes/Disk/Movies")),
         {"Never suggest trashing “Movies”", "Never suggest anything in /Volumes/Disk", "--",
          "Don't scan /Volumes/Disk/Movies"},
         {{"protect", "/Volumes/Disk/Movies"},
          {"protect", "/Volumes/Disk"},
          {"exclude", "/Volumes/Disk/Movies"}}},
        {folderItem(anna),
         {"Never suggest trashing “Old”", "Never suggest anything in " + home + "a", "--",
          "Don't scan " + anna},
         {{"protect", anna}, {"protect", home + "a"}, {"exclude", anna}}},
        // Glob characters of the name are escaped in patterns, never in labels.
        {fileItem(home + QStringLiteral("/Photos [2019]/a{1}*.j?g")),
         {"Never suggest trashing “a{1}*.j?g”", "Never suggest anything in ~/Photos [2019]",
          "Never suggest *.j?g files", "Always flag *.j?g files", "--", "Don't scan ~/Photos [2019]"},
         {{"protect", "~/Photos \\[2019\\]/a\\{1\\}\\*.j\\?g"},
          {"protect", "~/Photos \\[2019\\]"},
          {"protect", "*.j\\?g"},
          {"flag", "*.j\\?g"},
          {"exclude", "~/Photos \\[2019\\]"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.path.toStdString());
        auto m = menu(c.item);
        EXPECT_EQ(labels(m->protect()), c.labels);
        // Drops the requests of the case before, since the comparison below goes by position from
        // 0.
        ruleAdds.clear();
        for (const MenuEntry& e : m->protect())
            if (!e.divider) m->trigger(e.index);
        // Triggering does not wait for the core, so the requests are awaited here. The assertion
        // stops the test if the count differs, which keeps the indexing below within `ruleAdds`.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ruleAdds.size() == c.rules.size(); }, 3000));
        for (size_t i = 0; i < c.rules.size(); ++i) {
            EXPECT_EQ(ruleAdds[i]["kind"], c.rules[i].first);
            EXPECT_EQ(QString::fromStdString(ruleAdds[i]["pattern"].get<std::string>()), c.rules[i].second);
            // A rule made from the menu is sent without a note field at all, not with an empty
            // one.
            EXPECT_FALSE(ruleAdds[i].contains("note"));
        }
    }
}

TEST(ItemMenuModel, GlobLiteral) {
    // Backslashes are doubled by C++ here, so the second case turns one backslash into two. A
    // space at the end becomes the class [ ], which matches one space and ends the pattern in a
    // character that trimming leaves alone. With two spaces, wrapping the last is enough: the
    // first is no longer at the end. A tilde passes through unchanged.
    const std::vector<std::pair<QString, QString>> cases = {
        {"~/Photos [2019]", "~/Photos \\[2019\\]"},
        {"~/a\\b", "~/a\\\\b"},
        {"/x/{a,b}?*", "/x/\\{a,b\\}\\?\\*"},
        {"~/Trip ", "~/Trip[ ]"},
        {"~/two  ", "~/two [ ]"},
        {"~~", "~~"},
        {"plain", "plain"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(ItemMenuModel::globLiteral(text), want) << text.toStdString();
    // Cutting "/a" at its last slash would leave an empty text; the parent of a top-level path has
    // to be the root.
    EXPECT_EQ(ItemMenuModel::parentPath(QStringLiteral("/a")), QStringLiteral("/"));
    EXPECT_EQ(ItemMenuModel::parentPath(QStringLiteral("/a/b/c")), QStringLiteral("/a/b"));
}

}  // namespace
