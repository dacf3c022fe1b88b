// The permissions panel's cards over a permission model with set probes: which cards there
// are, each pill's text and tone, the folder labels and the buttons, and what the buttons do.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "PermissionCards.h"
#include "PermissionsRig.h"
#include "StateFixture.h"
#include "SystemProxy.h"
#include "TestMain.h"

namespace {

// An id with no card gives an empty map, not a failure: pill() then returns just "/" and
// buttonTexts() an empty list.
QVariantMap cardOf(const PermissionCards& cards, const QString& id) {
    for (const QVariant& c : cards.cards())
        if (c.toMap().value(QStringLiteral("id")).toString() == id) return c.toMap();
    return {};
}

QStringList buttonTexts(const QVariantMap& card) {
    QStringList out;
    for (const QVariant& b : card.value(QStringLiteral("buttons")).toList())
        out.append(b.toMap().value(QStringLiteral("text")).toString());
    return out;
}

// Joins text and tone, as in "Granted/green", so that one comparison checks both and a failure
// prints both.
QString pill(const QVariantMap& card) {
    return card.value(QStringLiteral("pillText")).toString() + QLatin1Char('/') +
           card.value(QStringLiteral("pillTone")).toString();
}

// The folders pill combines the sandbox with the three folder probes. A granted sandbox settles it
// alone; otherwise a refused folder gives "Not granted", an unknown one "Checking…", and folders
// that are granted or not applicable give "Granted".
TEST(PermissionCards, PillsAndButtonsFollowTheModel) {
    struct Case {
        const char* name;
        Status fullDisk;
        // A path left out reads as denied. In the third case that is what refuses Downloads, while
        // Desktop and Documents are granted.
        QMap<QString, Status> folders;
        PhotosAccess photos;
        Status spotlight;
        QString foldersPill;
        QStringList folderButtons;
        QString photosPill;
        // Follows the consent state: "Allow Access…" while the user has not been asked, "Change
        // Access…" after a refusal, and no button once access is authorized or limited.
        QStringList photoButtons;
        QString lastUsedPill;
    };
    const QString desk = QStringLiteral("/h/Desktop"), docs = QStringLiteral("/h/Documents"),
                  down = QStringLiteral("/h/Downloads");
    const Case cases[] = {
        {"sandbox granted: folders granted whatever they are, no Allow Access",
         Status::granted,
         {},
         PhotosAccess::authorized,
         Status::granted,
         "Granted/green",
         {},
         "Granted/green",
         {},
         "Granted/green"},
        {"one folder unknown, none refused: Checking… with Allow Access",
         Status::notApplicable,
         {{desk, Status::granted}, {docs, Status::unknown}, {down, Status::notApplicable}},
         PhotosAccess::notDetermined,
         Status::unknown,
         "Checking…/secondary",
         {"Allow Access…"},
         "Not asked yet/orange",
         {"Allow Access…"},
         "Checking…/secondary"},
        {"a refused folder; Photos refused once",
         Status::notApplicable,
         {{desk, Status::granted}, {docs, Status::granted}},
         PhotosAccess::denied,
         Status::denied,
         "Not granted/orange",
         {"Allow Access…"},
         "Not granted/orange",
         {"Change Access…"},
         "Not granted/orange"},
        {"every folder settled; limited Photos access counts",
         Status::notApplicable,
         {{desk, Status::granted}, {docs, Status::granted}, {down, Status::notApplicable}},
         PhotosAccess::limited,
         Status::granted,
         "Granted/green",
         {},
         "Granted/green",
         {},
         "Granted/green"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.fullDisk = c.fullDisk;
        rig.folders = c.folders;
        rig.photos.status = c.photos;
        rig.spotlight = c.spotlight;
        auto model = rig.make();
        // The last-used probe answers in the background, and wait() accepts only a signal that
        // arrives while it runs. The spy therefore comes straight after make(); without the wait
        // the lastUsed pill could still read "Checking…" in every case.
        QSignalSpy checked(model.get(), &Permissions::spotlightChecked);
        ASSERT_TRUE(checked.wait());
        // Declared after the model, so it is destroyed first and does not outlive the model it was
        // given by plain pointer.
        PermissionCards cards;
        cards.setPermissions(model.get());
        const QVariantMap folders = cardOf(cards, QStringLiteral("folders"));
        EXPECT_EQ(pill(folders), c.foldersPill);
        EXPECT_EQ(buttonTexts(folders), c.folderButtons);
        const QVariantMap photos = cardOf(cards, QStringLiteral("photos"));
        EXPECT_EQ(pill(photos), c.photosPill);
        EXPECT_EQ(buttonTexts(photos), c.photoButtons);
        EXPECT_EQ(pill(cardOf(cards, QStringLiteral("lastUsed"))), c.lastUsedPill);
        // Nothing on Linux opens a pane for the sandbox's access or last-used dates.
        EXPECT_TRUE(buttonTexts(cardOf(cards, QStringLiteral("fullDisk"))).isEmpty());
        EXPECT_TRUE(buttonTexts(cardOf(cards, QStringLiteral("lastUsed"))).isEmpty());
    }
}

TEST(PermissionCards, FolderLabelsShowEachFolderEvenWithTheSandboxGranted) {
    Rig rig;
    // With the sandbox denied, the labels come from the folder probes themselves. A granted
    // sandbox would turn all three into granted without probing, and the "-" for Documents could
    // not appear.
    rig.fullDisk = Status::denied;
    rig.folders = {{QStringLiteral("/h/Desktop"), Status::granted},
                   {QStringLiteral("/h/Downloads"), Status::notApplicable}};
    auto model = rig.make();
    PermissionCards cards;
    cards.setPermissions(model.get());
    QStringList labels;
    // Each label becomes its name plus "+" or "-". Documents is absent from the rig and so denied,
    // giving "Documents-"; Downloads is not applicable, which counts as ok and gives "Downloads+".
    for (const QVariant& f :
         cardOf(cards, QStringLiteral("folders")).value(QStringLiteral("folders")).toList())
        labels.append(
            f.toMap().value(QStringLiteral("name")).toString() +
            (f.toMap().value(QStringLiteral("ok")).toBool() ? QStringLiteral("+") : QStringLiteral("-")));
    EXPECT_EQ(labels, (QStringList{"Desktop+", "Documents-", "Downloads+"}));
    EXPECT_EQ(pill(cardOf(cards, QStringLiteral("fullDisk"))), QStringLiteral("Not granted/orange"));
}

// A Desktop folder that does not exist read as granted (a green check beside its name): its
// label marks it missing, with a tip that says no access is needed; the card's pill is still
// the combined status.
TEST(PermissionCards, AFolderThatIsNotThereIsMarkedMissingNotGranted) {
    Rig rig;
    rig.folders = {{QStringLiteral("/h/Desktop"), Status::notApplicable},
                   {QStringLiteral("/h/Documents"), Status::granted},
                   {QStringLiteral("/h/Downloads"), Status::granted}};
    auto model = rig.make();
    PermissionCards cards;
    cards.setPermissions(model.get());
    const QVariantMap folders = cardOf(cards, QStringLiteral("folders"));
    // Both lists are filled in folder order, so the same index means the same folder in each: only
    // the first, Desktop, is missing and has a tip, and the other two tips are empty.
    QStringList missing, tips;
    for (const QVariant& f : folders.value(QStringLiteral("folders")).toList()) {
        missing.append(f.toMap().value(QStringLiteral("missing")).toBool() ? QStringLiteral("missing")
                                                                           : QStringLiteral("there"));
        tips.append(f.toMap().value(QStringLiteral("tip")).toString());
    }
    EXPECT_EQ(missing, (QStringList{"missing", "there", "there"}));
    EXPECT_EQ(tips, (QStringList{"There is no Desktop folder, so no access is needed.", "", ""}));
    EXPECT_EQ(pill(folders), QStringLiteral("Granted/green"));
}

TEST(PermissionCards, TheProxyCardShowsOnlyWithTheRisk) {
    Rig rig;
    auto model = rig.make();
    PermissionCards cards;
    cards.setPermissions(model.get());
    // Reads the cards anew at each call, so the same lambda shows the list before and after the
    // refresh.
    const auto ids = [&] {
        QStringList out;
        for (const QVariant& c : cards.cards()) out.append(c.toMap().value(QStringLiteral("id")).toString());
        return out;
    };
    EXPECT_EQ(ids(), (QStringList{"fullDisk", "folders", "lastUsed", "photos", "trash"}));
    EXPECT_EQ(pill(cardOf(cards, QStringLiteral("trash"))), QStringLiteral("Always asks first/green"));
    EXPECT_EQ(pill(cardOf(cards, QStringLiteral("fullDisk"))), QStringLiteral("Not needed/secondary"));

    QSignalSpy changed(&cards, &PermissionCards::changed);
    // The rig's probes read its members when they are called, so this value reaches the model only
    // with the refresh triggered below. Discovery set to 1 is enough for the risk, and the proxy
    // card then takes its place between photos and trash.
    rig.proxy = {{QString(SystemProxy::discoveryKey), 1}};
    cards.trigger(QStringLiteral("refresh"));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(ids(), (QStringList{"fullDisk", "folders", "lastUsed", "photos", "proxy", "trash"}));
    const QVariantMap proxy = cardOf(cards, QStringLiteral("proxy"));
    EXPECT_EQ(pill(proxy), QStringLiteral("Can take websites offline/orange"));
    EXPECT_EQ(proxy.value(QStringLiteral("caption")).toString(),
              QStringLiteral("In the network settings, set the proxy to Disabled or Manual instead of "
                             "Automatic, then come back."));
}

TEST(PermissionCards, ButtonsAskTheModel) {
    Rig rig;
    rig.fullDisk = Status::notApplicable;
    rig.photos.status = PhotosAccess::notDetermined;
    rig.photos.granting = PhotosAccess::authorized;
    auto model = rig.make();
    PermissionCards cards;
    cards.setPermissions(model.get());
    // Building the model has already probed the folders. Clearing the record leaves only the
    // probes made by the button to be counted.
    rig.probed.clear();
    // The model still holds the three folders as denied from make(), so all three are unsettled
    // and requestFolders has to ask for each again. Once they answer granted, the card loses its
    // button.
    rig.folders = {{QStringLiteral("/h/Desktop"), Status::granted},
                   {QStringLiteral("/h/Documents"), Status::granted},
                   {QStringLiteral("/h/Downloads"), Status::granted}};
    cards.trigger(QStringLiteral("requestFolders"));
    EXPECT_EQ(rig.probed.size(), 3);
    EXPECT_TRUE(buttonTexts(cardOf(cards, QStringLiteral("folders"))).isEmpty());

    cards.trigger(QStringLiteral("requestPhotos"));
    // The answer to the request may arrive later through the event loop, so the test waits for the
    // model's status and only then looks at the card.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->photos() == Status::granted; }));
    EXPECT_EQ(rig.photos.accessRequests, 1);
    EXPECT_TRUE(buttonTexts(cardOf(cards, QStringLiteral("photos"))).isEmpty());
    cards.trigger(QStringLiteral("nothing"));  // an unknown action changes nothing
    // Covers all the triggers above: asking for folders, asking for Photos the first time and an
    // unknown action each open no URL.
    EXPECT_TRUE(rig.opened.isEmpty());
}

}  // namespace

namespace fake {
namespace {

// The file-access card over what the last scans skipped, read from the core again at every
// revision: a place of the home a scan was refused makes it "Not granted" and names the place,
// where the card would otherwise say no access is needed.
class PermissionCardsSkipped : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        // The lambda reads the fixture's list at the time of each request, so setSkipped() changes
        // later answers without installing a new one. Requests for another op, or with none, get
        // an error reply.
        state().answer = [this](const json& r) -> json {
            if (r.value("op", "") != "skipped") return {{"error", "unknown op"}};
            return {{"ok", skipped}};
        };
    }

