/*
 * Tells which optional components are present and fetches the chosen ones one after another,
 * either through a package manager or through the runners of the two models. start() fixes the
 * list of work and hands it to the coroutine run(), which passes each item to install() and
 * records the Phase that comes back. The phases, the running flag and the log change only through
 * small setters that signal real changes, so a view can follow them. The coroutines hold the
 * installer through a QPointer and test it again after waiting, because it may be destroyed in the
 * meantime.
 */
#include "ExtrasInstaller.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QCoroProcess>
#include <QCoroTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>

#include "Activity.h"
#include "EmbedCatalog.h"
#include "Fmt.h"
#include "IlvoCatalog.h"
#include "IlvoRunner.h"
#include "Notices.h"
#include "Permissions.h"
#include "Tools.h"

namespace {

using Item = ExtrasInstaller::Item;
using Phase = ExtrasInstaller::Phase;

constexpr auto kIlvoPoll = std::chrono::milliseconds(500);
constexpr auto kStartPoll = std::chrono::milliseconds(5);

// The meaning-index runner as the installer sees it.
class RunnerMeaningModel final : public ExtrasInstaller::MeaningModel {
  public:
    explicit RunnerMeaningModel(EmbedRunner* runner) : m_runner(runner) {}

    GemmaTowers installedTowers() const override {
        return m_runner ? m_runner->installedTowers() : GemmaTowers();
    }
    QHash<QString, qint64> variantBytes() const override {
        // Falls back to the first variant of the catalogue when there is no runner or its id isn't
        // known, so sizes can still be shown. An empty catalogue gives an empty table.
        std::optional<EmbedVariant> v =
            m_runner ? EmbedCatalog::variant(m_runner->variantID()) : std::nullopt;
        if (!v && !EmbedCatalog::all().empty()) v = EmbedCatalog::all().front();
        QHash<QString, qint64> out;
        if (v)
            for (const auto& [tower, bytes] : v->bytes) out.insert(tower, bytes);
        return out;
    }
    QCoro::Task<void> install(GemmaTowers towers) override { return installOn(m_runner, towers); }
    EmbedRunner::Status status() const override {
        return m_runner ? m_runner->status() : EmbedRunner::Status();
    }

  private:
    // Static, with the runner passed by value, so the coroutine doesn't depend on this wrapper
    // staying alive while the download runs.
    static QCoro::Task<void> installOn(QPointer<EmbedRunner> runner, GemmaTowers towers) {
        // Without a runner this ends quietly; installPhotos() then finds the tower still absent
        // and reports the failure.
        if (!runner) co_return;
        QCoro::Task<void> t = runner->install(towers);
        co_await std::move(t);
    }

    QPointer<EmbedRunner> m_runner;
};

}  // namespace

// The order here is also the order of installation, because workList() walks this list. A new item
// has to be added here as well, or fromRaw() won't recognise it and workList() won't offer it.
const QList<Item>& ExtrasInstaller::items() {
    static const QList<Item> all{Item::tools, Item::docs, Item::ghostscript, Item::ilvo, Item::photos};
    return all;
}

// fromRaw() compares with these texts, so changing one stops it from recognising the old spelling.
QString ExtrasInstaller::rawValue(Item item) {
    switch (item) {
        case Item::tools:
            return QStringLiteral("tools");
        case Item::docs:
            return QStringLiteral("docs");
        case Item::ghostscript:
            return QStringLiteral("ghostscript");
        case Item::ilvo:
            return QStringLiteral("ilvo");
        case Item::photos:
            return QStringLiteral("photos");
    }
    return {};
}

// The match is exact, case included: "docs" gives Item::docs, "Docs" gives none.
std::optional<Item> ExtrasInstaller::fromRaw(const QString& raw) {
    for (Item item : items())
        if (rawValue(item) == raw) return item;
    return std::nullopt;
}

QString ExtrasInstaller::title(Item item) {
    switch (item) {
        case Item::tools:
            return QStringLiteral("Command-line tools");
        case Item::docs:
            return QStringLiteral("Documents tools");
        case Item::ghostscript:
            return QStringLiteral("Ghostscript");
        case Item::ilvo:
            return QStringLiteral("Ilvo decision model");
        case Item::photos:
            return QStringLiteral("Photos part of the meaning model");
    }
    return {};
}

