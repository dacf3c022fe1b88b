// The Shrink Documents page's models without their views: Add Biggest against the fake core
// (the request's members, the toast when nothing new is queued, a failed query), and the
// document settings form over fake tool folders (picker rows, captions, the qpdf warning,
// keeping files openable, disabled while the queue runs).
#include <QCoroTask>
#include <QSignalSpy>

#include "DocSettingsForm.h"
#include "ShrinkDocsPage.h"
#include "ShrinkPageFixture.h"

namespace fake {
namespace {

using D = DocSettings;

// Under the fake's lock: the jobs an add queues send requests of their own from the pool.
std::vector<json> filesRequests() {
    return requestsOf("files");
}

TEST_F(ShrinkPageTest, DocsAddBiggestQueuesFromTheIndexAndToastsWhenNothingIsNew) {
    tools({});
    const QString report = file(QStringLiteral("report.pdf"), 10);
    const QString archive = file(QStringLiteral("old.zip"), 10);
    bool fail = false;
    state().answer = [&](const json& r) -> json {
        if (r["op"] != "files") return {{"ok", json::object()}};
        if (fail) return {{"error", "no index is open"}};
        json rows = json::array();
        if (r["kind"] == "document") rows.push_back(fileRecord(1, report.toStdString(), "report.pdf"));
        if (r["kind"] == "archive") rows.push_back(fileRecord(2, archive.toStdString(), "old.zip"));
        return {{"ok", {{"total", rows.size()}, {"rows", rows}}}};
    };
    start();
    ShrinkDocsPage page;
    page.setNotices(app->notices());
    page.setEngine(docs());
    EXPECT_EQ(page.addBiggestItems(),
              (QVariantList{QStringLiteral("Documents over 10 MB"), QStringLiteral("Archives over 100 MB"),
                            QStringLiteral("Logs over 10 MB")}));

    // Decimal megabytes, and exactly these members.
    page.addBiggest(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return docs()->jobs().size() == 1; }, 5000));
    ASSERT_EQ(filesRequests().size(), 1u);
    EXPECT_EQ(filesRequests()[0], (json{{"op", "files"},
                                        {"kind", "document"},
                                        {"minSize", 10000000},
                                        {"limit", 200},
                                        {"sort", "size"},
                                        {"projects", false}}));
    EXPECT_EQ(docs()->jobs()[0].path, report);
    EXPECT_EQ(docs()->jobs()[0].size, 4096) << "the size on disk from the index";
    EXPECT_FALSE(app->hasToast());

    // Everything found is queued already, or nothing found can be shrunk here (no encoder takes
    // the zip), or nothing was found at all: the same toast each time.
    struct Case {
        const char* kind;
        int minMB;
        const char* toast;
    };
    for (const Case& c : {Case{"document", 10, "Nothing over 10 MB in the index that can be shrunk here"},
                          Case{"archive", 100, "Nothing over 100 MB in the index that can be shrunk here"},
                          Case{"log", 10, "Nothing over 10 MB in the index that can be shrunk here"}}) {
        SCOPED_TRACE(c.kind);
        app->clearToast();
        QCoro::waitFor(
            ShrinkDocsPage::addFromIndex(app->notices(), docs(), QString::fromLatin1(c.kind), c.minMB));
        EXPECT_EQ(app->toastText(), QString::fromUtf8(c.toast));
        EXPECT_EQ(docs()->jobs().size(), 1);
    }

    // A failed query shows nothing at all.
    app->clearToast();
    fail = true;
    QCoro::waitFor(ShrinkDocsPage::addFromIndex(app->notices(), docs(), QStringLiteral("archive"), 100));
    EXPECT_FALSE(app->hasToast());
    EXPECT_FALSE(app->hasError());

    // Two choices made at once run two queries, neither waiting for the other.
    fail = false;
    clearRequests();
    docs()->remove({report});
    page.addBiggest(2);
    page.addBiggest(0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return filesRequests().size() == 2 && docs()->jobs().size() == 1; }, 5000));
    EXPECT_EQ(filesRequests()[0]["kind"], "log");
    EXPECT_EQ(filesRequests()[1]["kind"], "document");
    EXPECT_EQ(docs()->jobs()[0].path, report);
    EXPECT_EQ(app->toastText(), QStringLiteral("Nothing over 10 MB in the index that can be shrunk here"))
        << "the logs found nothing";
}

