// The administrator helper as built, never run for real (the tests may run as root): what it
// would run for each id, its refusals, that its caller's environment changes nothing, and
// the polkit action that names it.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QXmlStreamReader>

namespace {

struct Outcome {
    int status = -1;
    QString out, err;
};

Outcome helper(const QStringList& arguments,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PLENKO_TUNEUP_HELPER_BIN), arguments);
    EXPECT_TRUE(p.waitForFinished(10000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(TuneupHelper, DryRunPrintsTheFixedCommands) {
    const Outcome o = helper({"--dry-run", "dns", "spotlight", "packages"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const QStringList lines = o.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << o.out.toStdString();
    // What flushes DNS depends on the service this machine runs.
    const QStringList dns{"dns /usr/bin/resolvectl flush-caches", "dns /usr/sbin/nscd --invalidate=hosts",
                          "dns failed no DNS cache service is running"};
    EXPECT_TRUE(dns.contains(lines[0])) << lines[0].toStdString();
    EXPECT_EQ(lines[1],
              QStringLiteral("spotlight /usr/bin/systemctl start --no-block plocate-updatedb.service"));
    // Only the downloaded package files: nothing installed is removed.
    EXPECT_EQ(lines[2], QStringLiteral("packages /usr/bin/apt-get clean"));
    // In the order given; the caller's PATH and other settings reach nothing.
    QProcessEnvironment hostile;
    hostile.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent/evil"));
    hostile.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("/nonexistent/evil.so"));
    const Outcome swapped = helper({"spotlight", "--dry-run", "dns"}, hostile);
    EXPECT_EQ(swapped.status, 0);
    EXPECT_EQ(swapped.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), (QStringList{lines[1], lines[0]}));
}

TEST(TuneupHelper, RefusesAnythingOutsideItsTable) {
    const QList<QStringList> refused{
        {},
        {"--dry-run"},
        {"bogus"},
        {"dns", "dns"},
        {"--dry-run", "spotlight", "spotlight"},
        {"--dry-run", "--dry-run", "dns"},
        {"dns; rm -rf /"},
        {"DNS"},
        {"--help"},
        {"dns", "--", "spotlight"},
        {"quicklook"},
        {"brew"},  // the task's id; the helper knows the work as "packages"
        {"packages", "packages"},
    };
    for (const QStringList& args : refused) {
        const Outcome o = helper(args);
        const std::string shown = args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(o.status, 2) << shown;
        EXPECT_TRUE(o.out.isEmpty()) << shown << ": " << o.out.toStdString();
        EXPECT_TRUE(o.err.startsWith(QLatin1String("plenko-tuneup-helper: refused: "))) << shown;
    }
}

TEST(TuneupHelper, ThePolicyNamesTheInstalledHelper) {
    QFile file(QStringLiteral(PLENKO_TUNEUP_POLICY));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString action, execPath, allowActive;
    QString element;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            element = xml.name().toString();
            if (element == QLatin1String("action"))
                action = xml.attributes().value(QLatin1String("id")).toString();
            if (element == QLatin1String("annotate") &&
                xml.attributes().value(QLatin1String("key")) ==
                    QLatin1String("org.freedesktop.policykit.exec.path"))
                execPath = xml.readElementText();
            if (element == QLatin1String("allow_active")) allowActive = xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(action, QStringLiteral("dev.corvane.plenko.tuneup"));
    EXPECT_EQ(execPath, QStringLiteral(PLENKO_TUNEUP_HELPER_PATH));
    EXPECT_TRUE(execPath.endsWith(QLatin1String("/plenko/plenko-tuneup-helper")));
    EXPECT_EQ(allowActive, QStringLiteral("auth_admin_keep"));
}

}  // namespace