// One tool goes by several names: for JPEG XL the Homebrew formula is "jpeg-xl", the package for
// pkcon is "libjxl-tools", and the program looked for is "cjxl".
const QList<ExtrasInstaller::Tool>& ExtrasInstaller::tools() {
    static const QList<Tool> list{
        {QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg"),
         QStringLiteral("video compression that keeps HDR"), QStringLiteral("ffmpeg")},
        {QStringLiteral("jpeg-xl"), QStringLiteral("cjxl"), QStringLiteral("JPEG XL"),
         QStringLiteral("lossless re-packing of big JPEGs"), QStringLiteral("libjxl-tools")},
        {QStringLiteral("webp"), QStringLiteral("cwebp"), QStringLiteral("WebP"),
         QStringLiteral("WebP output"), QStringLiteral("webp")},
    };
    return list;
}

// The three names differ most for 7-Zip: formula "sevenzip", package "7zip", program "7zz".
const QList<ExtrasInstaller::Tool>& ExtrasInstaller::docTools() {
    static const QList<Tool> list{
        {QStringLiteral("qpdf"), QStringLiteral("qpdf"), QStringLiteral("qpdf"),
         QStringLiteral("lossless PDF re-packing"), QStringLiteral("qpdf")},
        {QStringLiteral("zstd"), QStringLiteral("zstd"), QStringLiteral("zstd"),
         QStringLiteral("tar.zst archives"), QStringLiteral("zstd")},
        {QStringLiteral("sevenzip"), QStringLiteral("7zz"), QStringLiteral("7-Zip"),
         QStringLiteral("7z archives"), QStringLiteral("7zip")},
    };
    return list;
}

const ExtrasInstaller::Tool& ExtrasInstaller::ghostscript() {
    static const Tool tool{QStringLiteral("ghostscript"), QStringLiteral("gs"), QStringLiteral("Ghostscript"),
                           QStringLiteral("the smallest PDFs"), QStringLiteral("ghostscript")};
    return tool;
}

// The two models give an empty list, because their runners install them and no package manager is
// involved.
QList<ExtrasInstaller::Tool> ExtrasInstaller::toolsOf(Item item) {
    switch (item) {
        case Item::tools:
            return tools();
        case Item::docs:
            return docTools();
        case Item::ghostscript:
            return {ghostscript()};
        case Item::ilvo:
        case Item::photos:
            return {};
    }
    return {};
}

// Finding the program is all that counts, so a tool installed by other means is also taken as
// present.
bool ExtrasInstaller::toolInstalled(const Tool& tool) {
    return Tools::find(tool.binary).has_value();
}

// Homebrew is preferred when both are there. The kind matters to installTools(), which picks the
// names, the arguments and the environment by it.
std::optional<ExtrasInstaller::PackageManager> ExtrasInstaller::packageManager() {
    if (std::optional<QString> brew = Tools::find(QStringLiteral("brew")))
        return PackageManager{PackageManager::Kind::brew, *brew};
    if (std::optional<QString> pkcon = Tools::find(QStringLiteral("pkcon")))
        return PackageManager{PackageManager::Kind::pkcon, *pkcon};
    return std::nullopt;
}

// The document tools and Ghostscript start unselected and are installed only after setSelected()
// adds them.
ExtrasInstaller::ExtrasInstaller(IlvoRunner* ilvo, EmbedRunner* embed, QObject* parent)
    : QObject(parent), m_selected{Item::tools, Item::ilvo, Item::photos}, m_ilvo(ilvo), m_embed(embed) {}

ExtrasInstaller::~ExtrasInstaller() = default;

void ExtrasInstaller::setActivity(Activity* activity) {
    m_activity = activity;
}

void ExtrasInstaller::setMeaningModel(std::shared_ptr<MeaningModel> model) {
    m_meaning = std::move(model);
}

// A model set through setMeaningModel() wins. Otherwise each call makes a new wrapper, which costs
// little as it holds nothing but a guarded pointer to the runner.
std::shared_ptr<ExtrasInstaller::MeaningModel> ExtrasInstaller::meaningModel() const {
    if (m_meaning) return m_meaning;
    return std::make_shared<RunnerMeaningModel>(m_embed);
}

void ExtrasInstaller::setSelected(Item item, bool on) {
    // Setting the state an item already has does nothing, so no signal goes out without a change.
    if (m_selected.contains(item) == on) return;
    if (on)
        m_selected.insert(item);
    else
        m_selected.remove(item);
    emit selectedChanged();
}

void ExtrasInstaller::setPhase(Item item, const Phase& phase) {
    auto it = m_phase.find(item);
    // An item without an entry yet is stored and signalled whatever the phase; after that only a
    // different phase is.
    if (it != m_phase.end() && *it == phase) return;
    m_phase.insert(item, phase);
    emit phaseChanged();
}

