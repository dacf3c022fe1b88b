// What the shrink engine's tests build on: settings whose options the test sets, and an encoder
// that takes files by extension and copies or cuts them, grows them, refuses, fails, sleeps
// and watches the stop flag as the test says, keeping a log of its starts and ends.
// GUI thread only.
#pragma once

#include <sys/stat.h>

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "Core.h"
#include "CoreError.h"
#include "KeepAwake.h"
#include "PhotosLibrary.h"
#include "ShrinkEncoder.h"
#include "ShrinkEngine.h"
#include "ShrinkSettings.h"
#include "TestMain.h"
#include "Trash.h"

namespace shrinktest {

// The permission bits of `path`, or -1 when it cannot be read.
inline int modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A core that records every request it is sent and answers each with an empty success.
class RecordingCore final {
  public:
    static std::unique_ptr<Core> make() {
        clear();
        CoreApi api = CoreApi::real();
        api.query = [](const char* text) -> char* {
            QMutexLocker l(&lock());
            log().push_back(nlohmann::json::parse(text));
            return strdup(R"({"ok":{}})");
        };
        api.opIsRead = [](const char*) -> int32_t { return 0; };
        api.free = [](char* p) { std::free(p); };
        return std::make_unique<Core>(api);
    }
    static std::vector<nlohmann::json> sent() {
        QMutexLocker l(&lock());
        return log();
    }
    static void clear() {
        QMutexLocker l(&lock());
        log().clear();
    }

  private:
    static QMutex& lock() {
        static QMutex m;
        return m;
    }
    static std::vector<nlohmann::json>& log() {  // guarded by lock()
        static std::vector<nlohmann::json> requests;
        return requests;
    }
};

// An undo over the shared core, the desktop's Trash and photo library, with its alerts
// collected in `alerts`; nothing else is reported.
inline ShrinkEngine::UndoLinks realUndoLinks(Activity* activity, QStringList* alerts) {
    ShrinkEngine::UndoLinks links;
    links.core = &Core::shared();
    links.trash = &Trash::system();
    links.photos = &PhotosLibrary::shared();
    links.activity = activity;
    links.alert = [alerts](const QString& t) { alerts->append(t); };
    links.toast = [](const QString&) {};
    links.bumpRevision = [] {};
    links.openURL = [](const QUrl&) {};
    return links;
}

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

class FixedSettings final : public ShrinkSettings {
  public:
    ShrinkOptions current;

    ShrinkOutput output() const override { return current.output; }
    void setOutput(ShrinkOutput output) override { current.output = output; }
    std::optional<QString> folder() const override { return current.folder; }
    void setFolder(const std::optional<QString>& folder) override { current.folder = folder; }
    ShrinkOptions options() const override { return current; }
};

class TestEncoder final : public ShrinkEncoder {
  public:
    enum class Mode { cut, grow, refuse, fail };

    explicit TestEncoder(QStringList extensions, bool heavy = false)
        : m_extensions(std::move(extensions)), m_heavy(heavy) {}

    Mode mode = Mode::cut;
    qint64 cutTo = 10;        // bytes of the result (cut)
    QString resultExt;        // empty: the source's
    int sleepMs = 0;          // before writing
    bool watchesFlag = true;  // gives up when the flag is set
    ShrinkKind family = ShrinkKind::media;
    bool onlyOpenable = false;                   // takes files only with "keep files openable" on
    mutable QStringList log;                     // "start NAME", "end NAME"
    std::function<void(const QString&)> during;  // called with the source while it is encoded
    double reports = -1;                         // the progress told at the start; below 0: none
    std::function<double()> progressNow;         // the progress told while it waits, when set

    ShrinkKind kind() const override { return family; }
    bool heavy() const override { return m_heavy; }
    bool handles(const QString& path) const override {
        return m_extensions.contains(QFileInfo(path).suffix().toLower());
    }
    bool handles(const QString& path, const ShrinkOptions& options) const override {
        return (!onlyOpenable || options.docs.keepOpenable) && handles(path);
    }
    QString outputExtension(const QString& source, const ShrinkOptions&) const override {
        return resultExt.isEmpty() ? QFileInfo(source).suffix() : resultExt;
    }
    QString describe(const QString&, const ShrinkOptions&) const override { return QStringLiteral("TEST"); }
    std::optional<QString> note(const QString&, const QString&) const override {
        return QStringLiteral("noted");
    }

    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions,
                                std::shared_ptr<StopFlag> stop) const override {
        const QString name = QFileInfo(source).fileName();
        log.append(QStringLiteral("start ") + name);
        if (reports >= 0) stop->setProgress(reports);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < sleepMs && !(watchesFlag && stop->value())) {
            if (progressNow) stop->setProgress(progressNow());
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (during) during(source);
        log.append(QStringLiteral("end ") + name);
        if (watchesFlag && stop->value()) throw CoreError(QStringLiteral("interrupted"));
        if (mode == Mode::refuse) throw ShrinkSkip(QStringLiteral("Nothing to gain here"));
        if (mode == Mode::fail) throw CoreError(QStringLiteral("the encoder broke"));
        const QByteArray original = TestEnv::readFile(source);
        const QByteArray bytes =
            mode == Mode::grow ? original + original : original.left(cutTo).leftJustified(cutTo, 'c');
        TestEnv::writeFile(result, bytes);
        co_return result;
    }

  private:
    QStringList m_extensions;
    bool m_heavy;
};

}  // namespace shrinktest