TEST_F(ShrinkPageTest, DocsFormRowsAndCaptionsFollowTheTools) {
    start();
    D& s = app.root().docSettings();
    DocSettingsForm form;
    form.setSettings(&app.root().docSettings());
    form.setEngine(docs());
    auto texts = [&](const char* picker) {
        QStringList out;
        for (const QVariant& r : form.rows(QLatin1String(picker)))
            out.append(r.toMap()[QStringLiteral("text")].toString());
        return out;
    };
    auto enabled = [&](const char* picker) {
        QList<bool> out;
        for (const QVariant& r : form.rows(QLatin1String(picker)))
            out.append(r.toMap()[QStringLiteral("enabled")].toBool());
        return out;
    };

    tools({});
    EXPECT_EQ(texts("pdf"), (QStringList{"Lossless", "Smaller (photos as JPEG)",
                                         "Smallest (Ghostscript) (needs Ghostscript)"}));
    EXPECT_EQ(enabled("pdf"), (QList<bool>{true, true, false}));
    EXPECT_EQ(texts("office"), (QStringList{"Repack only (lossless)", "Also shrink big pictures"}));
    EXPECT_EQ(enabled("office"), (QList<bool>{true, true}));
    EXPECT_EQ(texts("archive"), (QStringList{"tar.xz", "7z (needs 7-Zip)", "tar.zst (needs zstd)"}));
    EXPECT_EQ(enabled("archive"), (QList<bool>{true, false, false}));
    EXPECT_EQ(texts("text"), (QStringList{"xz (built in)", "zstd (needs zstd)"}));
    EXPECT_EQ(enabled("text"), (QList<bool>{true, false}));
    tools({QStringLiteral("gs"), QStringLiteral("qpdf"), QStringLiteral("7zz"), QStringLiteral("zstd")});
    EXPECT_EQ(texts("pdf")[2], QStringLiteral("Smallest (Ghostscript)"));
    EXPECT_EQ(texts("archive"), (QStringList{"tar.xz", "7z", "tar.zst"}));
    EXPECT_EQ(enabled("archive"), (QList<bool>{true, true, true}));
    EXPECT_EQ(texts("text"), (QStringList{"xz (built in)", "zstd"}));

    // The qpdf warning: both qpdf modes need it, Ghostscript's does not.
    struct Warn {
        D::PDFMode mode;
        bool qpdf;
        bool shown;
    };
    const QString warning = QStringLiteral(
        "qpdf isn't installed: PDFs can't be shrunk until it is. Install it in Settings › Optional "
        "downloads.");
    for (const Warn& c : {Warn{D::PDFMode::lossless, false, true}, Warn{D::PDFMode::smaller, false, true},
                          Warn{D::PDFMode::max, false, false}, Warn{D::PDFMode::lossless, true, false},
                          Warn{D::PDFMode::smaller, true, false}}) {
        SCOPED_TRACE(rawValue(c.mode).toStdString() + (c.qpdf ? " with qpdf" : " without qpdf"));
        tools(c.qpdf ? QStringList{QStringLiteral("qpdf")} : QStringList{});
        s.setPdf(c.mode);
        EXPECT_EQ(form.qpdfWarning(), c.shown ? warning : QString());
    }
    s.setPdf(D::PDFMode::smaller);
    EXPECT_EQ(form.pdfCaption(), QStringLiteral("qpdf re-saves the PDF with its photos as JPEG where that is "
                                                "smaller. Text stays sharp; photos lose some detail."));

    // A stored choice whose tool is gone stays the picker's row; the captions follow the choice
    // and name how to get the tool here.
    tools({});
    s.setArchive(D::ArchiveFormat::sevenZip);
    EXPECT_EQ(form.current(QStringLiteral("archive")), 1);
    EXPECT_EQ(
        form.archiveCaption(),
        QStringLiteral("Often the smallest. Needs 7-Zip or The Unarchiver to open (sudo apt install 7zip)."));
    s.setArchive(D::ArchiveFormat::tarZst);
    EXPECT_EQ(
        form.archiveCaption(),
        QStringLiteral("Nearly as small as xz and much faster to open. Needs zstd (sudo apt install zstd)."));
    s.setText(D::TextFormat::zst);
    EXPECT_EQ(form.textCaption(), QStringLiteral("Logs, CSV, JSON, XML and SQL dumps: “data.csv” becomes "
                                                 "“data.csv.zst”, usually 80–95% smaller. Get the original "
                                                 "back with zstd -d."));
    s.setText(D::TextFormat::xz);
    EXPECT_EQ(form.textCaption(), QStringLiteral("Logs, CSV, JSON, XML and SQL dumps: “data.csv” becomes "
                                                 "“data.csv.xz”, usually 80–95% smaller. Double-click it in "
                                                 "the file manager to get the original back."));
    s.setOffice(D::OfficeMode::images);
    EXPECT_TRUE(form.officeCaption().startsWith(QStringLiteral("Also re-saves pictures over 1 MB")));

    // The pickers write the settings (with the tools their rows need); a row past the end writes
    // nothing.
    tools({QStringLiteral("gs"), QStringLiteral("qpdf"), QStringLiteral("7zz"), QStringLiteral("zstd")});
    QSignalSpy writes(&s, &D::changed);
    form.choose(QStringLiteral("pdf"), 2);
    EXPECT_EQ(s.values().pdf, D::PDFMode::max);
    form.choose(QStringLiteral("office"), 0);
    EXPECT_EQ(s.values().office, D::OfficeMode::repack);
    form.choose(QStringLiteral("text"), 2);
    form.choose(QStringLiteral("archive"), -1);
    EXPECT_EQ(writes.size(), 2);
    EXPECT_EQ(s.values().text, D::TextFormat::xz);
    EXPECT_EQ(s.values().archive, D::ArchiveFormat::tarZst);
}