void ExtrasInstaller::setRunning(bool on) {
    if (m_running == on) return;
    m_running = on;
    emit runningChanged();
}

void ExtrasInstaller::appendLog(const QString& text) {
    if (text.isEmpty()) return;
    m_log += text;
    emit logChanged();
}

bool ExtrasInstaller::installed(Item item) const {
    switch (item) {
        case Item::tools:
        case Item::docs:
        case Item::ghostscript: {
            const QList<Tool> list = toolsOf(item);
            // Every tool of the group must be there: with ffmpeg and cwebp but no cjxl, the group
            // counts as not installed and stays on offer.
            return std::all_of(list.begin(), list.end(), [](const Tool& t) { return toolInstalled(t); });
        }
        case Item::ilvo:
            return m_ilvo && m_ilvo->installed();
        case Item::photos:
            return meaningModel()->installedTowers().testFlag(GemmaTower::vision);
    }
    return false;
}

// None means that the text part is already there and adds nothing to the download. A size the
// catalogue doesn't list comes out as 0.
std::optional<qint64> ExtrasInstaller::textPartBytes() const {
    const std::shared_ptr<MeaningModel> model = meaningModel();
    if (model->installedTowers().testFlag(GemmaTower::text)) return std::nullopt;
    return model->variantBytes().value(QStringLiteral("text"));
}

QString ExtrasInstaller::size(Item item) const {
    switch (item) {
        case Item::tools:
            return QStringLiteral("≈ 200 MB");
        case Item::docs:
            return QStringLiteral("≈ 15 MB");
        case Item::ghostscript:
            return QStringLiteral("≈ 60 MB");
        case Item::ilvo: {
            // Both a missing runner and a model without a known size end as an empty text, which
            // is shown as "size varies".
            const QString size =
                m_ilvo ? IlvoCatalog::size(m_ilvo->defaults(), m_ilvo->chosenModel()) : QString();
            return size.isEmpty() ? QStringLiteral("size varies") : size;
        }
        case Item::photos: {
            const std::shared_ptr<MeaningModel> model = meaningModel();
            const QHash<QString, qint64> bytes = model->variantBytes();
            // The Photos part has one size on every screen; the text part it needs first is
            // named with its own (textPartBytes()).
            return QStringLiteral("≈ ") + Fmt::bytes(model->variantBytes().value(QStringLiteral("vision")));
        }
    }
    return {};
}

// Worked out from the present state, so an item that has been installed since it was selected
// drops out.
QList<Item> ExtrasInstaller::workList() const {
    QList<Item> out;
    for (Item item : items())
        if (m_selected.contains(item) && !installed(item)) out.append(item);
    return out;
}

void ExtrasInstaller::start(Notices& notices, Permissions& permissions) {
    // A second call during a run is ignored. The flag is set below before any work starts, so two
    // runs can't overlap.
    if (m_running) return;
    const QList<Item> work = workList();
    if (work.isEmpty()) return;
    setRunning(true);
    if (!m_log.isEmpty()) {
        m_log.clear();
        emit logChanged();
    }
    // Every item is shown as waiting before the first one starts, so the whole queue is visible
    // from the beginning.
    for (Item item : work) setPhase(item, Phase::waiting());
    std::optional<QUuid> job;
    if (m_activity)
        job = m_activity->start(QStringLiteral("Downloading optional components"),
                                QStringLiteral("arrow.down.circle"), QString(), true);
    // A QCoro task starts at once and goes on after its handle is dropped, so start() returns at
    // the first wait and the run carries on from the event loop.
    run(this, &notices, &permissions, work, job);
}

QCoro::Task<void> ExtrasInstaller::run(QPointer<ExtrasInstaller> self, QPointer<Notices> notices,
                                       Permissions* permissions, QList<Item> work, std::optional<QUuid> job) {
    // The items run strictly one after another, and one that fails doesn't stop those after it.
    for (Item item : work) {
        if (!self || !notices) co_return;
        self->setPhase(item, Phase::working());
        if (job && self->m_activity) self->m_activity->update(*job, title(item));
        QCoro::Task<Phase> t = install(self, item);
        const Phase outcome = co_await std::move(t);
        // The installer or the notices may have been destroyed during the wait, so both are tested
        // again before the outcome is stored.
        if (!self || !notices) co_return;
        self->setPhase(item, outcome);
    }
    permissions->refresh();
    self->setRunning(false);
    // Only failed phases count. When one item is done and another was skipped for lack of a
    // package manager, the job still ends as done.
    const bool anyFailed = std::any_of(
        work.begin(), work.end(), [&](Item item) { return self->phase(item).kind == Phase::Kind::failed; });
    if (job && self->m_activity)
        self->m_activity->finish(
            *job, anyFailed ? Activity::State::failed : Activity::State::done,
            anyFailed ? QStringLiteral("Some downloads failed") : QStringLiteral("All set"));
    notices->setToast(Toast(anyFailed ? QStringLiteral("Some downloads failed. See Settings › Downloads.")
                                      : QStringLiteral("Optional components installed")));
}

