/*
 * Drives the permission model through the Rig, whose probes read the rig's members each time they
 * are called. A test sets those members, builds the model with make(), then changes them and calls
 * refresh() or a request so that the model probes again; getters, signals and the rig's own
 * records show the outcome. Folders, sandbox and Photos are known when make() returns, while the
 * last-used status arrives later with a signal. The probes point back into the rig, so it must
 * outlive the model, which declaring it first ensures.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Permissions.h"
#include "PermissionsRig.h"
#include "SystemProxy.h"
#include "TestMain.h"

namespace {

using Status = Permissions::Status;

// Keeps the order of the folder list given to make(), so expected values are matched by position:
// Desktop, Documents, Downloads by default.
QList<Status> statuses(const Permissions& p) {
    QList<Status> list;
    for (const auto& f : p.folders()) list.append(f.status);
    return list;
}

// Required access holds when the sandbox is granted or does not apply. Otherwise every folder must
// be granted or not applicable: a missing Downloads passes under a denied sandbox, while one
// refused or unknown folder fails it.
TEST(Permissions, FoldersAndRequiredAccessFollowTheSandboxAndTheFolderProbes) {
    struct Case {
        const char* name;
        Status fullDisk;
        QMap<QString, Status> folders;
        QList<Status> expected;
        bool required;
    };
    const QString desk = QStringLiteral("/h/Desktop"), docs = QStringLiteral("/h/Documents"),
                  down = QStringLiteral("/h/Downloads");
    const Case cases[] = {
        {"granted sandbox: all granted without probing",
         Status::granted,
         {},
         {Status::granted, Status::granted, Status::granted},
         true},
        {"missing Downloads is not applicable",
         Status::denied,
         {{desk, Status::granted}, {docs, Status::granted}, {down, Status::notApplicable}},
         {Status::granted, Status::granted, Status::notApplicable},
         true},
        {"refused folder without the sandbox's access",
         Status::denied,
         {{desk, Status::granted}, {docs, Status::granted}},
         {Status::granted, Status::granted, Status::denied},
         false},
        {"unknown folder without the sandbox's access",
         Status::unknown,
         {{desk, Status::granted}, {docs, Status::granted}, {down, Status::unknown}},
         {Status::granted, Status::granted, Status::unknown},
         false},
        {"no sandbox: required access holds whatever the folders",
         Status::notApplicable,
         {},
         {Status::denied, Status::denied, Status::denied},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.fullDisk = c.fullDisk;
        rig.folders = c.folders;
        auto p = rig.make();
        EXPECT_EQ(p->fullDisk(), c.fullDisk);
        EXPECT_EQ(statuses(*p), c.expected);
        EXPECT_EQ(p->allRequiredGranted(), c.required);
        // Comparing the two truths checks both directions: a granted sandbox probes no folder, and
        // any other status, even "not applicable", does probe them.
        EXPECT_EQ(rig.probed.isEmpty(), c.fullDisk == Status::granted);
    }
}

TEST(Permissions, AFolderThatIsHomeIsNotApplicableAndAnEmptyListCountsAsAll) {
    Rig rig;
    rig.fullDisk = Status::denied;
    // The trailing "/" means the folder is not the same text as the home path, yet it must still
    // be recognised as the home. It is then settled without a probe.
    auto p = rig.make({{QStringLiteral("Desktop"), QDir::homePath() + QStringLiteral("/")}});
    EXPECT_EQ(statuses(*p), QList<Status>{Status::notApplicable});
    EXPECT_TRUE(rig.probed.isEmpty());
    // The sandbox is still denied here, so the result comes from the empty list alone: no folder
    // is left to be refused.
    EXPECT_TRUE(rig.make({})->allRequiredGranted());
}

TEST(Permissions, SandboxAccessFallsBackToUnknownWhenItCanNoLongerBeTold) {
    Rig rig;
    rig.fullDisk = Status::granted;
    auto p = rig.make();
    // Created after make(), so the first status the model reads is not counted and the exact count
    // of 1 belongs to the change from granted to unknown.
    QSignalSpy changed(p.get(), &Permissions::fullDiskChanged);
    rig.fullDisk = Status::unknown;
    p->refresh();
    EXPECT_EQ(p->fullDisk(), Status::unknown);
    EXPECT_EQ(changed.count(), 1);
    p->refresh();
    EXPECT_EQ(changed.count(), 1) << "an unchanged value notifies nobody";
    // The footer reads the status by name.
    EXPECT_EQ(p->property("fullDisk").toString(), QStringLiteral("unknown"));
}

TEST(Permissions, PhotosConsentMapsToStatusesAndOnlyAChangeResetsTheCache) {
    struct Case {
        PhotosAccess access;
        Status status;
        // Tells apart two states that share the status denied: a user who was never asked and one
        // who refused or is restricted. Only notDetermined sets it.
        bool notAsked;
    };
    const Case cases[] = {
        {PhotosAccess::authorized, Status::granted, false},
        {PhotosAccess::limited, Status::granted, false},
        {PhotosAccess::notDetermined, Status::denied, true},
        {PhotosAccess::restricted, Status::denied, false},
        {PhotosAccess::denied, Status::denied, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.access));
        Rig rig;
        rig.photos.status = c.access;
        auto p = rig.make();
        EXPECT_EQ(p->photos(), c.status);
        EXPECT_EQ(p->photosNotAsked(), c.notAsked);
        // The model starts at unknown, so even a first answer of denied counts as a change and
        // calls the photosChanged probe once. Both refresh paths below then find the same answer
        // and leave the count at 1.
        EXPECT_EQ(rig.photosChanges, 1) << "unknown to the first answer is a change";
        p->refresh();
        p->refreshPhotos();
        EXPECT_EQ(rig.photosChanges, 1) << "unchanged refreshes leave cache and epoch alone";
    }
    Rig rig;
    rig.photos.status = PhotosAccess::denied;
    auto p = rig.make();
    rig.photos.status = PhotosAccess::limited;
    p->refreshPhotos();
    EXPECT_EQ(p->photos(), Status::granted);
    // One call for the first answer, denied, and one for the change to limited.
    EXPECT_EQ(rig.photosChanges, 2);
}

TEST(Permissions, PhotosRequestAsksOnceThenOpensTheDecision) {
    Rig rig;
    rig.photos.status = PhotosAccess::notDetermined;
    rig.photos.granting = PhotosAccess::authorized;
    auto p = rig.make();
    QSignalSpy changed(p.get(), &Permissions::photosChanged);
    p->requestPhotos();
    // The change may come during requestPhotos() or later through the event loop. The count is
    // checked first because wait() sees only signals emitted after it starts and would otherwise
    // time out on one that had already come.
    ASSERT_TRUE(changed.count() == 1 || changed.wait(2000));
    EXPECT_EQ(rig.photos.accessRequests, 1);
    EXPECT_EQ(p->photos(), Status::granted);
    EXPECT_FALSE(p->photosNotAsked());
    EXPECT_TRUE(rig.opened.isEmpty());

    rig.photos.status = PhotosAccess::denied;
    // The user has now decided, so the request opens the Photos URL instead of asking, and the
    // number of access requests stays at 1.
    p->requestPhotos();
    EXPECT_EQ(rig.photos.accessRequests, 1) << "a decided user is not asked again";
    EXPECT_EQ(rig.opened, QList<QUrl>{Permissions::photosURL});
}

TEST(Permissions, FolderRequestProbesOnlyUnsettledFoldersAndOpensNothing) {
    Rig rig;
    rig.fullDisk = Status::denied;
    rig.folders = {{QStringLiteral("/h/Desktop"), Status::granted},
                   {QStringLiteral("/h/Documents"), Status::notApplicable}};
    auto p = rig.make();
    // Drops the three probes made while the model was built, leaving only those of the request.
    rig.probed.clear();
    rig.folders[QStringLiteral("/h/Desktop")] = Status::denied;  // would be a change if probed
    rig.folders[QStringLiteral("/h/Downloads")] = Status::granted;
    p->requestFolders();
    EXPECT_EQ(rig.probed, QStringList{QStringLiteral("/h/Downloads")});
    // Desktop still reads granted although the rig now says denied, which shows that settled
    // folders keep their status. Only Downloads, denied until now, was probed and changed.
    EXPECT_EQ(statuses(*p), (QList<Status>{Status::granted, Status::notApplicable, Status::granted}));
    EXPECT_TRUE(p->allRequiredGranted());
    EXPECT_TRUE(rig.opened.isEmpty());
}

TEST(Permissions, LastUsedProbeRunsInTheBackgroundAndItsResultArrives) {
    Rig rig;
    // Differs both from the model's starting value, unknown, and from the rig's default, granted,
    // so seeing it later proves that the probe's own answer arrived.
    rig.spotlight = Status::denied;
    auto p = rig.make();
    EXPECT_EQ(p->spotlight(), Status::unknown) << "refresh returns before the probe";
    QSignalSpy checked(p.get(), &Permissions::spotlightChecked);
    ASSERT_TRUE(checked.wait(5000));
    EXPECT_EQ(p->spotlight(), Status::denied);
}

// There is a risk when discovery is a number other than 0, or when the script setting is on and
// its URL's host is "wpad" or begins with "wpad.", in any case. So wpad.example.org counts and
// wpadder.org does not, and a value of the wrong type counts as not set.
TEST(Permissions, ProxyRuleTruthTable) {
    const QString discoveryKey(SystemProxy::discoveryKey), configKey(SystemProxy::configKey),
        configURLKey(SystemProxy::configURLKey);
    struct Case {
        const char* name;
        QVariantMap settings;
        bool risk;
    };
    const Case cases[] = {
        {"discovery as 1, no URL", {{discoveryKey, 1}}, true},
        {"discovery as 0", {{discoveryKey, 0}}, false},
        {"discovery as text is no number", {{discoveryKey, QStringLiteral("1")}}, false},
        {"script on WPAD in capitals",
         {{configKey, 1}, {configURLKey, QStringLiteral("http://WPAD/wpad.dat")}},
         true},
        {"script on wpad.example.org",
         {{configKey, 1}, {configURLKey, QStringLiteral("http://wpad.example.org/proxy.pac")}},
         true},
        {"script on another host",
         {{configKey, 1}, {configURLKey, QStringLiteral("http://proxy.example.org/p.pac")}},
         false},
        {"host only begins with wpad",
         {{configKey, 1}, {configURLKey, QStringLiteral("http://wpadder.org/p.pac")}},
         false},
        {"script off", {{configKey, 0}, {configURLKey, QStringLiteral("http://wpad/wpad.dat")}}, false},
        {"URL not text", {{configKey, 1}, {configURLKey, 5}}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Permissions::proxyRisk(c.settings), c.risk) << c.name;

    // The table calls the rule directly; this last part checks that the model applies it to what
    // its proxy probe returns, already when it is built.
    Rig rig;
    rig.proxy = {{discoveryKey, 1}};
    EXPECT_TRUE(rig.make()->proxyRisk());
}

}  // namespace
