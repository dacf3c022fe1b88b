// The document encoders over the real tools on files made here: PDFs written by Ghostscript and
// by hand, Office documents zipped by zip, archives made by bsdtar and zip, big text files.
// A test that needs a tool which is not installed is skipped with a message.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>
#include <cstring>
#include <functional>
#include <thread>

#include "ArchiveEncoder.h"
#include "InPlaceCompressor.h"
#include "OfficeEncoder.h"
#include "PDFEncoder.h"
#include "PrivateTemp.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "StopFlag.h"
#include "TestMain.h"
#include "TextEncoder.h"
#include "Tools.h"
#include "Trash.h"

namespace {

// The argument must be a string literal, as it is joined to the message at compile time. The skip
// returns from the test body, so this is a macro. The closing static_assert does nothing but take
// the semicolon that follows the macro.
#define NEED(tool)                                                                    \
    if (!Tools::find(QStringLiteral(tool))) GTEST_SKIP() << tool " is not installed"; \
    static_assert(true)

// A missing tool gives an empty path instead of an error, so tests call NEED first. The lookup
// follows ToolFolder: while one is alive, the tools installed elsewhere aren't found.
QString tool(const char* name) {
    return Tools::find(QString::fromLatin1(name)).value_or(QString());
}

// How an encode ended: "" with the result, "skip: REASON" or "fail: MESSAGE".
struct Ended {
    // Tests assert that this is empty before they look at the result, so a failure prints the
    // reason.
    QString how;
    QString result;
};

// Turns the two expected exceptions into text that a table can hold; another exception goes
// through and fails the test. Pass a flag of your own to stop the encode or to read its progress
// afterwards; the default one is out of reach.
Ended encode(const ShrinkEncoder& encoder, const QString& source, const QString& result,
             const ShrinkOptions& options = {},
             std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>()) {
    try {
        return {QString(), TestEnv::waitFor(encoder.encode(source, result, options, std::move(stop)))};
    } catch (const ShrinkSkip& e) {
        return {QStringLiteral("skip: ") + e.message(), {}};
    } catch (const CoreError& e) {
        return {QStringLiteral("fail: ") + e.message(), {}};
    }
}

// Points the tool lookup at `folder` for the life of the object.
class ToolFolder {
  public:
    // The folder replaces the usual search and isn't added to it, so a tool that is not in it
    // counts as not installed. Look up real tools before making one of these.
    explicit ToolFolder(const QString& folder) { Tools::overrideFolders(QStringList{folder}); }
    // Goes back to the default search, not to an override that was there before. Two of these
    // therefore must not overlap: the inner one's end would also end the outer one.
    ~ToolFolder() { Tools::overrideFolders(std::nullopt); }
};

// A stand-in for a tool: a shell script that runs `body` (its last argument is "$last").
void writeScript(const QString& path, const QByteArray& body) {
    // The loop runs through the arguments and does nothing, which leaves the last one in "last".
    // The body goes into the script as it is, so the caller quotes its paths.
    TestEnv::writeFile(path, "#!/bin/sh\nfor last; do :; done\n" + body + "\n");
    // The script can't be started without the execute permission, and a written file doesn't have
    // it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// --- PDF

// A PDF of `pages` pages of text written by Ghostscript.
QString ghostscriptPdf(const QString& path, int pages) {
    // Each showpage ends a page, so the number of loop passes is the page count that the tests
    // compare with.
    QByteArray ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (int i = 1; i <= pages; ++i)
        ps += "72 700 moveto (Page " + QByteArray::number(i) + ") show showpage\n";
    const QString program = TestEnv::writeFile(path + QStringLiteral(".ps"), ps);
    // -dBATCH ends Ghostscript after the program and -dNOPAUSE keeps it from waiting between
    // pages. The output name is passed as it stands, so a path given here must not hold a percent
    // sign.
    Tools::run(tool("gs"), {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                            QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=pdfwrite"),
                            QStringLiteral("-sOutputFile=") + path, program});
    QFile::remove(program);
    return path;
}

// A one-page PDF with an AcroForm signature field that was never signed: its bytes hold none
// of the signature markers, only the field says it.
QString unsignedFieldPdf(const QString& path) {
    // The place in the list is the object number less one: 1 is the catalog, 2 the page tree, 3
    // the page, 4 the signature field. The references such as "4 0 R" depend on it, so a new
    // object goes at the end.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [10 10 100 40] /P 3 0 R /F 4 >>"};
    QByteArray pdf = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table must point at its first byte. Object 1
        // is at 9, the length of the header line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count is one more than the objects, 5 here, since the table opens with the free entry 0.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // An entry has to be exactly 20 bytes: ten digits, five digits, the letter and the spaces and
    // line end between and after them. Offset 9 becomes "0000000009 00000 n ".
    for (qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return TestEnv::writeFile(path, pdf);
}

// Sets the mode alone; the other document settings keep their defaults.
ShrinkOptions pdfOptions(DocSettings::PDFMode mode) {
    ShrinkOptions o;
    o.docs.pdf = mode;
    return o;
}

TEST(PDFEncoder, TakesPdfNamesInAnyCase) {
    const PDFEncoder pdf;
    EXPECT_TRUE(pdf.handles(QStringLiteral("/d/Report.PDF")));
    // The last extension decides, so a backup whose name merely contains ".pdf" isn't taken.
    EXPECT_FALSE(pdf.handles(QStringLiteral("/d/report.pdf.bak")));
    EXPECT_EQ(pdf.describe({}, pdfOptions(DocSettings::PDFMode::lossless)),
              QStringLiteral("PDF · lossless (qpdf)"));
    EXPECT_EQ(pdf.describe({}, pdfOptions(DocSettings::PDFMode::smaller)),
              QStringLiteral("PDF · photos as JPEG (qpdf)"));
    EXPECT_EQ(pdf.describe({}, pdfOptions(DocSettings::PDFMode::max)),
              QStringLiteral("PDF · Ghostscript ebook (150 dpi)"));
}

TEST(PDFEncoder, EveryModeKeepsThePagesAndSaysSo) {
    NEED("gs");
    NEED("qpdf");
    const QString dir = TestEnv::freshDir(QStringLiteral("pdf"));
    // One source serves the three modes, so an encode that changed it would upset the ones after
    // it.
    const QString report = ghostscriptPdf(dir + QStringLiteral("/report.pdf"), 2);
    const PDFEncoder pdf;
    for (const auto mode :
         {DocSettings::PDFMode::lossless, DocSettings::PDFMode::smaller, DocSettings::PDFMode::max}) {
        SCOPED_TRACE(int(mode));
        // "%d" in an output name is a page number to Ghostscript unless written "%%d".
        const QString out =
            dir + QStringLiteral("/out %d ") + QString::number(int(mode)) + QStringLiteral(".pdf");
        const Ended ended = encode(pdf, report, out, pdfOptions(mode));
        ASSERT_EQ(ended.how, QString());
        // The returned path still holds the literal "%d". Had Ghostscript put a page number there,
        // the file would have another name and the page count below would find nothing.
        EXPECT_EQ(ended.result, out);
        EXPECT_EQ(PDFEncoder::pageCount(out), 2);
        EXPECT_EQ(pdf.note(report, out), QStringLiteral("2 pages, as before"));
    }
    // The text changes with the count: "1 page" but "2 pages". Comparing the file with itself is
    // enough for the wording.
    const QString single = ghostscriptPdf(dir + QStringLiteral("/single.pdf"), 1);
    EXPECT_EQ(pdf.note(single, single), QStringLiteral("1 page, as before"));
    // A result that can't be counted gives no note at all, rather than one with a wrong number.
    EXPECT_EQ(pdf.note(single, dir + QStringLiteral("/missing.pdf")), std::nullopt);
}

TEST(PDFEncoder, LeavesEncryptedAndSignedFiles) {
    NEED("gs");
    NEED("qpdf");
    const QString dir = TestEnv::freshDir(QStringLiteral("pdf"));
    const QString plain = ghostscriptPdf(dir + QStringLiteral("/plain.pdf"), 2);
    // Opens without a password, and is encrypted all the same.
    const QString encrypted = dir + QStringLiteral("/encrypted.pdf");
    // The order is the user password, the owner password and the key length; "--" ends the
    // encryption options, and the two files follow.
    Tools::run(tool("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                              QStringLiteral("256"), QStringLiteral("--"), plain, encrypted});
    // Signed by its bytes only: a signature dictionary's marker after the end.
    const QString byteRange = TestEnv::writeFile(dir + QStringLiteral("/byterange.pdf"),
                                                 TestEnv::readFile(plain) + "\n%/ByteRange [0 10 20 30]\n");
    // The other two markers, one as the file's very last bytes.
    const QString typeSig =
        TestEnv::writeFile(dir + QStringLiteral("/typesig.pdf"), TestEnv::readFile(plain) + "\n%/Type/Sig");
    // Here the marker comes directly after the copied file and has a space inside, while the one
    // before has neither the space nor a line end. A search for a single spelling would miss one
    // of them.
    const QString typeSpaceSig = TestEnv::writeFile(dir + QStringLiteral("/typespacesig.pdf"),
                                                    TestEnv::readFile(plain) + "%/Type /Sig\n");
    const QString field = unsignedFieldPdf(dir + QStringLiteral("/field.pdf"));
    // Proves that this fixture can't be caught by a search through the bytes: its refusal below
    // has to come from the form field.
    ASSERT_FALSE(TestEnv::readFile(field).contains("/Type /Sig"));
    // Named like a PDF but not one. This is a failure, not a refusal, so its row starts with
    // "fail: ".
    const QString notPdf = TestEnv::writeFile(dir + QStringLiteral("/fake.pdf"), "just text\n");

    const PDFEncoder pdf;
    const struct {
        QString file;
        QString how;
    } cases[] = {
        {encrypted, QStringLiteral("skip: Encrypted PDF: left as it is")},
        {byteRange, QStringLiteral("skip: Digitally signed: re-saving would break the signature")},
        {typeSig, QStringLiteral("skip: Digitally signed: re-saving would break the signature")},
        {typeSpaceSig, QStringLiteral("skip: Digitally signed: re-saving would break the signature")},
        {field, QStringLiteral("skip: Digitally signed: re-saving would break the signature")},
        {notPdf, QStringLiteral("fail: Can't open this PDF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString out = c.file + QStringLiteral(".out.pdf");
        EXPECT_EQ(encode(pdf, c.file, out).how, c.how);
        // The refusal has to come before the tool writes: an empty or half-written file at the
        // result's path would count as a leftover.
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // The unchanged file passes with its 2 pages. The copies made from it are therefore refused
    // for what was added to them, not for what Ghostscript wrote.
    EXPECT_EQ(PDFEncoder::check(plain), 2);
}

TEST(PDFEncoder, ABrokenResultOrAMissingToolFails) {
    NEED("gs");
    const QString dir = TestEnv::freshDir(QStringLiteral("pdf"));
    // Made before the first ToolFolder below, because afterwards Ghostscript could not be found.
    const QString report = ghostscriptPdf(dir + QStringLiteral("/report.pdf"), 2);
    const QString tools = TestEnv::freshDir(QStringLiteral("tools"));
    const PDFEncoder pdf;
    {
        // The braces end this override before the second one is made. The folder is still empty
        // here, so both tools count as missing.
        const ToolFolder only(tools);
        const Ended ended = encode(pdf, report, dir + QStringLiteral("/none.pdf"));
        EXPECT_TRUE(ended.how.startsWith(QStringLiteral("fail: qpdf not found. Install it with: ")))
            << ended.how.toStdString();
        // The mode decides which tool is asked for: max needs Ghostscript, while the default mode
        // above stops at qpdf.
        EXPECT_TRUE(
            encode(pdf, report, dir + QStringLiteral("/none.pdf"), pdfOptions(DocSettings::PDFMode::max))
                .how.startsWith(QStringLiteral("fail: Ghostscript not found. Install it with: ")));
    }
    // The script writes its text to the output path and ends with status 0, so the tool seems to
    // have worked. What fails the encode is the check of the result, not the exit status.
    writeScript(tools + QStringLiteral("/qpdf"), "echo broken > \"$last\"");
    const ToolFolder only(tools);
    EXPECT_EQ(encode(pdf, report, dir + QStringLiteral("/broken.pdf")).how,
              QStringLiteral("fail: Check failed: the result has no pages instead of 2"));
}

// What the tools write as they go: the last whole line of Ghostscript's pages or of qpdf's
// --progress tells the share; a line still being written, other text and nothing tell none.
TEST(PDFEncoder, ProgressIsReadFromTheToolsLastWholeLine) {
    // The page count is the total for Ghostscript's lines. The qpdf rows pass 0, as their line
    // already holds a percentage.
    struct Case {
        const char* output;
        int pages;
        std::optional<double> share;
    };
    // "Page 3" means that the third page has begun, so two of four are done: 0.5. Without its line
    // end it is ignored and page 2 counts: 1 / 4 = 0.25. "Page 9" of 4 would give 2 and is capped
    // at 1. In the last row the file name itself contains the words "write progress:", so the
    // number has to come from their last place in the line.
    const Case cases[] = {
        {"", 4, std::nullopt},
        {"GPL Ghostscript 10.0.0\nProcessing pages 1 through 4.\n", 4, std::nullopt},
        {"Processing pages 1 through 4.\nPage 1\n", 4, 0.0},
        {"Page 1\nPage 2\nPage 3\n", 4, 0.5},
        {"Page 1\nPage 2\nPage 3", 4, 0.25},
        {"Page 12\nPage 13\nPage 1", 40, 0.3},
        {"Page 9\n", 4, 1.0},
        {"Page x\n", 4, std::nullopt},
        {"qpdf: out.pdf: write progress: 0%\n", 0, 0.0},
        {"qpdf: out.pdf: write progress: 10%\nqpdf: out.pdf: write progress: 74%\n", 0, 0.74},
        {"qpdf: out.pdf: write progress: 74%\nqpdf: out.pdf: write progress: 7", 0, 0.74},
        {"qpdf: a write progress: 9.pdf: write progress: 100%\n", 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::optional<double> share = PDFEncoder::shareDone(QByteArray(c.output), c.pages);
        // Fatal when just one of them has a value, so the dereference of both below is sound.
        ASSERT_EQ(share.has_value(), c.share.has_value());
        if (share) {
            EXPECT_DOUBLE_EQ(*share, *c.share);
        }
    }
}

// A long PDF encode showed no percent: both tools report theirs while they run. Each real tool
// runs through a stand-in that waits, once the tool is done, until the test saw the progress.
TEST(PDFEncoder, BothToolsReportTheirProgressWhileTheyRun) {
    NEED("gs");
    NEED("qpdf");
    const QString dir = TestEnv::freshDir(QStringLiteral("pdf"));
    // Twelve pages give Ghostscript's share steps of one twelfth; the expected value below is
    // built on this number.
    const QString source = ghostscriptPdf(dir + QStringLiteral("/long.pdf"), 12);
    const QString tools = TestEnv::freshDir(QStringLiteral("tools"));
    // The scripts wait until this file exists. It is how the test decides when a tool may end.
    const QString release = dir + QStringLiteral("/release");
    // The real paths are written into the scripts now, before the override hides them. A tool that
    // fails ends its script at once with the same status, so an error isn't turned into a wait.
    for (const char* name : {"gs", "qpdf"})
        writeScript(tools + QLatin1Char('/') + QLatin1String(name),
                    "\"" + tool(name).toUtf8() + "\" \"$@\" || exit $?\nwhile [ ! -e '" + release.toUtf8() +
                        "' ]; do sleep 0.02; done");
    const ToolFolder only(tools);
    const PDFEncoder pdf;
    for (const auto mode : {DocSettings::PDFMode::lossless, DocSettings::PDFMode::max}) {
        SCOPED_TRACE(int(mode));
        // The file from the mode before would let the tool end at once, before the test had seen
        // any progress.
        QFile::remove(release);
        const auto stop = std::make_shared<StopFlag>();
        const QString out =
            dir + QStringLiteral("/out ") + QString::number(int(mode)) + QStringLiteral(".pdf");
        // A QCoro task starts running at the call, not when it is awaited, so the tool can work
        // while the test watches the flag.
        QCoro::Task<QString> encoding = pdf.encode(source, out, pdfOptions(mode), stop);
        // Ghostscript has begun its twelfth page, qpdf has written all: both as far as 0.99 goes.
        const double expected = mode == DocSettings::PDFMode::max ? 11.0 / 12.0 : 0.99;
        // The wait runs the event loop, which the encode needs to get on. The check isn't fatal:
        // the release file has to be written even after a timeout, or the script would wait on.
        // The 1e-9 allows for rounding, as 11 / 12 has no exact double.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return stop->progress() && *stop->progress() >= expected - 1e-9; }, 20000))
            << stop->progress().value_or(-1);
        TestEnv::writeFile(release, "");
        // Taking the result ends the encode, so the page count and the check for the leftover
        // report come after it.
        EXPECT_EQ(TestEnv::waitFor(std::move(encoding)), out);
        EXPECT_EQ(PDFEncoder::pageCount(out), 12);
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral(".progress"))) << "the report goes";
    }
}

// --- Office

// Adds the files of `folder` to `zip` in the order given, with zip's own options.
void zipUp(const QString& zip, const QString& folder, const QStringList& options, const QStringList& names) {
    // zip runs inside the folder, so the entries get relative names. It adds to an archive that
    // already exists, so two calls with different options can build one file in a fixed order.
    Tools::run(tool("zip"), QStringList{QStringLiteral("-q")} + options + QStringList{zip} + names, folder);
}

// A picture of noise that JPEG cannot squeeze, padded after its end to exactly `size` bytes.
QByteArray noiseJpeg(int side, qint64 size) {
    // The fixed seed gives the same picture in each call, so two calls with the same side differ
    // in their padding alone.
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    // leftJustified pads but doesn't cut: a picture already longer than the size would come back
    // longer. This check reports it, since the callers rely on the exact size.
    EXPECT_LE(bytes.size(), size);
    // The zeros stand after the end of the image, where a JPEG decoder no longer reads, so the
    // picture stays valid.
    return bytes.leftJustified(size, '\0');
}

// PNG is lossless, so noise hardly shrinks: with a side of 700 there are 700 x 700 x 3 = 1,470,000
// bytes of colour, and the file stays above the limit of 1,000,000 that the picture test needs.
QByteArray noisePng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(9);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The stored name and compression method of the zip's first local entry.
std::pair<QByteArray, int> firstEntry(const QString& zip) {
    const QByteArray bytes = TestEnv::readFile(zip);
    // A local header has 30 fixed bytes before the name. A shorter file gives an empty name and
    // method 0, which no test takes for a real entry.
    if (bytes.size() < 30) return {};
    // Zip numbers are little-endian. The cast to uchar matters: a plain char above 0x7f could be
    // negative and would fill the upper bits.
    const auto u16 = [&bytes](int at) { return int(uchar(bytes[at])) | int(uchar(bytes[at + 1])) << 8; };
    // The name's length is at offset 26 and the method at 8. Method 0 is stored, 8 is deflate.
    return {bytes.mid(30, u16(26)), u16(8)};
}

TEST(OfficeEncoder, TakesOfficeNamesButNotLockFiles) {
    const OfficeEncoder office;
    // Office programs put "~$" before the name of the lock file beside an open document. It has
    // the right extension but isn't a document.
    EXPECT_FALSE(office.handles(QStringLiteral("/d/~$Budget.xlsx")));
    EXPECT_TRUE(office.handles(QStringLiteral("/d/Budget.XLSX")));
    EXPECT_TRUE(office.handles(QStringLiteral("/d/notes.odt")));
    EXPECT_FALSE(office.handles(QStringLiteral("/d/notes.doc")));
    // The extension keeps the letters of the source, so a re-zipped XLSX doesn't change its name.
    EXPECT_EQ(office.outputExtension(QStringLiteral("/d/Budget.XLSX"), {}), QStringLiteral("XLSX"));
}

TEST(OfficeEncoder, RezipsStoredDocumentsWithMimetypeFirst) {
    NEED("zip");
    NEED("unzip");
    NEED("zipinfo");
    const QString dir = TestEnv::freshDir(QStringLiteral("office"));
    const QString parts = dir + QStringLiteral("/parts");
    TestEnv::writeFile(parts + QStringLiteral("/mimetype"),
                       "application/vnd.oasis.opendocument.presentation");
    // The lines repeat after 40, so the text packs very well. The size check at the end, less than
    // a quarter of the stored file, depends on that.
    QByteArray slide;
    for (int i = 0; i < 4000; ++i)
        slide += "<text:p>Quarterly numbers, slide " + QByteArray::number(i % 40) + "</text:p>\n";
    TestEnv::writeFile(parts + QStringLiteral("/content.xml"), slide);
    TestEnv::writeFile(parts + QStringLiteral("/META-INF/manifest.xml"), "<manifest/>\n");
    TestEnv::writeFile(parts + QStringLiteral("/Thumbnails/a b.png"), "not really a picture");
    // Stored without compression, folder entries and all, "mimetype" first.
    const QString deck = dir + QStringLiteral("/deck.odp");
    // A call of its own puts mimetype first, and -X leaves out extra fields. OpenDocument wants
    // this entry first and stored, so that the type can be read at a fixed place.
    zipUp(deck, parts, {QStringLiteral("-0"), QStringLiteral("-X")}, {QStringLiteral("mimetype")});
    zipUp(deck, parts, {QStringLiteral("-0"), QStringLiteral("-r")},
          {QStringLiteral("content.xml"), QStringLiteral("META-INF"), QStringLiteral("Thumbnails")});
    const QStringList before = OfficeEncoder::entries(deck);
    // Four files, though the zip also holds entries for the folders META-INF and Thumbnails, which
    // -r added: entries leaves folders out.
    ASSERT_EQ(before.size(), 4);

    const OfficeEncoder office;
    const QString out = dir + QStringLiteral("/out.odp");
    const Ended ended = encode(office, deck, out);
    ASSERT_EQ(ended.how, QString());
    EXPECT_EQ(OfficeEncoder::entries(out), before);
    // The other parts are compressed, but mimetype still has to be first and stored with method 0.
    EXPECT_EQ(firstEntry(out), std::pair(QByteArray("mimetype"), 0));
    EXPECT_LT(QFileInfo(out).size(), QFileInfo(deck).size() / 4);
    // No folder entries: zipinfo lists exactly the files.
    const QByteArray all = Tools::output(tool("zipinfo"), {QStringLiteral("-1"), out});
    EXPECT_EQ(all.count('\n'), 4);
    EXPECT_EQ(office.describe(out, {}), QStringLiteral("Re-zipped at maximum compression (lossless)"));
    // The working folder and its list file are gone.
    EXPECT_TRUE(QDir(*PrivateTemp::diskFolder()).entryList({QStringLiteral("corvane-office-*")}).isEmpty());
}

// An Office document showed no percent while it was re-zipped: the share comes from the bytes
// unzip and zip have read, and Stop ends the zip. The real zip runs through a stand-in that
// waits, once the parts are packed, until the test lets it end.
TEST(OfficeEncoder, ReportsTheShareTheZipHasReadAndStops) {
    NEED("zip");
    NEED("unzip");
    NEED("zipinfo");
    const QString dir = TestEnv::freshDir(QStringLiteral("office"));
    const QString parts = dir + QStringLiteral("/parts");
    TestEnv::writeFile(parts + QStringLiteral("/mimetype"), "application/vnd.oasis.opendocument.text");
    QByteArray text;
    // The number makes each line different, and the second part below is a piece of this text, so
    // there are several parts of known content to read.
    for (int i = 0; i < 6000; ++i)
        text += "<text:p>Minutes of the meeting, item " + QByteArray::number(i) + "</text:p>\n";
    TestEnv::writeFile(parts + QStringLiteral("/content.xml"), text);
    TestEnv::writeFile(parts + QStringLiteral("/styles.xml"), text.left(40000));
    const QString doc = dir + QStringLiteral("/minutes.odt");
    zipUp(doc, parts, {QStringLiteral("-0"), QStringLiteral("-X")},
          {QStringLiteral("mimetype"), QStringLiteral("content.xml"), QStringLiteral("styles.xml")});

    // The folder has to hold the three tools the encoder needs, because the override hides the
    // installed ones.
    const QString tools = TestEnv::freshDir(QStringLiteral("tools"));
    const QString release = dir + QStringLiteral("/release");
    // exec replaces the shell with the tool, so these two pass their arguments, output and status
    // on without any wait.
    for (const char* name : {"unzip", "zipinfo"})
        writeScript(tools + QLatin1Char('/') + QLatin1String(name),
                    "exec \"" + tool(name).toUtf8() + "\" \"$@\"");
    // Only the packing at maximum compression waits.
    writeScript(tools + QStringLiteral("/zip"), "\"" + tool("zip").toUtf8() +
                                                    "\" \"$@\" || exit $?\ncase \" $* \" in *\" -9 \"*)\n"
                                                    "while [ ! -e '" +
                                                    release.toUtf8() + "' ]; do sleep 0.02; done;;\nesac");
    // Comes after the last call of tool() and zipUp, which need the installed tools.
    const ToolFolder only(tools);
    const OfficeEncoder office;
    // The run that succeeds comes first. The stopped one follows the same steps to the same point,
    // so the flag is what makes the difference.
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping);
        // The first run leaves the file behind; with it there the second zip would end before it
        // could be stopped.
        QFile::remove(release);
        const auto stop = std::make_shared<StopFlag>();
        const QString out = dir + (stopping ? QStringLiteral("/stopped.odt") : QStringLiteral("/out.odt"));
        QCoro::Task<QString> encoding = office.encode(doc, out, {}, stop);
        // zip has read every part: as far as 0.99 goes until it ends.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return stop->progress() && *stop->progress() >= 0.99 - 1e-9; }, 20000))
            << stop->progress().value_or(-1);
        if (stopping) {
            // Let go as well: a zip that is not ended would give its result.
            stop->set();
            TestEnv::writeFile(release, "");
            try {
                // This has to throw. If it returns, the next line fails the test.
                TestEnv::waitFor(std::move(encoding));
                ADD_FAILURE() << "a stopped re-zip gave a result";
            } catch (const CoreError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Stopped"));
            }
            // A stopped run has no result, so the checks below don't apply to it.
            continue;
        }
        TestEnv::writeFile(release, "");
        EXPECT_EQ(TestEnv::waitFor(std::move(encoding)), out);
        // The entries are compared with the source as the encoder lists them, so a part that was
        // lost or added would show.
        EXPECT_EQ(OfficeEncoder::entries(out), OfficeEncoder::entries(doc));
    }
}

TEST(OfficeEncoder, LeavesLinksForeignNamesAndNonZips) {
    NEED("zip");
    NEED("unzip");
    NEED("zipinfo");
    const QString dir = TestEnv::freshDir(QStringLiteral("office"));
    const QString parts = dir + QStringLiteral("/parts");
    // Lies outside the document's parts. If the link were followed, this text would be packed into
    // the new document.
    const QString secret = TestEnv::writeFile(dir + QStringLiteral("/id_rsa"), "PRIVATE KEY");
    TestEnv::writeFile(parts + QStringLiteral("/word/document.xml"), "<w:document/>");
    // The link can't be made in a folder that doesn't exist, and no ordinary file is written there
    // that would create it.
    QDir().mkpath(parts + QStringLiteral("/word/media"));
    QFile::link(secret, parts + QStringLiteral("/word/media/image1.png"));
    const QString linked = dir + QStringLiteral("/linked.docx");
    // -y stores the link as a link.
    zipUp(linked, parts, {QStringLiteral("-y"), QStringLiteral("-r")}, {QStringLiteral("word")});
    // The right extension with the wrong content: the name alone lets it in, and the encode has to
    // notice.
    const QString text = TestEnv::writeFile(dir + QStringLiteral("/text.docx"), "plain words, no zip");

    const OfficeEncoder office;
    // A refusal and not a failure, so the prefix is "skip: ". One link among the entries is enough
    // to leave the whole document.
    EXPECT_EQ(encode(office, linked, dir + QStringLiteral("/o1.docx")).how,
              QStringLiteral("skip: Contains links to other files: left as it is"));
    EXPECT_EQ(encode(office, text, dir + QStringLiteral("/o2.docx")).how,
              QStringLiteral("skip: Password-protected or not a zip-based document: left as it is"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/o1.docx")));
}

// Sets the unpacked size that the zip's central directory declares for each entry whose name
// `pick` accepts (as a zip bomb may declare any size).
void declareSizes(const QString& zip, const std::function<std::optional<quint32>(const QByteArray&)>& pick) {
    QByteArray bytes = TestEnv::readFile(zip);
    const auto u16 = [&bytes](qsizetype at) {
        return int(uchar(bytes[at])) | int(uchar(bytes[at + 1])) << 8;
    };
    const auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    // The end record is searched from the back because it stands last, after the directory. The
    // length is given explicitly, as part of the signature is unprintable bytes.
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    ASSERT_GE(end, 0);
    // The end record holds the start of the central directory at offset 16 and the number of
    // entries at 10.
    qsizetype at = u32(end + 16);
    for (int i = 0, n = u16(end + 10); i < n; ++i) {
        // Stops if the walk has lost its place, before anything is written over. The file is then
        // left as it was.
        ASSERT_EQ(bytes.mid(at, 4), QByteArray("PK\x01\x02", 4));
        // The three lengths vary by entry. Together with the 46 fixed bytes they give the distance
        // to the next entry.
        const int name = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        // The unpacked size is at offset 24, little-endian: 100 is written as 64 00 00 00. An
        // entry for which pick gives nothing keeps its size, and the local headers aren't changed.
        if (const std::optional<quint32> size = pick(bytes.mid(at + 46, name)))
            for (int b = 0; b < 4; ++b) bytes[at + 24 + b] = char((*size >> (8 * b)) & 0xff);
        at += 46 + name + extra + comment;
    }
    TestEnv::writeFile(zip, bytes);
}

// The fault: an Office document that is a zip bomb was unpacked whole into the work folder and
// filled its disk. Declared sizes beyond the free space leave the document as it is, and a
// document that declares its parts smaller than they are fails as unzip passes the longest
// declared size.
TEST(OfficeEncoder, ZipBombsAreNotUnpacked) {
    NEED("zip");
    NEED("unzip");
    NEED("zipinfo");
    const QString dir = TestEnv::freshDir(QStringLiteral("office-bomb"));
    const QString parts = dir + QStringLiteral("/parts");
    const std::optional<QString> work = PrivateTemp::diskFolder();
    ASSERT_TRUE(work);
    // Measured on the disk of the encoder's own work folder, as that is where a document is
    // unpacked.
    struct statvfs fs;
    ASSERT_EQ(::statvfs(QFile::encodeName(*work).constData(), &fs), 0);
    // f_bavail counts the blocks an ordinary user may fill, in units of f_frsize. Widening both
    // first keeps the product from overflowing on a large disk.
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    // Entries that each say they unpack to almost 4 GiB, together more than the disk holds.
    const qint64 count = free / 0xfffffff0LL + 2;
    QStringList names;
    for (qint64 i = 0; i < count; ++i) {
        names << QStringLiteral("word/part%1.xml").arg(i);
        TestEnv::writeFile(parts + QLatin1Char('/') + names.back(), "<w:p/>");
    }
    const QString huge = dir + QStringLiteral("/huge.docx");
    zipUp(huge, parts, {}, names);
    // The size stays below 0xffffffff, which in a zip means that the real one is in a Zip64 field.
    declareSizes(huge, [](const QByteArray&) { return quint32(0xfffffff0u); });

    const OfficeEncoder office;
    // The sum of the declared sizes decides, so the document is left before anything is unpacked.
    EXPECT_EQ(encode(office, huge, dir + QStringLiteral("/o1.docx")).how,
              QStringLiteral("skip: Unpacks to more than the free disk space: left as it is"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/o1.docx")));

    // 50 MB of zeros that say they are 100 bytes.
    TestEnv::writeFile(parts + QStringLiteral("/word/document.xml"), QByteArray(50'000'000, '\0'));
    // This part really has 100 bytes, so the longest size that the document declares is 100, and
    // document.xml goes past it as soon as it is unpacked.
    TestEnv::writeFile(parts + QStringLiteral("/word/styles.xml"), QByteArray(100, 's'));
    const QString lying = dir + QStringLiteral("/lying.docx");
    zipUp(lying, parts, {QStringLiteral("-9")},
          {QStringLiteral("word/document.xml"), QStringLiteral("word/styles.xml")});
    // The return type is spelled out because the two branches return different types, a number and
    // nullopt.
    declareSizes(lying, [](const QByteArray& name) -> std::optional<quint32> {
        if (name == "word/document.xml") return 100;
        return std::nullopt;
    });
    // Just the start of the text is compared. What matters is that this is a failure and not a
    // refusal: the sizes looked fine until the unpacking began.
    EXPECT_TRUE(
        encode(office, lying, dir + QStringLiteral("/o2.docx")).how.startsWith(QLatin1String("fail: ")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/o2.docx")));
    // The same parts declared truly are repacked.
    const QString honest = dir + QStringLiteral("/honest.docx");
    zipUp(honest, parts, {QStringLiteral("-9")},
          {QStringLiteral("word/document.xml"), QStringLiteral("word/styles.xml")});
    // Built from the same files with the same options, but with true sizes. That it works shows
    // that the other one failed for its false size and not for 50 MB of zeros.
    EXPECT_EQ(encode(office, honest, dir + QStringLiteral("/o3.docx")).how, QString());
}

TEST(OfficeEncoder, ShrinksOnlyBigPicturesInTheMediaFolders) {
    NEED("zip");
    NEED("unzip");
    NEED("zipinfo");
    const QString dir = TestEnv::freshDir(QStringLiteral("office"));
    const QString parts = dir + QStringLiteral("/parts");
    TestEnv::writeFile(parts + QStringLiteral("/[Content_Types].xml"), "<Types/>");
    TestEnv::writeFile(parts + QStringLiteral("/word/document.xml"), "<w:document/>");
    // Exactly at the limit and one byte above it. The picture is the same in both, so the size
    // alone decides which one is touched.
    const QByteArray edge = noiseJpeg(560, 1'000'000);
    const QByteArray above = noiseJpeg(560, 1'000'001);
    const QByteArray png = noisePng(700);
    // Noise might pack better with another PNG library; the chart would then no longer be over the
    // limit.
    ASSERT_GT(png.size(), 1'000'000);
    TestEnv::writeFile(parts + QStringLiteral("/word/media/edge.jpg"), edge);
    TestEnv::writeFile(parts + QStringLiteral("/word/media/above.jpeg"), above);
    TestEnv::writeFile(parts + QStringLiteral("/xl/media/chart.png"), png);
    // As big as the one that gets shrunk, but outside a media folder, so it must come back
    // unchanged.
    TestEnv::writeFile(parts + QStringLiteral("/docProps/big.jpg"), above);
    const QString doc = dir + QStringLiteral("/report.docx");
    zipUp(doc, parts, {QStringLiteral("-r"), QStringLiteral("-0")},
          {QStringLiteral("[Content_Types].xml"), QStringLiteral("word"), QStringLiteral("xl"),
           QStringLiteral("docProps")});

    ShrinkOptions options;
    // The mode is what turns picture work on; the other settings stay at their defaults.
    options.docs.office = DocSettings::OfficeMode::images;
    const OfficeEncoder office;
    const QString out = dir + QStringLiteral("/out.docx");
    const Ended ended = encode(office, doc, out, options);
    ASSERT_EQ(ended.how, QString());
    // Shrinking a picture must not rename it, because the document's own parts refer to it by
    // name.
    EXPECT_EQ(OfficeEncoder::entries(out), OfficeEncoder::entries(doc));
    const QString back = TestEnv::freshDir(QStringLiteral("unpacked"));
    // Unpacked with the real tool into a new folder, so the bytes are compared as another program
    // would see them.
    Tools::run(tool("unzip"), {QStringLiteral("-qq"), out, QStringLiteral("-d"), back});
    // A picture of exactly 1,000,000 bytes is not over 1 MB and stays byte for byte the same.
    EXPECT_EQ(TestEnv::readFile(back + QStringLiteral("/word/media/edge.jpg")), edge);
    EXPECT_EQ(TestEnv::readFile(back + QStringLiteral("/docProps/big.jpg")), above);
    const QByteArray shrunk = TestEnv::readFile(back + QStringLiteral("/word/media/above.jpeg"));
    EXPECT_LT(shrunk.size(), above.size());
    // The two bytes that open a JPEG: the smaller picture kept its format, as its name .jpeg still
    // says.
    EXPECT_TRUE(shrunk.startsWith("\xff\xd8"));
    EXPECT_TRUE(TestEnv::readFile(back + QStringLiteral("/xl/media/chart.png")).startsWith("\x89PNG"));
    EXPECT_EQ(
        office.describe(out, options),
        QStringLiteral("Re-zipped at maximum compression · pictures over 1 MB at quality 85, max 2560 px"));
}

// --- Archives

TEST(ArchiveEncoder, NamesAndListings) {
    const ArchiveEncoder archive;
    EXPECT_TRUE(archive.handles(QStringLiteral("/d/Photos.TAR.GZ")));
    EXPECT_TRUE(archive.handles(QStringLiteral("/d/old.tbz2")));
    // A .gz alone is one compressed file, not an archive with files in it; "tar" has to be in the
    // name, or a short form such as .tbz2.
    EXPECT_FALSE(archive.handles(QStringLiteral("/d/notes.gz")));
    EXPECT_FALSE(archive.handles(QStringLiteral("/d/bundle.tar.xz")));

    // In the third case the folder and the symbolic link don't count, but the hard link counts as
    // a file of 0 bytes: big, big2 and f 1.txt make 3 files and 100000 + 0 + 6 = 100006 bytes. In
    // the last one the size "12x" and the line without a name are passed over, which leaves 1 file
    // of 7 bytes. Empty text gives nullopt, while text without a usable line gives zeros.
    const struct {
        QByteArray text;
        std::optional<ArchiveEncoder::Listing> listing;
    } cases[] = {
        {"", std::nullopt},
        {"bsdtar: Error opening archive\n", ArchiveEncoder::Listing{0, 0}},
        {"drwxr-xr-x  0 me me 0 Dec 16 04:54 a b/\n"
         "lrwxrwxrwx  0 me me 0 Dec 16 04:54 lnk -> big\n"
         "-rw-r--r--  0 me me 100000 Dec 16 04:54 big\n"
         "hrw-r--r--  0 me me 0 Dec 16 04:54 big2 link to big\n"
         "-rw-r--r--  0 me me 6 Dec 16 04:54 a b/f  1.txt\n",
         ArchiveEncoder::Listing{3, 100006}},
        {"-rw-r--r--  0 me me 12x Dec 16 04:54 bad size\n"
         "-rw-r--r--  0 me me 12 Dec 16 04:54\n"
         "-rw-r--r--  0 me me 7 Dec 16 04:54 ok\n",
         ArchiveEncoder::Listing{1, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ArchiveEncoder::parseListing(c.text), c.listing);
    }
}

// A tar.gz with spaced names, a hard link, a symbolic link and an empty folder.
QString oldArchive(const QString& dir) {
    const QString tree = dir + QStringLiteral("/tree");
    TestEnv::writeFile(tree + QStringLiteral("/a b/f 1.txt"), QByteArray(5000, 'x'));
    // Random bytes don't pack, and the seed keeps them the same in each run.
    TestEnv::writeFile(tree + QStringLiteral("/big"), TestEnv::randomBytes(100000, 1));
    ::link(QFile::encodeName(tree + QStringLiteral("/big")).constData(),
           QFile::encodeName(tree + QStringLiteral("/big 2")).constData());
    // The target is written as plain "big", relative to the link, so the listing later shows "lnk
    // -> big" wherever the tree lies.
    QFile::link(QStringLiteral("big"), tree + QStringLiteral("/lnk"));
    QDir().mkpath(tree + QStringLiteral("/empty"));
    const QString tgz = dir + QStringLiteral("/old.tar.gz");
    // -C makes bsdtar enter the tree first, so the names in the archive start at "." and don't
    // contain the test folder's path.
    Tools::run(tool("bsdtar"),
               {QStringLiteral("-czf"), tgz, QStringLiteral("-C"), tree, QStringLiteral(".")});
    return tgz;
}

TEST(ArchiveEncoder, RepacksInEveryFormatWithTheSameFiles) {
    NEED("bsdtar");
    NEED("7zz");
    const QString dir = TestEnv::freshDir(QStringLiteral("archive"));
    const QString tgz = oldArchive(dir);
    const ArchiveEncoder::Listing before = ArchiveEncoder::listing(tgz);
    // The text file, big and its hard link; the symbolic link and the folders aren't counted. If
    // this is off, the comparisons below mean nothing, so it is fatal.
    ASSERT_EQ(before.files, 3);
    const ArchiveEncoder archive;
    for (const auto format : {DocSettings::ArchiveFormat::tarXz, DocSettings::ArchiveFormat::sevenZip,
                              DocSettings::ArchiveFormat::tarZst}) {
        ShrinkOptions options;
        options.docs.archive = format;
        // The extension changes with the format, so the three results don't overwrite one another.
        const QString out = dir + QStringLiteral("/new.") + archive.outputExtension(tgz, options);
        SCOPED_TRACE(out.toStdString());
        const Ended ended = encode(archive, tgz, out, options);
        ASSERT_EQ(ended.how, QString());
        // Counted anew from the written archive, so a file lost while unpacking or packing would
        // show here.
        EXPECT_EQ(ArchiveEncoder::listing(out).files, 3);
        EXPECT_EQ(archive.note(tgz, out), QStringLiteral("3 files, as before"));
        EXPECT_EQ(archive.describe(out, options), QStringLiteral("Re-packed as ") +
                                                      ArchiveEncoder::extension(format) +
                                                      QStringLiteral(" · same files, checked"));
        // The link stays a link: what it points at is not packed in its place.
        const QByteArray listed = Tools::output(tool("bsdtar"), {QStringLiteral("-tvf"), out});
        EXPECT_TRUE(listed.contains("lnk -> big")) << listed.toStdString();
    }
    // Checked after the three runs: a work folder left behind by one of them would still be there.
    EXPECT_TRUE(QDir(*PrivateTemp::diskFolder()).entryList({QStringLiteral("corvane-archive-*")}).isEmpty());
}

// A ustar header for a file of `size` bytes (base-256 size field) with no data behind it.
QByteArray hugeTarHeader(qint64 size) {
    // A tar header is one block of 512 bytes, and the fields not set here stay zero, which also
    // ends the text fields.
    QByteArray h(512, '\0');
    // Replaces as many bytes as it puts in, so the block keeps its length and the offsets of the
    // other fields hold.
    const auto put = [&h](int at, const QByteArray& v) { h.replace(at, v.size(), v); };
    put(0, "huge.bin");
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The high bit of the first byte says that the size is binary and not octal digits, which have
    // no room for a size like 2^60.
    h[124] = char(0x80);
    // Written from the last byte, 135, backwards, so the number is big-endian. For 2^60 the only
    // byte set is 0x10 at offset 128.
    for (int i = 0; i < 8; ++i) h[135 - i] = char((size >> (8 * i)) & 0xff);
    put(136, "00000000000");
    h[156] = '0';
    // The literal is split after the NUL because "\000" would be read as one octal escape and
    // swallow the version digits. The length is given because the text has a NUL inside.
    put(257, QByteArray("ustar\0"
                        "00",
                        8));
    // The checksum is defined over the header with its own field filled with spaces, so they have
    // to be there before the sum is taken.
    put(148, "        ");
    unsigned sum = 0;
    for (char c : h) sum += uchar(c);
    // Six octal digits, a NUL and a space, the usual form of this field. It comes last, since a
    // later change to the header would make the sum wrong.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    // Two zero blocks mark the end of a tar. The data that the header promises is left out, so the
    // file is tiny.
    return h + QByteArray(1024, '\0');
}

TEST(ArchiveEncoder, LeavesEmptyLockedAndOversizedArchivesAndStops) {
    NEED("bsdtar");
    NEED("zip");
    const QString dir = TestEnv::freshDir(QStringLiteral("archive"));
    // Folders without a file in them: the archive has entries, but its count of files is 0, and
    // that is what "Empty archive" goes by.
    QDir().mkpath(dir + QStringLiteral("/folders/a/b"));
    const QString empty = dir + QStringLiteral("/empty.tar");
    Tools::run(tool("bsdtar"), {QStringLiteral("-cf"), empty, QStringLiteral("-C"),
                                dir + QStringLiteral("/folders"), QStringLiteral("a")});
    TestEnv::writeFile(dir + QStringLiteral("/secret/plans.txt"), QByteArray(3000, 'p'));
    const QString locked = dir + QStringLiteral("/locked.zip");
    // zip encrypts the contents but leaves the names readable, so the listing alone doesn't show
    // that a password is needed.
    zipUp(locked, dir + QStringLiteral("/secret"), {QStringLiteral("-P"), QStringLiteral("hunter2")},
          {QStringLiteral("plans.txt")});
    // Declares 2^60 bytes, about a billion gigabytes, which no disk here can hold. The free space
    // has to be compared before the unpacking.
    const QString huge =
        TestEnv::writeFile(dir + QStringLiteral("/huge.tar"), hugeTarHeader(qint64(1) << 60));
    const QString tgz = oldArchive(dir);

    const ArchiveEncoder archive;
    EXPECT_EQ(encode(archive, empty, dir + QStringLiteral("/o.tar.xz")).how,
              QStringLiteral("skip: Empty archive"));
    EXPECT_EQ(encode(archive, locked, dir + QStringLiteral("/o.tar.xz")).how,
              QStringLiteral("skip: Can't be opened without a password, or damaged: left as it is"));
    EXPECT_EQ(encode(archive, huge, dir + QStringLiteral("/o.tar.xz")).how,
              QStringLiteral("fail: Not enough free space to unpack this archive"));
    // A file that can't be read is a failure, whereas a locked archive is left as it is: one
    // starts with "fail: ", the other with "skip: ".
    EXPECT_EQ(encode(archive, dir + QStringLiteral("/missing.zip"), dir + QStringLiteral("/o.tar.xz")).how,
              QStringLiteral("fail: Can't read the archive"));
    // Stopped while unpacking: the job stops, it is not a damaged archive.
    auto stop = std::make_shared<StopFlag>();
    // Set before the encode starts, so the result doesn't depend on how fast the unpacking is.
    stop->set();
    EXPECT_EQ(encode(archive, tgz, dir + QStringLiteral("/o.tar.xz"), {}, stop).how,
              QStringLiteral("fail: Stopped"));
    // The five encodes above were given the same output path, so this one check covers them.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/o.tar.xz")));
    EXPECT_TRUE(QDir(*PrivateTemp::diskFolder()).entryList({QStringLiteral("corvane-archive-*")}).isEmpty());
}

TEST(ArchiveEncoder, NamesAreNeverPatternsOrArchivesToCopy) {
    NEED("bsdtar");
    NEED("7zz");
    const QString dir = TestEnv::freshDir(QStringLiteral("archive"));
    const QString tree = dir + QStringLiteral("/tree");
    // Three names have a meaning to the tools: "a*" is a pattern, "@list" asks bsdtar to copy
    // another archive and "-v" looks like an option. The folder ab is what the pattern would
    // wrongly match.
    TestEnv::writeFile(tree + QStringLiteral("/a*/x"), "1");
    TestEnv::writeFile(tree + QStringLiteral("/ab/y"), "22");
    TestEnv::writeFile(tree + QStringLiteral("/@list"), "333");
    TestEnv::writeFile(tree + QStringLiteral("/-v"), "4444");
    for (const auto format : {DocSettings::ArchiveFormat::tarXz, DocSettings::ArchiveFormat::sevenZip}) {
        const QString out = dir + QStringLiteral("/packed.") + ArchiveEncoder::extension(format);
        // Calls create directly, because the names must arrive exactly as written here. ab is left
        // out of the list on purpose.
        TestEnv::waitFor(ArchiveEncoder::create(
            out, tree, {QStringLiteral("-v"), QStringLiteral("@list"), QStringLiteral("a*")}, format,
            std::make_shared<StopFlag>()));
        EXPECT_EQ(ArchiveEncoder::listing(out), (ArchiveEncoder::Listing{3, 8})) << out.toStdString();
    }
}

// --- Text

TEST(TextEncoder, TakesBigTextFilesByNameAndSize) {
    const QString dir = TestEnv::freshDir(QStringLiteral("text"));
    // resize sets the length without writing the content, so files of 10 MB are made quickly. The
    // checks inside are EXPECT because a fatal one can't stand in a function that returns a value.
    const auto sized = [&dir](const QString& name, qint64 size) {
        QFile f(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size));
        return f.fileName();
    };
    const TextEncoder text;
    // The limit itself counts as big: 9,999,999 bytes are too few and 10,000,000 are enough.
    EXPECT_FALSE(text.handles(sized(QStringLiteral("small.log"), 9'999'999)));
    EXPECT_TRUE(text.handles(sized(QStringLiteral("app.log"), 10'000'000)));
    EXPECT_TRUE(text.handles(sized(QStringLiteral("DATA.CSV"), 10'000'000)));
    EXPECT_FALSE(text.handles(sized(QStringLiteral("movie.bin"), 10'000'000)));
    // A file that doesn't exist has no size to reach the limit, so the answer is no and not an
    // error.
    EXPECT_FALSE(text.handles(dir + QStringLiteral("/missing.log")));
    ShrinkOptions options;
    // The new extension is added to the old one instead of replacing it, letters as they were, so
    // the original name comes back when the file is decompressed.
    EXPECT_EQ(text.outputExtension(dir + QStringLiteral("/DATA.CSV"), options), QStringLiteral("CSV.xz"));
    options.docs.text = DocSettings::TextFormat::zst;
    EXPECT_EQ(text.outputExtension(dir + QStringLiteral("/server.log"), options), QStringLiteral("log.zst"));
}

TEST(TextEncoder, BothFormatsDecodeBackToTheSameBytes) {
    NEED("bsdtar");
    NEED("xz");
    NEED("zstd");
    const QString dir = TestEnv::freshDir(QStringLiteral("text"));
    QByteArray log;
    // The size floor is handles()' business; encoding takes any size.
    for (int i = 0; log.size() < 2'000'000; ++i)
        log += "2026-12-16 04:5" + QByteArray::number(i % 10) + " GET /api/items/" +
               QByteArray::number(i * 7919 % 100003) + " 200 " + QByteArray::number(i % 997) + "ms\n";
    const QString source = TestEnv::writeFile(dir + QStringLiteral("/server.log"), log);
    const TextEncoder text;
    for (const auto format : {DocSettings::TextFormat::xz, DocSettings::TextFormat::zst}) {
        ShrinkOptions options;
        options.docs.text = format;
        // The returned extension already contains "log", so only the base name stands before it.
        const QString out = dir + QStringLiteral("/server.") + text.outputExtension(source, options);
        SCOPED_TRACE(out.toStdString());
        const Ended ended = encode(text, source, out, options);
        ASSERT_EQ(ended.how, QString());
        // The lines are so alike that they shrink to less than a fifth. A file that was merely
        // wrapped would fail here.
        EXPECT_LT(QFileInfo(out).size(), log.size() / 5);
        // The format's own tool decodes the result, so the file has to be valid for other programs
        // and not just for the encoder.
        const QString decoder = tool(format == DocSettings::TextFormat::xz ? "xz" : "zstd");
        // The decoded bytes are digested from the tool's output, so no second copy is written to
        // disk.
        EXPECT_EQ(Tools::digestOfOutput(decoder, {QStringLiteral("-d"), QStringLiteral("-c"), out}),
                  Tools::digest(source));
    }
    auto stop = std::make_shared<StopFlag>();
    // Stopped before it starts; the encode has to end with the error and not with a short file
    // passed off as a result.
    stop->set();
    EXPECT_EQ(encode(text, source, dir + QStringLiteral("/stopped.log.xz"), {}, stop).how,
              QStringLiteral("fail: Stopped"));
}

// The fault: bsdtar's xz filter kept xz's block of 192 MiB at level 9, so a file of a few hundred
// MB was compressed in one block, on one core, with no word of how far it had come. A big file
// is cut into blocks that the cores compress at once, it stays one plain xz stream, and the
// share read so far reaches the job's flag.
TEST(TextEncoder, BigFilesAreCompressedInBlocksOnEveryCoreWithProgress) {
    NEED("xz");
    // With one core a single block would be correct and the check for two would fail. The function
    // may also return 0 when it doesn't know the number, and then the test is skipped too.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: one block is right";
    const QString dir = TestEnv::freshDir(QStringLiteral("blocks"));
    // Just over 17 MiB, or 17,825,792 bytes, is what this test counts as big enough to be cut into
    // at least two blocks.
    QByteArray log;
    for (int i = 0; log.size() < (17 << 20); ++i)
        log += "2026-12-16 04:5" + QByteArray::number(i % 10) + " GET /api/items/" +
               QByteArray::number(i * 7919 % 100003) + " 200 " + QByteArray::number(i % 997) + "ms\n";
    const QString source = TestEnv::writeFile(dir + QStringLiteral("/server.log"), log);
    const QString out = dir + QStringLiteral("/server.log.xz");
    // Kept by the test, because the progress is read from it after the encode is over.
    auto stop = std::make_shared<StopFlag>();
    ASSERT_EQ(encode(TextEncoder(), source, out, {}, stop).how, QString());
    // The robot form has tabs between its columns and a fixed order, so it can be split without
    // depending on the language of the system.
    const QList<QByteArray> listed =
        Tools::output(tool("xz"), {QStringLiteral("--robot"), QStringLiteral("--list"), out}).split('\n');
    const auto totals = std::find_if(listed.cbegin(), listed.cend(),
                                     [](const QByteArray& l) { return l.startsWith("totals\t"); });
    // Fatal, since the next line would otherwise dereference the end of the list.
    ASSERT_NE(totals, listed.cend());
    // Column 0 is the word "totals", 1 the number of streams and 2 the number of blocks. value
    // gives an empty array for a missing column, which fails the checks instead of reading past
    // the end.
    const QList<QByteArray> columns = totals->split('\t');
    EXPECT_EQ(columns.value(1), QByteArray("1"));  // one stream
    EXPECT_GE(columns.value(2).toInt(), 2) << totals->toStdString();
    // The flag still holds the last share after the encode. Above 0 is enough here, as how often
    // it is updated depends on the speed of the machine.
    ASSERT_TRUE(stop->progress().has_value());
    EXPECT_GT(*stop->progress(), 0.0);
    // Blocks compressed side by side have to be put together in their order; the digest would
    // differ if two were swapped.
    EXPECT_EQ(Tools::digestOfOutput(tool("xz"), {QStringLiteral("-d"), QStringLiteral("-c"), out}),
              Tools::digest(source));
}

// --- On-disk compression

// The fault: a stored "Keep files openable" was ignored where the disk cannot compress files:
// documents fell through to the other encoders, so with "replace" a big app.log became
// app.log.xz and the original went to the Trash. A document the user keeps openable is taken
// by this encoder alone, which leaves it as it is with the reason.
TEST(InPlaceCompressor, KeepsDocumentsOpenableWithoutDiskCompression) {
    const InPlaceCompressor inPlace;
    ShrinkOptions options;
    for (const char* name : {"notes.txt", "report.pdf", "deck.docx", "old.tar.gz", "movie.mp4"}) {
        const QString path = QStringLiteral("/d/") + QLatin1String(name);
        // Without options the answer is no for the documents too. The form with options, just
        // below, is the one that looks at the setting.
        EXPECT_FALSE(inPlace.handles(path)) << name;  // never offered: the disk cannot compress
        options.docs.keepOpenable = false;
        EXPECT_FALSE(inPlace.handles(path, options)) << name;
        options.docs.keepOpenable = true;
        // The expected value is true for the four documents and false for movie.mp4, which this
        // encoder leaves alone even with the setting on.
        EXPECT_EQ(inPlace.handles(path, options), std::strcmp(name, "movie.mp4") != 0) << name;
    }
    EXPECT_TRUE(inPlace.inPlace());
    // From here on options still has keepOpenable set, as the last pass of the loop left it, and
    // the encode below relies on that.
    const QString file =
        TestEnv::writeFile(TestEnv::freshDir(QStringLiteral("disk")) + QStringLiteral("/a.txt"), "abc");
    EXPECT_EQ(encode(inPlace, file, file + QStringLiteral(".out"), options).how,
              QStringLiteral("skip: This computer can't compress files on disk: left as it is"));
    EXPECT_EQ(TestEnv::readFile(file), QByteArray("abc"));

    // In the documents engine's order, with "replace": the log stays as it was, no archive.
    const QString dir = TestEnv::freshDir(QStringLiteral("openable"));
    // The size is exactly the minimum, so TextEncoder would take the file if it were asked.
    // Without that the engine's part of the test would prove nothing.
    QFile log(dir + QStringLiteral("/app.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly) && log.resize(TextEncoder::kMinimumSize));
    log.close();
    // The engine keeps a pointer to these settings, so they are declared before it and outlive it.
    shrinktest::FixedSettings settings;
    settings.current.output = ShrinkOutput::replace;
    settings.current.docs.keepOpenable = true;
    std::vector<std::unique_ptr<ShrinkEncoder>> encoders;
    // The order counts: both encoders would take the log, and this one has to get it first.
    encoders.push_back(std::make_unique<InPlaceCompressor>());
    encoders.push_back(std::make_unique<TextEncoder>());
    ShrinkEngine engine(ShrinkKind::docs, &settings, std::move(encoders));
    engine.add({{log.fileName(), TextEncoder::kMinimumSize}});
    ASSERT_EQ(engine.jobs().size(), 1);
    const std::unique_ptr<Core> core = shrinktest::RecordingCore::make();
    ShrinkEngine::RunLinks links;
    links.core = core.get();
    // The real Trash, so an original that was wrongly replaced would be moved there and be missing
    // from the folder below.
    links.trash = &Trash::system();
    links.toast = [](const QString&) {};
    links.alert = [](const QString&) {};
    links.bumpRevision = [] {};
    engine.start(links);
    // The engine works through the event loop, which qWaitFor keeps running. Fatal, as the job's
    // state isn't final before the run is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.running(); }, 60000));
    EXPECT_EQ(engine.jobs()[0].state, ShrinkEngine::State::skipped(QStringLiteral(
                                          "This computer can't compress files on disk: left as it is")));
    // Hidden files are listed too, so an unfinished result or a temporary file beside the log
    // would fail the test, and so would an app.log.xz.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("app.log")});
    EXPECT_EQ(QFileInfo(log.fileName()).size(), TextEncoder::kMinimumSize);
}

}  // namespace