// `self` is used without a test because run() has just tested it and the body of a QCoro task
// starts at once, with no wait in between.
QCoro::Task<Phase> ExtrasInstaller::install(QPointer<ExtrasInstaller> self, Item item) {
    switch (item) {
        case Item::tools:
        case Item::docs:
        case Item::ghostscript: {
            QCoro::Task<Phase> t = installTools(self, item);
            co_return co_await std::move(t);
        }
        case Item::ilvo: {
            QCoro::Task<Phase> t = installIlvo(self, self->m_ilvo);
            co_return co_await std::move(t);
        }
        case Item::photos: {
            QCoro::Task<Phase> t = installPhotos(self, self->meaningModel());
            co_return co_await std::move(t);
        }
    }
    // Reached only for a value outside the enumeration, since every named item returns above.
    co_return Phase::failed(QString());
}

QCoro::Task<Phase> ExtrasInstaller::installTools(QPointer<ExtrasInstaller> self, Item item) {
    // Without a package manager the item is skipped, not failed, so run() doesn't report it as a
    // failed download.
    const std::optional<PackageManager> manager = packageManager();
    if (!manager)
        co_return Phase::skipped(item == Item::tools
                                     ? QStringLiteral("ffmpeg, JPEG XL and WebP: run the install command")
                                     : QStringLiteral("Needs the install command"));
    const bool brew = manager->kind == PackageManager::Kind::brew;
    // Only the missing tools are named. With ffmpeg present, Homebrew gets "install --quiet
    // jpeg-xl webp" and pkcon gets "-y install libjxl-tools webp".
    QStringList missing;
    for (const Tool& tool : toolsOf(item))
        if (!toolInstalled(tool)) missing.append(brew ? tool.formula : tool.package);
    // Everything turned up in the meantime: a command naming no package would fail.
    if (missing.isEmpty()) co_return Phase::done();

    QStringList arguments;
    QList<std::pair<QString, QString>> env;
    if (brew) {
        arguments = QStringList{QStringLiteral("install"), QStringLiteral("--quiet")} + missing;
        // These keep brew to the installation itself: no update of its own before, no cleanup
        // after and no hints in the log.
        env = {{QStringLiteral("HOMEBREW_NO_AUTO_UPDATE"), QStringLiteral("1")},
               {QStringLiteral("HOMEBREW_NO_INSTALL_CLEANUP"), QStringLiteral("1")},
               {QStringLiteral("HOMEBREW_NO_ENV_HINTS"), QStringLiteral("1")}};
    } else {
        // "-y" keeps pkcon from asking for confirmation, which nobody could give as command()
        // connects no input.
        arguments = QStringList{QStringLiteral("-y"), QStringLiteral("install")} + missing;
    }
    QCoro::Task<bool> t = command(self, manager->path, arguments, env);
    const bool ok = co_await std::move(t);
    if (ok) co_return Phase::done();
    co_return Phase::failed(brew ? QStringLiteral("brew install failed. See the log.")
                                 : QStringLiteral("pkcon install failed. See the log."));
}

QCoro::Task<Phase> ExtrasInstaller::installIlvo(QPointer<ExtrasInstaller> self, QPointer<IlvoRunner> ilvo) {
    if (!ilvo) co_return Phase::failed(QStringLiteral("Ilvo didn't install. See the log."));
    ilvo->install(std::nullopt);
    // The runner installs in a task of its own; it is looked at every half second.
    while (ilvo && ilvo->state().kind == IlvoRunner::Kind::installing) co_await QCoro::sleepFor(kIlvoPoll);
    // The loop also ends when the runner has been destroyed, so both pointers are tested before
    // either is used.
    if (!self || !ilvo) co_return Phase::failed(QString());
    // The runner's log is added in one piece once it has stopped, not line by line as with
    // command().
    self->appendLog(ilvo->installLog());
    // What decides is whether the model is there, not the state in which the runner stopped.
    if (ilvo->installed()) co_return Phase::done();
    // The runner's log names the files and ends with why it stopped; a refusal before any
    // download has only its status.
    const QString why = ilvo->state().message + QLatin1Char('\n');
    // `why` ends with a line feed so that it can be compared with the end of the log: if the log
    // already ends with the line "disk full", the message "disk full" isn't added a second time.
    if (ilvo->state().kind == IlvoRunner::Kind::failed && !ilvo->installLog().endsWith(why))
        self->appendLog(why);
    co_return Phase::failed(QStringLiteral("Ilvo didn't install. See the log."));
}