TEST_F(ShrinkPageTest, DocsFormKeepOpenableAndTheRunningQueue) {
    tools({QStringLiteral("qpdf")});
    start();
    D& s = app.root().docSettings();
    DocSettingsForm form;
    form.setSettings(&app.root().docSettings());
    form.setEngine(docs());
    // This computer cannot compress files on disk: the switch is off and cannot be turned on.
    EXPECT_FALSE(form.keepOpenable());
    EXPECT_FALSE(form.keepOpenableEnabled());
    EXPECT_EQ(
        form.keepOpenableCaption(),
        QStringLiteral("Not available on this computer: its file systems can't compress files on disk."));
    EXPECT_TRUE(form.optionsEnabled());
    EXPECT_EQ(form.outputCaption(),
              QStringLiteral("Files that wouldn't get at least 5% smaller are left alone. Dates are kept."));
    // A stored "on" (an older settings file) disables the options and can be turned off.
    QSignalSpy changes(&form, &DocSettingsForm::changed);
    s.setKeepOpenable(true);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_TRUE(form.keepOpenableEnabled());
    EXPECT_FALSE(form.optionsEnabled());
    EXPECT_EQ(form.outputCaption(),
              QStringLiteral("Compressed files replace their originals (which go to the "
                             "Trash, so History can undo it)."));
    form.setKeepOpenable(false);
    EXPECT_FALSE(s.values().keepOpenable);
    EXPECT_FALSE(form.keepOpenableEnabled());

    // While the documents queue runs the whole form is disabled, the switch with it.
    pdfs->sleepMs = 60000;
    docs()->add({{file(QStringLiteral("a.pdf")), 1000}});
    EXPECT_TRUE(form.enabled());
    const int before = form.revision();
    docs()->start();
    ASSERT_TRUE(docs()->running());
    EXPECT_GT(form.revision(), before);
    EXPECT_FALSE(form.enabled());
    s.setKeepOpenable(true);
    EXPECT_FALSE(form.keepOpenableEnabled());
    docs()->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !docs()->running(); }, 10000));
    EXPECT_TRUE(form.enabled());
    EXPECT_TRUE(form.keepOpenableEnabled());
}

}  // namespace
}  // namespace fake
