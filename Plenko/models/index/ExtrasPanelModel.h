// The model of the Downloads pane (ExtrasPanel.qml), shown in the settings window's Downloads
// tab and in the first-run guide: one row per optional component of its ExtrasInstaller with its checkbox,
// size, description, status pill and tool ticks; the package-manager notice with its copy and open buttons;
// the two post-scan settings; the bottom bar (running, "Download Selected" with the consent line, or why
// there is nothing to do) and the installer's log. The installed checks are file tests made afresh on every
// read, so a component installed outside the application shows at the next change or showing.
//
// Holds no installation logic: every action goes to the installer or the state. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "ExtrasInstaller.h"

class Desktop;
class IlvoRunner;
class Notices;
class Permissions;
class ScanSettings;

class ExtrasPanelModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The post-scan settings the switches show; none: no rows.
    Q_PROPERTY(ScanSettings* scanSettings READ scanSettings WRITE setScanSettings NOTIFY windowChanged)
    // Where a run and the copied command report (the toast), and what a run looks at again.
    Q_PROPERTY(Notices* notices READ notices WRITE setNotices NOTIFY windowChanged)
    Q_PROPERTY(Permissions* permissions READ permissions WRITE setPermissions NOTIFY windowChanged)
    Q_MOC_INCLUDE("Notices.h")
    Q_MOC_INCLUDE("Permissions.h")
    Q_MOC_INCLUDE("ScanSettings.h")
    // The installer whose items the pane lists; none: no rows.
    Q_PROPERTY(ExtrasInstaller* extras READ extras WRITE setExtras NOTIFY extrasChanged)
    // The Ilvo runner: the Ilvo row's model and whether its post-scan setting can be switched.
    Q_PROPERTY(IlvoRunner* ilvo READ ilvo WRITE setIlvo NOTIFY ilvoChanged)
    // The meaning-index runner, whose downloads change what the Photos row shows.
    Q_PROPERTY(EmbedRunner* embed READ embed WRITE setEmbed NOTIFY embedChanged)
    Q_MOC_INCLUDE("IlvoRunner.h")
    Q_PROPERTY(bool running READ running NOTIFY changed)
    // "running", "download" (the button and the consent line) or "idle" (idleText).
    Q_PROPERTY(QString bar READ bar NOTIFY changed)
    Q_PROPERTY(QString consentText READ consentText NOTIFY changed)
    Q_PROPERTY(QString idleText READ idleText NOTIFY changed)
    Q_PROPERTY(QString log READ log NOTIFY logChanged)
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText CONSTANT)
    Q_PROPERTY(QString openSiteText READ openSiteText CONSTANT)
    Q_PROPERTY(bool ilvoAuto READ ilvoAuto WRITE setIlvoAuto NOTIFY changed)
    Q_PROPERTY(bool visionAuto READ visionAuto WRITE setVisionAuto NOTIFY changed)
    Q_PROPERTY(bool ilvoAutoEnabled READ ilvoAutoEnabled NOTIFY changed)

  public:
    using Item = ExtrasInstaller::Item;
    using Tool = ExtrasInstaller::Tool;
    using Phase = ExtrasInstaller::Phase;

    enum class Role {
        item = Qt::UserRole + 1,  // the item's raw value
        icon,
        title,
        sizeText,
        text,
        installed,
        checked,
        checkEnabled,
        pillText,
        pillTone,  // "green", "red", "orange", "blue" or "secondary"
        pillSpinner,
        tools,  // the tool ticks: a list of {name, installed}
        extra,  // "ilvo", "photos" (their toggles) or ""
    };
    Q_ENUM(Role)

    struct Pill {
        QString text;
        QString tone;
        bool spinner = false;
        bool operator==(const Pill&) const = default;
    };
    // The status pill of an item in `phase` (none: no entry) with its installed flag.
    static Pill pill(const std::optional<Phase>& phase, bool installed);
    // "name (unlocks)" per tool, joined by ", ".
    static QString toolList(const QList<Tool>& tools);
    static QString icon(Item item);
    static QString rowTitle(Item item);
    // The description; the Ilvo row quotes the chosen model's id.
    static QString rowText(Item item, const QString& ilvoModel);

    static QString siteHost() { return QStringLiteral("brew.sh"); }
    static QUrl siteURL() { return QUrl(QStringLiteral("https://brew.sh")); }
    // The notice's line and the title of the button that opens the site.
    QString noticeText() const;
    QString openSiteText() const { return QStringLiteral("Open ") + siteHost(); }

    explicit ExtrasPanelModel(QObject* parent = nullptr);
    ~ExtrasPanelModel() override;

    ScanSettings* scanSettings() const;
    void setScanSettings(ScanSettings* settings);
    Notices* notices() const;
    void setNotices(Notices* notices);
    Permissions* permissions() const;
    void setPermissions(Permissions* permissions);
    ExtrasInstaller* extras() const { return m_extras; }
    void setExtras(ExtrasInstaller* extras);
    IlvoRunner* ilvo() const;
    void setIlvo(IlvoRunner* ilvo);
    EmbedRunner* embed() const { return m_embed; }
    void setEmbed(EmbedRunner* embed);
    // Where copying and opening go; none: Desktop::system().
    void setDesktop(Desktop* desktop) { m_desktop = desktop; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool running() const;
    QString bar() const;
    QString consentText() const;
    QString idleText() const;
    QString log() const;
    // Neither Homebrew nor PackageKit is found.
    bool noticeShown() const;
    bool ilvoAuto() const;
    void setIlvoAuto(bool on);
    bool visionAuto() const;
    void setVisionAuto(bool on);
    bool ilvoAutoEnabled() const;
    // "sudo apt install " + the Debian names of the media tools that are missing and of the
    // missing tools of the ticked document and Ghostscript rows (all media tools when nothing
    // is missing).
    QString installCommand() const;

    Q_INVOKABLE void setChecked(int row, bool on);
    Q_INVOKABLE void start();
    // Puts the install command on the clipboard and says so in the toast.
    Q_INVOKABLE void copyInstallCommand();
    Q_INVOKABLE void openSite();
    // Reads the installed checks again (the pane calls it when it is shown).
    Q_INVOKABLE void refresh();

  signals:
    void windowChanged();
    void extrasChanged();
    void ilvoChanged();
    void embedChanged();
    void changed();
    void logChanged();

  private:
    // Follows the settings and the services as they are now.
    void follow();
    Desktop& desktop() const;

    QPointer<ScanSettings> m_settings;
    QPointer<Notices> m_notices;
    QPointer<Permissions> m_permissions;
    QPointer<ExtrasInstaller> m_extras;
    QPointer<IlvoRunner> m_ilvo;
    QPointer<EmbedRunner> m_embed;
    Desktop* m_desktop = nullptr;
    QList<QMetaObject::Connection> m_connections;
};
