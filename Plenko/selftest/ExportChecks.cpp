// The last steps of the scenario: the CSV export of the index, then the fixture root taken out
// of the index again, so that the run leaves no fixture rows behind.
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "SelfTest.h"

QCoro::Task<void> SelfTest::exportChecks(Scenario& s) {
    // Beside the fixture root, in the same private run folder.
    const QString csv =
        QDir::cleanPath(s.root + QStringLiteral("/../corvane-e2e-%1.csv").arg(qint64(::getpid())));
    nlohmann::json request = {{"op", "export"}, {"what", "files"}, {"path", csv.toStdString()}};
    QCoro::Task<std::optional<Exported>> exportTask = ask<Exported>(s.core, std::move(request));
    const std::optional<Exported> exported = co_await std::move(exportTask);
    QString text;
    QFile file(csv);
    if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
    file.close();
    check(QStringLiteral("CSV export"),
          exported && exported->rows > 0 && text.contains(QLatin1String("notes.pdf")),
          [exported] { return QStringLiteral("rows=%1").arg(exported ? exported->rows : -1); });
    QFile::remove(csv);

    nlohmann::json forget = {{"op", "forget_root"}, {"path", s.root.toStdString()}};
    try {
        QCoro::Task<void> forgetting = s.core.run(std::move(forget));
        co_await std::move(forgetting);
    } catch (const std::exception&) {
    }
}
