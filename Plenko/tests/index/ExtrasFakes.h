// What the optional-components tests share: a folder of fake package managers (shell scripts
// named brew or pkcon in the test home's ~/.local/bin, the only folder the tool lookup searches
// here) that record how they were called, print to both streams and "install" the executables
// of the packages they are given; and a meaning model whose vision-tower download succeeds,
// fails or waits as the test says.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <chrono>

#include "ExtrasInstaller.h"
#include "TestMain.h"
#include "Tools.h"

namespace fake {

// ~/.local/bin, emptied, as the one folder Tools::find searches while it lives; the files
// below the home folder that steer the fake managers are removed too.
class ToolFolder {
  public:
    ToolFolder() : bin(QDir::homePath() + QStringLiteral("/.local/bin")) {
        QDir(bin).removeRecursively();
        QDir().mkpath(bin);
        for (const char* f : {"fake-calls", "fake-env", "fake-hold", "fake-fail", "fake-also", "fake-chatty"})
            QFile::remove(home(f));
        Tools::overrideFolders(QStringList{bin});
    }
    ~ToolFolder() {
        Tools::overrideFolders(std::nullopt);
        QDir(bin).removeRecursively();
    }
    ToolFolder(const ToolFolder&) = delete;
    ToolFolder& operator=(const ToolFolder&) = delete;

    static QString home(const char* name) {
        return QDir::homePath() + QLatin1Char('/') + QLatin1String(name);
    }

    // An executable file `name` in the folder with `body` after the shell line.
    void script(const QString& name, const QByteArray& body = QByteArray()) const {
        const QString path = bin + QLatin1Char('/') + name;
        TestEnv::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The executables of `tools` as if installed.
    void present(const QList<ExtrasInstaller::Tool>& tools) const {
        for (const ExtrasInstaller::Tool& t : tools) script(t.binary);
    }

    // A package manager named `name` (brew or pkcon). It appends "<name> <arguments>" to
    // ~/fake-calls and its HOMEBREW_ variables to ~/fake-env; waits while ~/fake-hold exists;
    // prints a line to each stream (and 20 more while ~/fake-chatty exists); fails with status 1 when
    // ~/fake-fail exists; otherwise makes the executable of every package or formula it names (and those
    // listed in
    // ~/fake-also) and ends with a line without a line break.
    void manager(const QString& name) const {
        script(name, R"(bin=$(dirname "$0")
echo "$(basename "$0") $*" >> "$HOME/fake-calls"
env | grep '^HOMEBREW_' | sort | tr '\n' ' ' >> "$HOME/fake-env"; echo >> "$HOME/fake-env"
while [ -f "$HOME/fake-hold" ]; do sleep 0.05; done
echo "==> Installing"
echo "warning: from the error stream" 1>&2
[ -f "$HOME/fake-chatty" ] && for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do echo "line $i"; done
if [ -f "$HOME/fake-fail" ]; then echo "Error: no such package" 1>&2; exit 1; fi
also=""; [ -f "$HOME/fake-also" ] && also=$(cat "$HOME/fake-also")
for p in "$@" $also; do
  case "$p" in
    install|--quiet|-y) continue;;
    jpeg-xl|libjxl-tools) b=cjxl;;
    webp) b=cwebp;;
    sevenzip|7zip) b=7zz;;
    ghostscript) b=gs;;
    *) b="$p";;
  esac
  printf '#!/bin/sh\n' > "$bin/$b"; chmod 700 "$bin/$b"
done
printf "==> Done")");
    }

    static QStringList calls() { return lines("fake-calls"); }
    static QStringList envs() { return lines("fake-env"); }
    static void touch(const char* name, const QByteArray& text = QByteArray()) {
        TestEnv::writeFile(home(name), text);
    }

    QString bin;

  private:
    static QStringList lines(const char* name) {
        QFile f(home(name));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// The meaning-model runner as the Photos item sees it: the download takes a moment (longer
// while `hold` is set), then either fails with `failWith` as the runner's status or puts the
// towers (and the text tower) in place.
class FakeMeaningModel final : public ExtrasInstaller::MeaningModel {
  public:
    GemmaTowers installedTowers() const override { return towers; }
    QHash<QString, qint64> variantBytes() const override { return bytes; }
    QCoro::Task<void> install(GemmaTowers t) override { return installing(this, t); }
    EmbedRunner::Status status() const override { return state; }

    GemmaTowers towers;
    QHash<QString, qint64> bytes{{QStringLiteral("text"), 661'000'000},
                                 {QStringLiteral("vision"), 335'543'264}};
    EmbedRunner::Status state;
    std::optional<QString> failWith;
    bool hold = false;
    QList<GemmaTowers> installs;  // the towers of every install asked for

  private:
    static QCoro::Task<void> installing(FakeMeaningModel* self, GemmaTowers t) {
        self->installs.append(t);
        self->state = EmbedRunner::Status::downloading(0);
        do co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        while (self->hold);
        if (self->failWith) {
            self->state = EmbedRunner::Status::failed(*self->failWith);
        } else {
            self->towers = self->towers | t | GemmaTower::text;
            self->state = EmbedRunner::Status::idle();
        }
    }
};

}  // namespace fake
