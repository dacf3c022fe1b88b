// The scan-location picker's model over real scan settings and folders in the test's home:
// covered presets and their lines, custom folders, toggling, removing and adding through a
// picker the test answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "Defaults.h"
#include "FolderPicker.h"
#include "ScanLocationsModel.h"
#include "ScanSettings.h"
#include "TestMain.h"

namespace {

// Answers each pick with what the test set: folders, a cancel, or no portal.
class AnsweringPicker final : public FolderPicker {
  public:
    enum class Answer { pick, cancel, noPortal };
    // The answer goes out before pick returns, so a test can check the settings right after
    // addCustom without running an event loop.
    void pick(const QString& startFolder) override {
        starts.append(startFolder);
        if (answer == Answer::pick)
            emit picked(paths);
        else if (answer == Answer::cancel)
            emit cancelled();
        else
            emit dialogNeeded(startFolder);
    }
    Answer answer = Answer::pick;
    QStringList paths;
    QStringList starts;
};

// Runs the model against a real ScanSettings kept in a fresh settings file; only the folder picker
// is replaced.
class ScanLocations : public ::testing::Test {
  protected:
    void SetUp() override {
        home = QDir::homePath();
        // mkpath also succeeds for a folder that is already there, so the setup can repeat for
        // each test in the same home. The folder "Gone", used further down, is deliberately absent
        // from this list.
        for (const char* name : {"Desktop", "Documents", "Downloads", "Documents/Work"})
            ASSERT_TRUE(QDir(home).mkpath(QString::fromLatin1(name)));
        defaults = std::make_unique<Defaults>(
            TestEnv::freshDir(QStringLiteral("picker")) + QStringLiteral("/settings.json"),
            QStringList{QStringLiteral("plenko")});
        settings = std::make_unique<ScanSettings>(*defaults);
        model.setPicker(&picker);
        model.setScanSettings(settings.get());
    }

    // id → "tone enabled detail" of every preset row.
    QMap<QString, QString> rows() const {
        // Keyed by id, so the expectations don't depend on the order of the rows.
        QMap<QString, QString> out;
        for (int r = 0; r < model.rowCount(); ++r) {
            const QModelIndex i = model.index(r);
            const auto get = [&](ScanLocationsModel::Role role) { return model.data(i, int(role)); };
            out.insert(get(ScanLocationsModel::Role::locationId).toString(),
                       get(ScanLocationsModel::Role::checkTone).toString() +
                           (get(ScanLocationsModel::Role::enabled).toBool() ? QStringLiteral(" on ")
                                                                            : QStringLiteral(" off ")) +
                           get(ScanLocationsModel::Role::detail).toString());
        }
        return out;
    }

    // One line per custom folder, its display path and then the "inside" note. Without a note the
    // joining space would be left at the end, as in "/srv/data ", so the line is trimmed.
    QStringList custom() const {
        QStringList out;
        for (const QVariant& v : model.custom())
            out.append((v.toMap().value(QStringLiteral("display")).toString() + QLatin1Char(' ') +
                        v.toMap().value(QStringLiteral("inside")).toString())
                           .trimmed());
        return out;
    }

