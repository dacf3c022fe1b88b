/*
 * Gathers the application state, an optional permission model and the downloads installer into the
 * values the guide's view binds to. The state has to be set before finish() does anything; setting
 * it also loads the starting step and picks the permission model to watch. The getters work out
 * their answers on each call, and the shared changed() signal makes the view ask again when roots,
 * permissions, downloads or the step change. The objects are held by QPointer, so the getters
 * check for null before using them.
 */
#include "OnboardingModel.h"

#include <QDir>
#include <algorithm>

#include "AppState.h"
#include "Defaults.h"
#include "DisplayPath.h"
#include "ExtrasInstaller.h"
#include "Permissions.h"
#include "SettingsKeys.h"

OnboardingModel::OnboardingModel(QObject* parent) : QObject(parent) {}

void OnboardingModel::setAppState(AppState* state) {
    if (m_state == state) return;
    if (m_state) {
        disconnect(m_state, nullptr, this, nullptr);
        // The roots connection has the scan settings as its sender, so disconnecting the state
        // alone would leave it in place.
        disconnect(m_state->scanSettings(), nullptr, this, nullptr);
    }
    m_state = state;
    if (m_state) {
        connect(m_state->scanSettings(), &ScanSettings::rootsChanged, this, &OnboardingModel::changed);
        // The step is read here once and never written back; a launch argument gives it as text.
        const Defaults& store = *m_state->defaults();
        const QString key = QStringLiteral("onboardingStep");
        // A stored integer wins. Otherwise text such as " 2 " is trimmed and read as 2, while
        // "two" leaves the step empty and the fallback applies.
        std::optional<qint64> step = store.integer(key);
        if (!step)
            if (const std::optional<QString> text = store.string(key)) {
                bool ok = false;
                const qint64 parsed = text->trimmed().toLongLong(&ok);
                if (ok) step = parsed;
            }
        // Clamped while still 64 bits wide, so narrowing to int cannot change the value:
        // 5000000000 becomes 1000, which page() shows as 4.
        setStep(int(std::clamp<qint64>(step.value_or(SettingsKeys::integerFallback(key)), -1000, 1000)));
    }
    // Has to follow the assignment of m_state, because permissions() may now fall back to the new
    // state's model.
    watchPermissions();
    emit appStateChanged();
    emit changed();
}

ExtrasInstaller* OnboardingModel::extras() const {
    return m_extras;
}

void OnboardingModel::setExtras(ExtrasInstaller* extras) {
    if (m_extras == extras) return;
    if (m_extras) disconnect(m_extras, nullptr, this, nullptr);
    m_extras = extras;
    if (m_extras) connect(m_extras, &ExtrasInstaller::runningChanged, this, &OnboardingModel::changed);
    emit extrasChanged();
    emit changed();
}

Permissions* OnboardingModel::permissions() const {
    if (m_permissions) return m_permissions;
    return m_state ? m_state->permissions() : nullptr;
}

void OnboardingModel::setPermissions(Permissions* permissions) {
    m_permissions = permissions;
    watchPermissions();
    emit changed();
}

// Call this after each change that can alter what permissions() returns. By then the old model can
// no longer be asked for, so the connections are dropped through their stored handles; an empty
// handle is harmless.
void OnboardingModel::watchPermissions() {
    disconnect(m_required);
    disconnect(m_fullDisk);
    if (Permissions* p = permissions()) {
        m_required = connect(p, &Permissions::requiredChanged, this, &OnboardingModel::changed);
        m_fullDisk = connect(p, &Permissions::fullDiskChanged, this, &OnboardingModel::changed);
    }
}

// Sets no limits of its own. Both signals are needed: step and page listen to stepChanged, the
// button flags to changed.
void OnboardingModel::setStep(int step) {
    if (m_step == step) return;
    m_step = step;
    emit stepChanged();
    emit changed();
}

bool OnboardingModel::showContinueWithout() const {
    return m_step == 1 && permissions() && !permissions()->allRequiredGranted();
}

bool OnboardingModel::canStart() const {
    return m_state && !m_state->scanSettings()->roots().isEmpty();
}

QString OnboardingModel::readyText() const {
    QStringList shown;
    if (m_state)
        for (const QString& root : m_state->scanSettings()->roots()) shown.append(displayPath(root));
    return QStringLiteral("The first scan of ") + shown.join(QStringLiteral(", ")) +
           QStringLiteral(" usually takes under two minutes. You can keep using the app while it runs.");
}

bool OnboardingModel::showDownloadsNote() const {
    return m_state && m_extras && m_extras->running();
}

// An unknown status warns too; without a permission model there is no warning.
bool OnboardingModel::showFullDiskWarning() const {
    if (!permissions()) return false;
    const Permissions::Status status = permissions()->fullDisk();
    return status != Permissions::Status::granted && status != Permissions::Status::notApplicable;
}

QVariantList OnboardingModel::features() const {
    const std::pair<const char*, const char*> lines[] = {
        {"list.bullet.rectangle", "Indexes every file: name, path, size, dates and a preview."},
        {"square.grid.3x3.square", "Maps of your biggest files and folders."},
        {"doc.on.doc", "Finds identical files and similar photos & videos."},
        {"sparkles", "Suggests what can go, grouped by reason, with a second opinion from Ilvo."},
        {"hand.raised", "Never deletes on its own. You pick files, confirm, and can always put them back."},
        {"lock.shield", "Works fully offline. Nothing you scan ever leaves this computer."},
    };
    QVariantList out;
    for (const auto& [icon, text] : lines)
        out.append(QVariantMap{{QStringLiteral("icon"), QString::fromLatin1(icon)},
                               {QStringLiteral("text"), QString::fromUtf8(text)}});
    return out;
}

// "onboarded" is stored whether or not a scan follows, so leaving the guide without scanning also
// counts as done.
void OnboardingModel::finish(bool scan) {
    if (!m_state) return;
    m_state->defaults()->set(QStringLiteral("onboarded"), true);
    m_state->setShowOnboarding(false);
    if (scan) m_state->scanRun()->start();
}

AppState* OnboardingModel::appState() const {
    return m_state;
}