// The shared pointer keeps the model alive through the wait, even if the installer is destroyed or
// given another model.
QCoro::Task<Phase> ExtrasInstaller::installPhotos(QPointer<ExtrasInstaller> self,
                                                  std::shared_ptr<MeaningModel> model) {
    QCoro::Task<void> t = model->install(GemmaTowers(GemmaTower::vision));
    co_await std::move(t);
    if (!self) co_return Phase::failed(QString());
    // install() returns no result, so the tower is looked for afterwards; the status only supplies
    // the reason when it isn't there.
    if (model->installedTowers().testFlag(GemmaTower::vision)) co_return Phase::done();
    const EmbedRunner::Status status = model->status();
    if (status.kind == EmbedRunner::Kind::failed) self->appendLog(status.message + QLatin1Char('\n'));
    co_return Phase::failed(QStringLiteral("The Photos part didn't download. See Settings › Search & AI."));
}

// Runs one program to its end and returns true only for a normal exit with code 0. The arguments
// are taken by value and the process lives in the coroutine's frame, so all of them last through
// the waits.
QCoro::Task<bool> ExtrasInstaller::command(QPointer<ExtrasInstaller> self, QString program,
                                           QStringList arguments, QList<std::pair<QString, QString>> env) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets the search path that Tools uses, so the programs it calls in turn are looked
    // up in the same places. The entries of `env` are added last and would win over it.
    environment.insert(QStringLiteral("PATH"), Tools::searchPath());
    for (const auto& [key, value] : env) environment.insert(key, value);
    process.setProcessEnvironment(environment);
    // Error output joins standard output, so the one signal connected below covers both, in the
    // order they arrive.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With the null device as input, a program that asks a question reads end of file instead of
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    // Ends with the application, as every tool it runs does (ChildProcess).
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (self)
        self->appendLog(QStringLiteral("$ ") + QFileInfo(program).fileName() + QLatin1Char(' ') +
                        arguments.join(QLatin1Char(' ')) + QLatin1Char('\n'));

    // Whole lines go to the log as they arrive; what is left at the end as a last line.
    auto drain = [&process, self](bool all) {
        QString lines;
        // canReadLine() is true only for a complete line, so a partial one stays in the buffer for
        // the next call. Decoding whole lines also means that a character of several bytes is
        // never split between two reads.
        while (process.canReadLine()) {
            QString line = QString::fromUtf8(process.readLine());
            // The line feed goes first and then a carriage return before it, so "done\r\n" is
            // logged as "done\n".
            if (line.endsWith(QLatin1Char('\n'))) line.chop(1);
            if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
            lines += line + QLatin1Char('\n');
        }
        if (all && process.bytesAvailable() > 0)
            lines += QString::fromUtf8(process.readAll()) + QLatin1Char('\n');
        // The output is read even when the installer is gone and is then dropped. One call for the
        // whole batch means at most one change signal.
        if (self) self->appendLog(lines);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&drain] { drain(false); });

    // A program that cannot be started leaves Starting without ever sending started(), on which
    // a plain wait for the start would hang; the start takes a few milliseconds either way.
    bool started = false;
    // Connected before start(), so the signal can't be missed.
    QObject::connect(&process, &QProcess::started, &process, [&started] { started = true; });
    process.start();
    while (process.state() == QProcess::Starting) co_await QCoro::sleepFor(kStartPoll);
    // The reason is available only from the process here, as a program that never ran has written
    // no output.
    if (!started) {
        if (self) self->appendLog(process.errorString() + QLatin1Char('\n'));
        co_return false;
    }
    // -1 sets no time limit, because a large download may take very long.
    co_await qCoro(process).waitForFinished(-1);
    // Picks up what came in since the last signal, including a last line without a line feed.
    drain(true);
    // The exit status is tested first, because the exit code means nothing after a crash or a
    // kill.
    co_return process.exitStatus() == QProcess::NormalExit&& process.exitCode() == 0;
}