    // Members are destroyed in reverse order. The model holds plain pointers to the picker and the
    // settings, and the settings are built on the defaults, so the model stays last and the
    // defaults come before the settings.
    QString home;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<ScanSettings> settings;
    AnsweringPicker picker;
    ScanLocationsModel model;
};

TEST_F(ScanLocations, CoveredPresetsSayWhereTheyAreIncluded) {
    settings->setRoots({home});
    QMap<QString, QString> r = rows();
    EXPECT_EQ(r.value(QStringLiteral("home")),
              QStringLiteral("accent on All your files, including everything below"));
    // A preset below a chosen root reads as off because the root already covers it, while "mac"
    // stays on since nothing chosen contains it.
    EXPECT_EQ(r.value(QStringLiteral("desktop")), QStringLiteral("secondary off Included in Home folder"));
    EXPECT_EQ(r.value(QStringLiteral("mac")),
              QStringLiteral("faint on Everything readable, including system folders"));

    // toggle works on the path and ignores the row's enabled state: the covered Desktop still
    // becomes a root of its own. Its row then turns to "accent on" but keeps the note about the
    // home folder.
    model.toggle(home + QStringLiteral("/Desktop"));
    EXPECT_EQ(settings->roots(), (QStringList{home, home + QStringLiteral("/Desktop")}));
    EXPECT_EQ(rows().value(QStringLiteral("desktop")), QStringLiteral("accent on Included in Home folder"));

    // With "/" as the root, the home folder is itself covered, and the presets below it name the
    // computer, not the home folder, as what includes them.
    settings->setRoots({QStringLiteral("/")});
    r = rows();
    for (const QString& id : {QStringLiteral("home"), QStringLiteral("desktop"), QStringLiteral("downloads")})
        EXPECT_EQ(r.value(id), QStringLiteral("secondary off Included in Entire computer"))
            << id.toStdString();
    // The first ten characters are just the tone and the state, "accent on ", so the wording of
    // the detail is left open here.
    EXPECT_EQ(r.value(QStringLiteral("mac")).left(10), QStringLiteral("accent on "));
}

TEST_F(ScanLocations, CustomFoldersShowWhereTheyLie) {
    settings->setRoots({home + QStringLiteral("/Documents"), home + QStringLiteral("/Documents/Work"),
                        QStringLiteral("/srv/data"), home + QStringLiteral("/Gone")});
    // Documents is a preset and so has no custom line, yet it still counts as the folder that Work
    // lies inside. Paths under home are shortened to "~", and a folder that doesn't exist on disk
    // is listed like the others.
    EXPECT_EQ(custom(), (QStringList{"~/Documents/Work (inside ~/Documents)", "/srv/data", "~/Gone"}));
    model.remove(QStringLiteral("/srv/data"));
    EXPECT_EQ(custom(), (QStringList{"~/Documents/Work (inside ~/Documents)", "~/Gone"}));
}

TEST_F(ScanLocations, AddingThroughThePicker) {
    settings->setRoots({home + QStringLiteral("/Documents")});
    // One path that is already a root, one that belongs to a preset and one that is neither, so a
    // single pick covers the three outcomes.
    picker.paths = {home + QStringLiteral("/Documents"), home + QStringLiteral("/Downloads"),
                    QStringLiteral("/srv/data")};
    model.addCustom();
    EXPECT_EQ(picker.starts, QStringList{home});
    // The listed folder is not added twice; Downloads turns its preset on.
    EXPECT_EQ(settings->roots(),
              (QStringList{home + QStringLiteral("/Documents"), home + QStringLiteral("/Downloads"),
                           QStringLiteral("/srv/data")}));
    EXPECT_EQ(custom(), QStringList{"/srv/data"});
    EXPECT_TRUE(rows().value(QStringLiteral("downloads")).startsWith(QStringLiteral("accent on")));

    picker.answer = AnsweringPicker::Answer::cancel;
    model.addCustom();
    EXPECT_EQ(settings->roots().size(), 3);

    // Without a portal the view is asked to show its dialog; its choice comes back here.
    picker.answer = AnsweringPicker::Answer::noPortal;
    // The spy has to exist before addCustom, because the picker answers during that call.
    QSignalSpy dialog(&model, &ScanLocationsModel::dialogNeeded);
    model.addCustom();
    ASSERT_EQ(dialog.count(), 1);
    // The picker hands over a plain path; the model passes it on as a file URL.
    EXPECT_EQ(dialog[0][0].toUrl(), QUrl::fromLocalFile(home));
    model.addFolder(QUrl::fromLocalFile(QStringLiteral("/opt")));
    EXPECT_EQ(settings->roots().last(), QStringLiteral("/opt"));
    // The dialog's URL comes back as the folder's own path, whatever its name holds; a URL of
    // no local file adds nothing.
    for (const QString& name : {QStringLiteral("a#b"), QStringLiteral("what?"), QStringLiteral("100%20 off"),
                                QStringLiteral("<b>x")}) {
        // In a URL "#" starts a fragment, "?" starts a query and "%20" stands for a space, so a
        // model that took the URL's text instead of its local path would store a different folder.
        // None of these folders is created; adding doesn't need them to exist.
        const QString folder = home + QLatin1Char('/') + name;
        model.addFolder(QUrl::fromLocalFile(folder));
        EXPECT_EQ(settings->roots().last(), folder);
    }
    const qsizetype before = settings->roots().size();
    model.addFolder(QUrl(QStringLiteral("https://example.org/folder")));
    EXPECT_EQ(settings->roots().size(), before);

    // An answer the model did not ask for (another view's choice) changes nothing.
    emit picker.picked({QStringLiteral("/elsewhere")});
    // The picker emits here without a preceding addCustom, so the model has to remember whether it
    // is waiting for an answer.
    EXPECT_FALSE(settings->roots().contains(QStringLiteral("/elsewhere")));
}

TEST_F(ScanLocations, RemovingTheLastRootLeavesItEmpty) {
    settings->setRoots({home});
    EXPECT_FALSE(model.empty());
    QSignalSpy changed(&model, &ScanLocationsModel::changed);
    // Toggling a chosen root removes it, even when it is the last one; no default root is put back
    // in its place.
    model.toggle(home);
    EXPECT_TRUE(settings->roots().isEmpty());
    EXPECT_TRUE(model.empty());
    // At least one signal is required, not exactly one, so the model is free to announce a single
    // toggle more than once.
    EXPECT_GE(changed.count(), 1);
}

}  // namespace
