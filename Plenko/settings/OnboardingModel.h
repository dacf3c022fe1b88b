// The first-run guide's model: the step shown (read once from "onboardingStep", never
// written), which navigation buttons the step has, the texts of the steps, and the end of the
// guide, which stores "onboarded", closes the sheet and may start the first scan. The guide's
// other edits (roots, scan options) go straight to the scan settings, which store them. A new
// model is made for each showing of the guide, so it always opens at the stored step.
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

class AppState;
class ExtrasInstaller;
class Permissions;

class OnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppState.h")
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // The downloads installer; while it runs, the last step says the downloads go on.
    Q_PROPERTY(ExtrasInstaller* extras READ extras WRITE setExtras NOTIFY extrasChanged)
    Q_MOC_INCLUDE("ExtrasInstaller.h")
    Q_MOC_INCLUDE("Permissions.h")
    Q_PROPERTY(Permissions* permissions READ permissions WRITE setPermissions NOTIFY changed)
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY stepChanged)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    // The content shown: 0 Welcome, 1 Permissions, 2 What to scan, 3 Downloads, 4 Ready (every
    // other step). Shares stepChanged.
    Q_PROPERTY(int page READ page NOTIFY stepChanged)
    // The buttons of the navigation bar (they share `changed`).
    Q_PROPERTY(bool showBack READ showBack NOTIFY changed)
    Q_PROPERTY(bool showContinueWithout READ showContinueWithout NOTIFY changed)
    Q_PROPERTY(bool showContinue READ showContinue NOTIFY changed)
    Q_PROPERTY(bool showFinish READ showFinish NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    // The Ready step's texts and notes (they share `changed`).
    Q_PROPERTY(QString readyText READ readyText NOTIFY changed)
    Q_PROPERTY(bool showDownloadsNote READ showDownloadsNote NOTIFY changed)
    Q_PROPERTY(bool showFullDiskWarning READ showFullDiskWarning NOTIFY changed)
    // The Welcome step's lines: [{icon, text}].
    Q_PROPERTY(QVariantList features READ features CONSTANT)

  public:
    explicit OnboardingModel(QObject* parent = nullptr);

    AppState* appState() const;
    // Reads the starting step from the state's settings store; set once, by the view.
    void setAppState(AppState* state);
    ExtrasInstaller* extras() const;
    void setExtras(ExtrasInstaller* extras);
    // The permission model the guide reads: the state's own unless one is set (tests).
    Permissions* permissions() const;
    void setPermissions(Permissions* permissions);

    int step() const { return m_step; }
    void setStep(int step);
    int stepCount() const { return 5; }
    int page() const { return m_step >= 0 && m_step <= 3 ? m_step : 4; }

    bool showBack() const { return m_step >= 1; }
    bool showContinueWithout() const;
    bool showContinue() const { return m_step < stepCount() - 1; }
    bool showFinish() const { return m_step >= stepCount() - 1; }
    bool canStart() const;

    QString readyText() const;
    bool showDownloadsNote() const;
    bool showFullDiskWarning() const;
    QVariantList features() const;

    Q_INVOKABLE void back() { setStep(m_step - 1); }
    Q_INVOKABLE void next() { setStep(m_step + 1); }
    // Stores "onboarded", closes the guide and, when `scan`, starts a scan of the stored roots.
    Q_INVOKABLE void finish(bool scan);

  signals:
    void appStateChanged();
    void extrasChanged();
    void stepChanged();
    void changed();

  private:
    void watchPermissions();

    QPointer<AppState> m_state;
    QPointer<ExtrasInstaller> m_extras;
    QPointer<Permissions> m_permissions;
    QMetaObject::Connection m_required;
    QMetaObject::Connection m_fullDisk;
    int m_step = 0;
};
