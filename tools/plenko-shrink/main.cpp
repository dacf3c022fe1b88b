// plenko-shrink: queues files and folders on both shrink engines, runs them without a window
// and prints one line per job.
//
//   plenko-shrink [--db PATH] [-key value ...] [--] PATH...
//
// The settings are the application's (its settings file), with "-key value" pairs winning
// over them, as launch arguments do ("-cmpOutput folder -cmpFolder /srv/out"). The runs are
// recorded in the index at PATH (default: the application's). Each line holds, separated by
// tabs: the state, the path, its size in bytes, the result's size (or "-") and the result
// with its description, or the reason it was skipped or failed. Exits 1 when a job failed.
// Everything after "--" is a path, whatever it starts with. With PLENKO_SHRINK_KILL_AT set to
// a step of the placing ("staging", "trashing", "placing", "placed"), the process kills itself
// as that step is written down, as a crash there would (for the tests of the recovery).
// However it ends (a kill, Ctrl+C), the tools it runs end with it; at a SIGTERM, SIGINT or
// SIGHUP its work files go too.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <thread>

#include "Activity.h"
#include "ArchiveEncoder.h"
#include "AudioEncoder.h"
#include "ChildProcess.h"
#include "Core.h"
#include "CoreError.h"
#include "Defaults.h"
#include "DocSettings.h"
#include "EndSignals.h"
#include "ImageEncoder.h"
#include "InPlaceCompressor.h"
#include "MediaSettings.h"
#include "OfficeEncoder.h"
#include "PDFEncoder.h"
#include "PhotosLibrary.h"
#include "ShrinkEngine.h"
#include "ShrinkJournal.h"
#include "TextEncoder.h"
#include "Trash.h"
#include "VideoEncoder.h"
#include "VipsStart.h"

namespace {

int usage() {
    std::fputs("usage: plenko-shrink [--db PATH] [-key value ...] [--] PATH...\n", stderr);
    return 2;
}

void print(const QString& line, FILE* to = stdout) {
    std::fputs(line.toUtf8().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    std::optional<QString> db;
    QStringList paths;
    bool options = true;
    QStringList settingArgs = args;  // what Defaults reads its "-key value" pairs from
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!options) {
            paths.append(QFileInfo(a).absoluteFilePath());
        } else if (a == QLatin1String("--")) {
            options = false;
            settingArgs = args.mid(0, i);
        } else if (a == QLatin1String("--db") && i + 1 < args.size()) {
            db = args[++i];
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            ++i;  // a setting and its value, read by Defaults
        } else {
            paths.append(QFileInfo(a).absoluteFilePath());
        }
    }
    if (paths.isEmpty()) return usage();
    EndSignals::install([] {
        ChildProcess::endAll();
        ShrinkJournal::close();
    });
    const QByteArray killAt = qgetenv("PLENKO_SHRINK_KILL_AT");
    if (!killAt.isEmpty())
        ShrinkEngine::setStepHook([killAt](ShrinkJournal::Step step) {
            static const char* const names[] = {"staging", "trashing", "placing", "placed"};
            if (killAt == names[int(step)]) std::raise(SIGKILL);
        });

    // The image library starts (its modules load) while the index opens: the first picture's
    // job would otherwise wait for it after the index.
    std::jthread imagesStart([] { startVips(); });
    try {
        Core::shared().open(db);
    } catch (const CoreError& e) {
        print(e.message(), stderr);
        return 1;
    }
    Defaults defaults(Defaults::standardPath(), settingArgs);
    MediaSettings mediaSettings(defaults);
    DocSettings docSettings(defaults);
    std::vector<std::unique_ptr<ShrinkEncoder>> media;
    media.push_back(std::make_unique<ImageEncoder>());
    media.push_back(std::make_unique<VideoEncoder>());
    media.push_back(std::make_unique<AudioEncoder>());
    std::vector<std::unique_ptr<ShrinkEncoder>> docs;
    docs.push_back(std::make_unique<InPlaceCompressor>());
    docs.push_back(std::make_unique<PDFEncoder>());
    docs.push_back(std::make_unique<OfficeEncoder>());
    docs.push_back(std::make_unique<ArchiveEncoder>());
    docs.push_back(std::make_unique<TextEncoder>());
    ShrinkEngine mediaEngine(ShrinkKind::media, &mediaSettings, std::move(media));
    ShrinkEngine docsEngine(ShrinkKind::docs, &docSettings, std::move(docs));
    Activity activity;

    QList<TrashItem> items;
    for (const QString& p : paths) items.append({p, QFileInfo(p).size()});
    const std::vector<ShrinkEngine*> engines{&mediaEngine, &docsEngine};
    // Each engine keeps what its encoders take.
    for (ShrinkEngine* engine : engines) {
        engine->setActivity(&activity);
        engine->add(items);
    }
    for (const QString& p : paths)
        if (!mediaEngine.encoderIndex(p) && !docsEngine.encoderIndex(p) && !QFileInfo(p).isDir())
            print(QStringLiteral("skipped\t") + p + QStringLiteral("\t") +
                  QString::number(QFileInfo(p).size()) + QStringLiteral("\t-\tNo encoder takes this file"));

    ShrinkEngine::RunLinks links;
    links.core = &Core::shared();
    links.trash = &Trash::system();
    links.photos = &PhotosLibrary::shared();
    links.toast = [](const QString& text) { print(text, stderr); };
    links.alert = [](const QString& text) { print(text, stderr); };
    links.bumpRevision = [] {};
    for (ShrinkEngine* engine : engines) engine->start(links);

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        for (ShrinkEngine* engine : engines)
            if (engine->running()) return;
        app.quit();
    });
    poll.start(50);
    app.exec();

    bool anyFailed = false;
    for (ShrinkEngine* engine : engines) {
        const ShrinkOptions options = engine->settings()->options();
        for (const ShrinkEngine::Job& job : engine->jobs()) {
            const ShrinkEngine::State& s = job.state;
            QString what = s.reason;
            if (s.kind == ShrinkEngine::State::Kind::done) {
                const ShrinkEncoder& encoder = *engine->encoders()[size_t(job.encoder)];
                what = s.output + QStringLiteral("\t") +
                       ShrinkEngine::describe(encoder, s.output, job.localID ? options.forPhotos() : options);
            }
            anyFailed = anyFailed || s.kind == ShrinkEngine::State::Kind::failed;
            print(
                ShrinkEngine::State::name(s.kind) + QLatin1Char('\t') + job.path + QLatin1Char('\t') +
                QString::number(job.size) + QLatin1Char('\t') +
                (s.kind == ShrinkEngine::State::Kind::done ? QString::number(s.size) : QStringLiteral("-")) +
                QLatin1Char('\t') + what);
        }
    }
    return anyFailed ? 1 : 0;
}