    // The list the core answers from now on; the answer reads it under the fake's lock.
    void setSkipped(const std::vector<std::pair<QString, std::string>>& rows) {
        // Held while the list is emptied and refilled, so an answer sees either the old list or
        // the whole new one, never a part of it.
        QMutexLocker l(&state().lock);
        skipped = json::array();
        for (const auto& [path, reason] : rows)
            skipped.push_back({{"path", path.toStdString()}, {"reason", reason}});
    }

    // Starts as an empty array because a default json value is null; the core then answers with a
    // list even before the first setSkipped().
    json skipped = json::array();
};

// A skipped place counts when it lies in the home and its reason is a refusal. Of the four rows
// only ~/Private meets both: two lie outside the home, and the fourth is a failed read, not a
// refused one.
TEST_F(PermissionCardsSkipped, APlaceOfTheHomeAScanWasRefusedIsNamedOnTheFileAccessCard) {
    const QString home = QDir::homePath();
    const std::string denied = "Permission denied (os error 13)";
    setSkipped({{home + QStringLiteral("/Private"), denied},
                {QStringLiteral("/mnt/disk/lost"), denied},  // outside the home
                {home + QStringLiteral("x/other"), denied},  // begins with the home's text only
                {home + QStringLiteral("/Music/bad"), "Input/output error (os error 5)"}});
    AppState& s = start();
    Rig rig;
    auto model = rig.make();
    PermissionCards cards;
    cards.setPermissions(model.get());
    // Without the application state the card knows only the model, whose sandbox status is not
    // applicable. This is the pill that the refused place must override further down.
    EXPECT_EQ(pill(cardOf(cards, QStringLiteral("fullDisk"))), QStringLiteral("Not needed/secondary"));
    cards.setAppState(&s);
    const auto caption = [&] {
        return cardOf(cards, QStringLiteral("fullDisk")).value(QStringLiteral("caption")).toString();
    };
    // The list is read from the core after setAppState() returns, and the caption stays empty
    // until the answer is in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !caption().isEmpty(); }));
    EXPECT_EQ(caption(),
              QStringLiteral("The last scans could not read ~/Private (permission denied), so it is left "
                             "out of the sizes. Plenko reads what your user account may read."));
    EXPECT_EQ(pill(cardOf(cards, QStringLiteral("fullDisk"))), QStringLiteral("Not granted/orange"));
    EXPECT_TRUE(buttonTexts(cardOf(cards, QStringLiteral("fullDisk"))).isEmpty());
    // Compares the whole request, so an added field or another limit fails the test as well as a
    // wrong op.
    EXPECT_EQ(requestsOf("skipped").front(), (json{{"op", "skipped"}, {"limit", 2000}}));

    // The next revision reads the list again: four places, then none.
    setSkipped({{home + QStringLiteral("/a"), denied},
                {home + QStringLiteral("/b"), "Operation not permitted (os error 1)"},
                {home + QStringLiteral("/c"), denied},
                {home, denied}});
    // The new list has to be set before the revision changes, because that change makes the cards
    // read it. All four rows count: "Operation not permitted" is a refusal too, and so is one of
    // the home folder itself. Two are named and the rest become "2 more".
    s.setRevision(s.revision() + 1);
    // Waits for a word found only in the new caption. The old one is not empty, so waiting for any
    // text would end at once with the earlier answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption().contains(QStringLiteral("more")); }));
    EXPECT_EQ(caption(),
              QStringLiteral("The last scans could not read ~/a, ~/b and 2 more (permission denied), so "
                             "they are left out of the sizes. Plenko reads what your user account may "
                             "read."));
    // A read error alone is no refusal, so the caption clears and the pill goes back to what the
    // model says.
    setSkipped({{home + QStringLiteral("/Music/bad"), "Input/output error (os error 5)"}});
    s.setRevision(s.revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption().isEmpty(); }));
    EXPECT_EQ(pill(cardOf(cards, QStringLiteral("fullDisk"))), QStringLiteral("Not needed/secondary"));
}

