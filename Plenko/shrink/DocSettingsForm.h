// The document settings form's model: the rows of its four pickers (with " (needs …)" and
// disabled rows for missing tools), the captions of the current choices, the qpdf warning,
// what is disabled while the documents queue runs or while files are kept openable, and the
// writes of the form's controls into DocSettings. It keeps nothing: every read comes from the
// settings, the engine's running state and fresh tool look-ups; `revision` grows on every
// change of either, and refresh() makes the view read the tools again.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include "AppState.h"
#include "ShrinkFollower.h"

class DocSettingsForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QObject* settings READ settingsObject NOTIFY appStateChanged)
    // Grows on every change the form shows; bindings that call the pickers' functions read it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // False while the documents queue runs: the whole form and the page's checkbox.
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool keepOpenable READ keepOpenable WRITE setKeepOpenable NOTIFY changed)
    Q_PROPERTY(bool keepOpenableEnabled READ keepOpenableEnabled NOTIFY changed)
    Q_PROPERTY(QString keepOpenableCaption READ keepOpenableCaption NOTIFY changed)
    // False while files are kept openable: the PDF, Office, archive and text sections and the
    // output picker.
    Q_PROPERTY(bool optionsEnabled READ optionsEnabled NOTIFY changed)
    Q_PROPERTY(QString pdfCaption READ pdfCaption NOTIFY changed)
    Q_PROPERTY(QString qpdfWarning READ qpdfWarning NOTIFY changed)  // "" when none shows
    Q_PROPERTY(QString officeCaption READ officeCaption NOTIFY changed)
    Q_PROPERTY(QString archiveCaption READ archiveCaption NOTIFY changed)
    Q_PROPERTY(QString textCaption READ textCaption NOTIFY changed)
    Q_PROPERTY(QString outputCaption READ outputCaption NOTIFY changed)

  public:
    explicit DocSettingsForm(QObject* parent = nullptr);

    AppState* appState() const { return m_state; }
    void setAppState(AppState* state);
    QObject* settingsObject() const { return m_follower.settings(); }

    int revision() const { return m_revision; }
    bool enabled() const;
    Q_INVOKABLE void refresh();

    // The pickers: "pdf", "office", "archive", "text". Each row is a map of "text" and
    // "enabled".
    Q_INVOKABLE QVariantList rows(const QString& picker) const;
    // The row of the stored choice, also when that row is disabled.
    Q_INVOKABLE int current(const QString& picker) const;
    // Stores the choice of row `row` (a disabled row too: the settings fall back on their own).
    Q_INVOKABLE void choose(const QString& picker, int row);

    bool keepOpenable() const;
    void setKeepOpenable(bool on);
    // The switch can be used while nothing runs and the disks can compress files; a stored "on"
    // can always be turned off.
    bool keepOpenableEnabled() const;
    QString keepOpenableCaption() const;
    bool optionsEnabled() const;
    QString pdfCaption() const;
    QString qpdfWarning() const;
    QString officeCaption() const;
    QString archiveCaption() const;
    QString textCaption() const;
    QString outputCaption() const;

  signals:
    void appStateChanged();
    void changed();

  private:
    void bump();
    const DocSettings::Values& values() const;
    DocSettings* settings() const { return m_follower.settings(); }

    QPointer<AppState> m_state;
    DocFollower m_follower;
    int m_revision = 0;
};
