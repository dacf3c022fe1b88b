// The optional components some features need and the application does not carry: the media
// encoder tools, the document tools and Ghostscript (through Homebrew when it is there, else
// PackageKit with the Debian package names), the Ilvo decision model (through the Ilvo runner)
// and the Photos part of the meaning model (the vision tower, through the meaning-index
// runner). The Downloads pane (ExtrasPanelModel) shows its items, their phases and its log and
// lets the user tick items and start a run.
//
// One instance, built and owned by the composition root over the Ilvo runner and the
// meaning-index runner (either may be missing: its item is then never installed). A run installs the chosen
// items one after another, never two runs at once, as one job in the job list, keeps a text log of everything
// it ran and ends with a toast. GUI thread only; the run is a coroutine that checks a QPointer to the
// installer after every co_await. Nothing is stored between launches.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

#include "Activity.h"
#include "EmbedRunner.h"
#include "GemmaConfig.h"

class Notices;
class Permissions;
class IlvoRunner;

class ExtrasInstaller final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString log READ log NOTIFY logChanged)

  public:
    // The components, in the order the pane lists and a run installs them.
    enum class Item { tools, docs, ghostscript, ilvo, photos };
    static const QList<Item>& items();
    static QString rawValue(Item item);  // "tools", "docs", "ghostscript", "ilvo", "photos"
    static std::optional<Item> fromRaw(const QString& raw);
    // The item's title, the job's detail while it installs ("Command-line tools", ...).
    static QString title(Item item);

    // A command-line tool: its Homebrew formula, the executable that shows it is installed,
    // its display name, what it makes possible and its Debian package.
    struct Tool {
        QString formula;
        QString binary;
        QString name;
        QString unlocks;
        QString package;
        bool operator==(const Tool&) const = default;
    };
    static const QList<Tool>& tools();     // ffmpeg, JPEG XL, WebP
    static const QList<Tool>& docTools();  // qpdf, zstd, 7-Zip
    static const Tool& ghostscript();
    // The tools an item installs; empty for the model items.
    static QList<Tool> toolsOf(Item item);
    // Whether the tool's executable is in one of the folders Tools::find searches (Debian puts
    // them in /usr/bin).
    static bool toolInstalled(const Tool& tool);

    struct Phase {
        enum class Kind { idle, waiting, working, done, failed, skipped };
        Kind kind = Kind::idle;
        QString message;  // failed and skipped
        bool operator==(const Phase&) const = default;
        static Phase waiting() { return {Kind::waiting, {}}; }
        static Phase working() { return {Kind::working, {}}; }
        static Phase done() { return {Kind::done, {}}; }
        static Phase failed(QString m) { return {Kind::failed, std::move(m)}; }
        static Phase skipped(QString m) { return {Kind::skipped, std::move(m)}; }
    };

    // The package manager that installs the tools: Homebrew when "brew" is found, else
    // PackageKit's "pkcon"; none when neither is.
    struct PackageManager {
        enum class Kind { brew, pkcon };
        Kind kind;
        QString path;
    };
    static std::optional<PackageManager> packageManager();

    // What the Photos item needs of the meaning-model runner: the application's is the
    // installer's EmbedRunner, tests give their own.
    class MeaningModel {
      public:
        virtual ~MeaningModel() = default;
        virtual GemmaTowers installedTowers() const = 0;
        // The download size of each tower ("text", "vision", "audio") of the chosen variant,
        // or of the catalogue's first one when the chosen one is not in the catalogue.
        virtual QHash<QString, qint64> variantBytes() const = 0;
        virtual QCoro::Task<void> install(GemmaTowers towers) = 0;
        virtual EmbedRunner::Status status() const = 0;
    };

    // `ilvo` installs the Ilvo item, `embed` the Photos item; each must outlive the installer
    // or be null.
    ExtrasInstaller(IlvoRunner* ilvo, EmbedRunner* embed, QObject* parent = nullptr);
    ~ExtrasInstaller() override;

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }
    // Replaces the meaning-index runner (tests); none goes back to it.
    void setMeaningModel(std::shared_ptr<MeaningModel> model);

    // The items the user wants: tools, ilvo and photos at first.
    const QSet<Item>& selected() const { return m_selected; }
    void setSelected(Item item, bool on);
    // The phase of each item in the current or last run; an item that never took part has
    // none (idle).
    Phase phase(Item item) const { return m_phase.value(item); }
    bool hasPhase(Item item) const { return m_phase.contains(item); }
    QString log() const { return m_log; }
    bool running() const { return m_running; }

    // Whether the item is there: its tools found, the chosen Ilvo model complete, the vision
    // tower on disk.
    bool installed(Item item) const;
    // "≈ 200 MB", "≈ 15 MB", "≈ 60 MB", the Ilvo model's catalogue size (else "size varies"),
    // "≈ " + the vision tower's download, the size every screen gives the Photos part.
    QString size(Item item) const;
    // The download size of the text part while it is missing: the Photos part brings it first.
    std::optional<qint64> textPartBytes() const;
    // The selected items that are not installed, in item order.
    QList<Item> workList() const;

    // Starts a run over the work list and returns at once; nothing while a run goes on or
    // when the list is empty. The run ends in a toast in `notices` and a new look at
    // `permissions`; it stops when the notices go (the window closed).
    void start(Notices& notices, Permissions& permissions);

  signals:
    void selectedChanged();
    void phaseChanged();
    void logChanged();
    void runningChanged();

  private:
    std::shared_ptr<MeaningModel> meaningModel() const;
    void setPhase(Item item, const Phase& phase);
    void setRunning(bool on);
    void appendLog(const QString& text);

    static QCoro::Task<void> run(QPointer<ExtrasInstaller> self, QPointer<Notices> notices,
                                 Permissions* permissions, QList<Item> work, std::optional<QUuid> job);
    static QCoro::Task<Phase> install(QPointer<ExtrasInstaller> self, Item item);
    static QCoro::Task<Phase> installTools(QPointer<ExtrasInstaller> self, Item item);
    static QCoro::Task<Phase> installIlvo(QPointer<ExtrasInstaller> self, QPointer<IlvoRunner> ilvo);
    static QCoro::Task<Phase> installPhotos(QPointer<ExtrasInstaller> self,
                                            std::shared_ptr<MeaningModel> model);
    // Runs `program` with `arguments` and `env` set over this process's environment (PATH is
    // Tools::searchPath()), its merged output appended to the log line by line after the
    // command line; true when it exited with status 0.
    static QCoro::Task<bool> command(QPointer<ExtrasInstaller> self, QString program, QStringList arguments,
                                     QList<std::pair<QString, QString>> env);

    QSet<Item> m_selected;
    QHash<Item, Phase> m_phase;
    QString m_log;
    bool m_running = false;
    QPointer<Activity> m_activity;
    QPointer<IlvoRunner> m_ilvo;
    QPointer<EmbedRunner> m_embed;
    std::shared_ptr<MeaningModel> m_meaning;  // none: m_embed's
};
