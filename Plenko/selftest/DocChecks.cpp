// The document group's frame and first checks: its work folder and settings, the three PDF
// modes, signed PDFs, Office lock files and the re-zipped docx. The archive, text and
// folder-archive checks follow in the same folder; at the end the settings go back, the
// engine's jobs are cleared and the folder is removed.
#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "CoreError.h"
#include "DocSettings.h"
#include "OfficeEncoder.h"
#include "PDFEncoder.h"
#include "SelfTest.h"
#include "Tools.h"

namespace {

// Succeeds only if the file opens and write() takes every byte, so a short write counts as failure
// just like a refused open. Truncate drops any earlier content. Parent folders are not created
// here; the caller must have made them.
bool writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A minimal WordprocessingML package holding `text` as one paragraph, its parts written below
// `folder`; the part names, in the order they go into the zip.
QStringList writeDocxParts(const QString& folder, const QString& text) {
    // mkpath also creates the missing parents, so `folder` itself need not exist beforehand. Both
    // calls must come before the writes, because writeText makes no folders.
    QDir().mkpath(folder + QStringLiteral("/_rels"));
    QDir().mkpath(folder + QStringLiteral("/word"));
    // A package reader looks up each part's type here: .rels and .xml by extension, and the main
    // document by its exact part name, since the plain XML default would not mark it as a Word
    // document.
    writeText(
        folder + QStringLiteral("/[Content_Types].xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>");
    // The package relationship is how a reader gets from the package to its main part. Its target
    // is relative to the package root, so it must stay in step with the path written below and
    // with the returned part names.
    writeText(folder + QStringLiteral("/_rels/.rels"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
              "Target=\"word/document.xml\"/></Relationships>");
    // The text is escaped so that characters such as < and & cannot break the XML.
    // xml:space="preserve" keeps leading and trailing blanks, which matters for the letter in
    // docTests: it ends in a space.
    writeText(folder + QStringLiteral("/word/document.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
              "<w:body><w:p><w:r><w:t xml:space=\"preserve\">" +
                  text.toHtmlEscaped().toUtf8() + "</w:t></w:r></w:p></w:body></w:document>");
    // The names are relative to `folder`, so whoever zips them has to run with that folder as the
    // working directory.
    return {QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
            QStringLiteral("word/document.xml")};
}

// A file whose pages cannot be counted shows as "-1 pages", which tells it apart from a readable
// PDF with the wrong number of pages.
QString pagesDetail(const QString& path) {
    return QString::number(PDFEncoder::pageCount(path).value_or(-1)) + QStringLiteral(" pages");
}

}  // namespace

// Folds a tool that is not found and a run that throws into the same false. A caller therefore
// gets a failed condition to put in its check, and the group carries on instead of ending with an
// exception.
bool SelfTest::runTool(const QString& name, const QStringList& arguments, const std::optional<QString>& cwd,
                       const std::optional<QString>& stdinFile) {
    const std::optional<QString> tool = Tools::find(name);
    if (!tool) return false;
    try {
        Tools::run(*tool, arguments, cwd, stdinFile);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The path is taken by value, so the coroutine keeps its own copy while suspended. `d` is only
// referenced and has to outlive the task; docTests awaits the result while its `d` is still in
// scope.
QCoro::Task<SelfTest::EndState> SelfTest::runDoc(DocRun& d, QString path) {
    QCoro::Task<EndState> running = shrinkOne(d.s, d.engine, path, {}, 120);
    co_return co_await std::move(running);
}

// Lists an archive's files through bsdtar as a set, so neither entry order nor repeated entries
// matter in a comparison. Folder entries end in a slash and are dropped: "a/" and "a/b.txt" give
// just "a/b.txt". Without bsdtar, or when it throws, the set is empty, which does not match a
// non-empty expectation.
QSet<QString> SelfTest::tarNames(const QString& archive) {
    QSet<QString> names;
    const std::optional<QString> bsdtar = Tools::find(QStringLiteral("bsdtar"));
    if (!bsdtar) return names;
    QByteArray out;
    try {
        out = Tools::output(*bsdtar, {QStringLiteral("-tf"), archive});
    } catch (const std::exception&) {
    }
    // Skipping empty parts matters because the listing ends with a newline; the empty piece after
    // it would otherwise become a name.
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.endsWith(QLatin1Char('/'))) names.insert(line);
    return names;
}

// Draws a plain text PDF with exactly `pages` pages for any count of at least 1. The page count is
// what the PDF mode checks measure afterwards, so the number passed here and the number expected
// there belong together.
void SelfTest::writePDF(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dots per inch one painter unit is one point, so the text positions below can be given
    // directly in points on the 612 by 792 page.
    writer.setResolution(72);
    QPainter p;
    if (!p.begin(&writer)) return;
    // The font is set after begin(), because begin() resets the painter's state to its defaults.
    QFont font = p.font();
    font.setPointSizeF(11);
    p.setFont(font);
    // Painter y grows downwards from the top edge. The first baseline is at 792 - 740 = 52 and the
    // fortieth at 52 + 17 * 39 = 715, so all lines fit on the 792 point page.
    for (int page = 1; page <= pages; ++page) {
        // The writer starts with its first page already open. Calling newPage() for page 1 as well
        // would leave a blank page in front and turn 3 pages into 4.
        if (page > 1) writer.newPage();
        // 40 lines from 740 points above the bottom edge, 17 points apart.
        for (int i = 1; i <= 40; ++i)
            p.drawText(QPointF(40, 792 - 740 + 17 * (i - 1)),
                       QStringLiteral("Page %1, line %2: quarterly figures, nothing unusual to report.")
                           .arg(page)
                           .arg(i));
    }
    // Ending the painter finishes the document on disk; the PDF cannot be read or copied before
    // that.
    p.end();
}

// Runs the whole group under one set of temporary settings. The order is fixed: save the settings,
// change them, run the checks, wait for the two archive groups that share `d`, and only then
// restore and clean up.
QCoro::Task<void> SelfTest::docTests(Scenario& s) {
    DocSettings& settings = s.parts.docSettings;
    // The output path starts empty because it is built with d.at(), which can be called only once
    // `d` exists.
    DocRun d{s, s.parts.shrinkDocs, settings, s.workFolder(QStringLiteral("corvane-docs-")), QString()};
    d.out = d.at(QStringLiteral("out"));
    QDir().mkpath(d.out);
    // Mode values, output choice and folder are read through three separate getters, and all of
    // them must be read before the first setter below, or the temporary values would be "restored"
    // at the end.
    const DocSettings::Values savedValues = settings.values();
    const ShrinkOutput savedOutput = settings.output();
    const std::optional<QString> savedFolder = settings.folder();
    settings.setOutput(ShrinkOutput::folder);
    settings.setFolder(d.out);
    // The signed-PDF check uses this mode as it stands, through settings.options(). The mode loop
    // overrides it in its own copy of the options.
    settings.setPdf(DocSettings::PDFMode::lossless);
    settings.setOffice(DocSettings::OfficeMode::repack);
    settings.setArchive(DocSettings::ArchiveFormat::tarXz);
    settings.setText(DocSettings::TextFormat::xz);
    settings.setKeepOpenable(false);
    const QString report = d.at(QStringLiteral("report.pdf"));
    writePDF(report, 3);

    // Without Ghostscript the max mode is recorded as a passed check whose name says it was
    // skipped, and the loop below leaves that mode out.
    const bool gs = Tools::find(QStringLiteral("gs")).has_value();
    if (!gs) check(QStringLiteral("PDF max (skipped: Ghostscript not installed)"), true);
    // A missing qpdf only changes the label of the lossless check. The check still runs, so
    // lossless mode has to deliver all pages without qpdf too.
    const bool qpdf = Tools::find(QStringLiteral("qpdf")).has_value();
    struct Mode {
        DocSettings::PDFMode mode;
        const char* name;
        QString tool;
    };
    const PDFEncoder pdf;
    const Mode modes[] = {{DocSettings::PDFMode::lossless, "lossless",
                           qpdf ? QStringLiteral("qpdf") : QStringLiteral("no qpdf")},
                          {DocSettings::PDFMode::smaller, "smaller", QStringLiteral("qpdf")},
                          {DocSettings::PDFMode::max, "max", QStringLiteral("Ghostscript")}};
    for (const Mode& m : modes) {
        if (m.mode == DocSettings::PDFMode::max && !gs) continue;
        // The mode is set on a local copy, so trying each one does not touch the stored settings.
        ShrinkOptions options = settings.options();
        options.docs.pdf = m.mode;
        // Each mode writes to a name of its own, such as pdf-smaller.pdf, so that the output of
        // one mode cannot satisfy the page count of the next.
        const QString target = d.at(QStringLiteral("pdf-%1.pdf").arg(QLatin1String(m.name)));
        std::optional<QString> error;
        // An exception is turned into text, so one failing mode is reported and the remaining
        // modes still run.
        try {
            QCoro::Task<QString> encoding = pdf.encode(report, target, options, std::make_shared<StopFlag>());
            co_await std::move(encoding);
        } catch (const std::exception& e) {
            error = CoreError::describe(e);
        }
        // Comparing the optional page count with 3 is false when there is no count, so a missing
        // or unreadable result fails as well. The 3 is the page count given to writePDF above.
        check(QStringLiteral("PDF %1 (%2) keeps all pages").arg(QLatin1String(m.name), m.tool),
              !error && PDFEncoder::pageCount(target) == 3,
              [&] { return error ? *error : pagesDetail(target); });
    }

    const QString signedPdf = d.at(QStringLiteral("signed.pdf"));
    QFile::copy(report, signedPdf);
    {
        // Only the marker text of a signature is added, after the end of the finished PDF and
        // behind a %, which starts a PDF comment; there is no real signature. The enclosing block
        // closes the file, so the bytes are on disk before encode() reads it.
        QFile file(signedPdf);
        if (file.open(QIODevice::Append)) file.write("\n% /Type /Sig /ByteRange [0 0 0 0]\n");
    }
    // This text stands only if encode() returns normally, which is the failing case here. Both
    // handlers replace it with what was actually thrown.
    QString signedDetail = QStringLiteral("it was re-saved");
    bool leftAlone = false;
    // The expected outcome is an exception. Handlers are tried in order, so the specific
    // ShrinkSkip comes first, and its message must contain "signed": a skip for some other reason
    // does not pass.
    try {
        QCoro::Task<QString> encoding = pdf.encode(signedPdf, d.at(QStringLiteral("signed-out.pdf")),
                                                   settings.options(), std::make_shared<StopFlag>());
        co_await std::move(encoding);
    } catch (const ShrinkSkip& skip) {
        leftAlone = skip.message().contains(QLatin1String("signed"));
        signedDetail = skip.message();
    } catch (const std::exception& e) {
        signedDetail = CoreError::describe(e);
    }
    check(QStringLiteral("Signed PDFs are left alone"), leftAlone, [&signedDetail] { return signedDetail; });

    // The Office fixture: a letter made into a docx, unpacked and zipped again stored, so
    // that the engine's re-zip has something to win.
    const QByteArray letter =
        QByteArray("Dear reader, this paragraph repeats so the document has some body to compress. ")
            .repeated(3000);
    const QString made = d.at(QStringLiteral("made.docx"));
    const QString parts = d.at(QStringLiteral("made"));
    // The body is 79 bytes repeated 3000 times, 237,000 bytes of highly repetitive text, so
    // compressing it makes a clear difference in size.
    const QStringList names = writeDocxParts(parts, QString::fromUtf8(letter));
    const QString list = d.at(QStringLiteral("made-parts.txt"));
    // With -@, zip reads one name per line from standard input. join() puts newlines only between
    // the names, so the last one is added by hand.
    writeText(list, names.join(QLatin1Char('\n')).toUtf8() + '\n');
    // "-nw": names are literal ("[Content_Types].xml" is no pattern).
    runTool(QStringLiteral("zip"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-nw"), made, QStringLiteral("-@")},
            parts, list);
    // The part list of this first zip is the yardstick for the final result. It is also used as
    // the name list for the stored zip below.
    const QStringList reference = OfficeEncoder::entries(made);
    const QString unz = d.at(QStringLiteral("unz"));
    runTool(QStringLiteral("unzip"), {QStringLiteral("-qq"), made, QStringLiteral("-d"), unz});
    const QString partsTxt = d.at(QStringLiteral("parts.txt"));
    writeText(partsTxt, reference.join(QLatin1Char('\n')).toUtf8() + '\n');
    const QString docx = d.at(QStringLiteral("letter.docx"));
    // -0 stores the parts uncompressed, and -D leaves out folder entries, which would otherwise
    // show up as additional names beside the parts.
    runTool(QStringLiteral("zip"),
            {QStringLiteral("-X"), QStringLiteral("-0"), QStringLiteral("-q"), QStringLiteral("-D"),
             QStringLiteral("-nw"), docx, QStringLiteral("-@")},
            unz, partsTxt);

    // Only a path is built and no file is created; both questions are answered from that path.
    // Either refusal is enough: the path is not allowed, or no encoder takes it.
    const QString lock = d.at(QStringLiteral("~$letter.docx"));
    check(QStringLiteral("Office lock files (~$) are never queued"),
          !ShrinkEngine::allowed(lock) || !d.engine.encoderIndex(lock).has_value());

    // This goes through the engine and not straight to an encoder, so the Office mode and output
    // folder set above are exercised too.
    QCoro::Task<EndState> rezipping = runDoc(d, docx);
    const EndState rezipped = co_await std::move(rezipping);
    // The end state can be empty, so it is tested before it is dereferenced. `done` then guards
    // each later use of the result, including those in the detail text.
    const bool done = rezipped && rezipped->kind == ShrinkEngine::State::Kind::done;
    const bool tested = done && runTool(QStringLiteral("zip"),
                                        {QStringLiteral("-T"), QStringLiteral("-q"), rezipped->output});
    // Entries are compared as lists, so names, number and order must all agree. Requiring a
    // non-empty reference keeps two empty lists from passing when the fixture could not be zipped.
    check(QStringLiteral("docx re-zipped: passes zip -T, same parts"),
          tested && !reference.isEmpty() && OfficeEncoder::entries(rezipped->output) == reference, [&] {
              if (!done) return describeEnd(rezipped);
              return QStringLiteral("zip -T %1, %2 vs %3 parts, %4 B")
                  .arg(tested ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(tested ? OfficeEncoder::entries(rezipped->output).size() : 0)
                  .arg(reference.size())
                  .arg(rezipped->size);
          });

    // Both groups borrow `d` and rely on the temporary settings and the work folder, so each is
    // awaited to its end before anything is put back.
    QCoro::Task<void> archives = archiveChecks(d);
    co_await std::move(archives);
    QCoro::Task<void> folders = folderArchiveChecks(d);
    co_await std::move(folders);

    // Each saved value goes back through its own setter. A setting changed at the top of this
    // function needs a matching line here.
    settings.setOutput(savedOutput);
    settings.setFolder(savedFolder);
    settings.setPdf(savedValues.pdf);
    settings.setOffice(savedValues.office);
    settings.setArchive(savedValues.archive);
    settings.setText(savedValues.text);
    settings.setKeepOpenable(savedValues.keepOpenable);
    // The finished jobs name files in the work folder, so they are cleared before that folder
    // disappears.
    d.engine.clearFinished();
    removeTree(d.dir);
}
