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
#include <QVariantList>

#include "ShrinkFollower.h"

class DocSettingsForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The settings the form shows and writes; none: their defaults, and nothing is written.
    Q_PROPERTY(DocSettings* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    // The documents engine; while it runs, the form is disabled.
    Q_PROPERTY(ShrinkEngine* engine READ engine WRITE setEngine NOTIFY engineChanged)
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

    DocSettings* settings() const { return m_follower.settings(); }
    void setSettings(DocSettings* settings);
    ShrinkEngine* engine() const { return m_follower.engine(); }
    void setEngine(ShrinkEngine* engine);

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
    void settingsChanged();
    void engineChanged();
    void changed();

  private:
    void bump();
    const DocSettings::Values& values() const;
    DocFollower m_follower{this, [this] { bump(); }};
    int m_revision = 0;
};