// Up to three places are named in full; from four on, two are named and the rest counted, so five
// give "3 more". A lone "1 more" cannot occur, as three places are still all named.
TEST(PermissionCardsText, TheCaptionNamesTwoPlacesOrAllThree) {
    const std::pair<QStringList, QString> cases[] = {
        {{}, ""},
        {{"~/a", "~/b"}, "~/a and ~/b (permission denied), so they"},
        {{"~/a", "~/b", "~/c"}, "~/a, ~/b and ~/c (permission denied), so they"},
        {{"~/a", "~/b", "~/c", "~/d", "~/e"}, "~/a, ~/b and 3 more (permission denied), so they"},
    };
    for (const auto& [places, named] : cases) {
        SCOPED_TRACE(places.join(QLatin1Char(' ')).toStdString());
        const QString caption = PermissionCards::refusedCaption(places);
        // No places must give no caption at all, so this case cannot share the prefix check: an
        // empty caption does not begin with the sentence.
        if (named.isEmpty())
            EXPECT_TRUE(caption.isEmpty());
        else
            EXPECT_TRUE(caption.startsWith(QStringLiteral("The last scans could not read ") + named))
                << caption.toStdString();
    }
    // The root as the home: every place is in it.
    EXPECT_EQ(
        PermissionCards::refusedInHome({{"/srv", "Permission denied (os error 13)"}}, QStringLiteral("/")),
        QStringList{"/srv"});
}

}  // namespace
}  // namespace fake
