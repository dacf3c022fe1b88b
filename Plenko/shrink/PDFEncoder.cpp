/*
 * Re-saves a PDF with an outside tool and accepts the result only after counting its pages again.
 * encode() first runs check() on the blocking pool, which turns away files that must not be
 * touched and gives the page count that the rest of the run relies on. That count scales
 * Ghostscript's page reports into progress and is what the finished file is compared with. While
 * the tool runs, its output collects in a report file, whose tail shareDone() turns into a
 * fraction for the stop flag.
 */
#include "PDFEncoder.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/qt6/poppler-form.h>
#include <poppler/qt6/poppler-qt6.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "Blocking.h"
#include "Fmt.h"
#include "Tools.h"

namespace {

using Mode = DocSettings::PDFMode;

// poppler reports every oddity of a file on the error output; broken files are judged here.
void quietPoppler() {
    // The handlers are global to the process and each poppler binding has its own, so both are
    // set, once, even when several pool threads open files together.
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    });
}

std::unique_ptr<poppler::document> open(const QString& path) {
    quietPoppler();
    return std::unique_ptr<poppler::document>(
        poppler::document::load_from_file(std::string(QFile::encodeName(path).constData())));
}

// Looks for plain signature markers in the mapped file. A file that can't be opened or mapped, or
// is empty, gives false, which leaves the answer to hasSignatureField().
bool bytesShowSignature(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    if (size <= 0) return false;
    const uchar* mapped = file.map(0, size);
    if (!mapped) return false;
    // One pass: every marker starts with "/", which memchr finds at memory speed; three
    // substring searches over a picture-heavy file cost several times more.
    const char* at = reinterpret_cast<const char*>(mapped);
    const char* const end = at + size;
    // The length is compared first, so a "/" in the file's last bytes never makes memcmp read past
    // the mapping.
    const auto follows = [&end](const char* p, std::string_view text) {
        return size_t(end - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
    };
    while ((at = static_cast<const char*>(std::memchr(at, '/', size_t(end - at))))) {
        if (follows(at, "/ByteRange") || follows(at, "/Type/Sig") || follows(at, "/Type /Sig")) return true;
        // Steps over the slash just tested, or memchr would find it again forever. After a slash
        // in the last byte the remaining length is 0 and memchr returns null, which ends the loop.
        ++at;
    }
    return false;
}

// Finds signatures the byte scan misses, such as a field stored inside a compressed object stream,
// where no marker is readable. A locked document gives false because its fields can't be read;
// check() has already refused such files before it asks.
bool hasSignatureField(const QString& path) {
    quietPoppler();
    const std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
    if (!doc || doc->isLocked()) return false;
    // Page widgets are form fields: a document without a form has none to walk.
    if (doc->formType() == Poppler::Document::NoForm) return false;
    for (int i = 0; i < doc->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = doc->page(i);
        if (!page) continue;
        for (const std::unique_ptr<Poppler::FormField>& field : page->formFields())
            if (field && field->type() == Poppler::FormField::FormSignature) return true;
    }
    return false;
}

}  // namespace

bool PDFEncoder::handles(const QString& path) const {
    return QFileInfo(path).suffix().toLower() == QLatin1String("pdf");
}

QString PDFEncoder::describe(const QString&, const ShrinkOptions& options) const {
    switch (options.docs.pdf) {
        case Mode::lossless:
            return QStringLiteral("PDF \u00b7 lossless (qpdf)");
        case Mode::smaller:
            return QStringLiteral("PDF \u00b7 photos as JPEG (qpdf)");
        case Mode::max:
            return QStringLiteral("PDF \u00b7 Ghostscript ebook (150 dpi)");
    }
    // Reached only by a value outside the three modes.
    return QString();
}

// "As before" is not tested here: it holds because encode() returns a result only when its page
// count equals the source's.
std::optional<QString> PDFEncoder::note(const QString&, const QString& output) const {
    const std::optional<int> pages = pageCount(output);
    if (!pages) return std::nullopt;
    return Fmt::count(*pages, QStringLiteral("page")) + QStringLiteral(", as before");
}

// The byte scan goes first, so a file with a visible marker is never parsed by the Qt binding.
bool PDFEncoder::isSigned(const QString& path) {
    return bytesShowSignature(path) || hasSignatureField(path);
}

// Encryption is ruled out before signatures, because the signature search can't see into a locked
// file and would call it unsigned.
int PDFEncoder::check(const QString& path) {
    const std::unique_ptr<poppler::document> doc = open(path);
    if (!doc) throw CoreError(QStringLiteral("Can't open this PDF"));
    if (doc->is_encrypted() || doc->is_locked())
        throw ShrinkSkip(QStringLiteral("Encrypted PDF: left as it is"));
    if (isSigned(path))
        throw ShrinkSkip(QStringLiteral("Digitally signed: re-saving would break the signature"));
    return doc->pages();
}

std::optional<int> PDFEncoder::pageCount(const QString& path) {
    const std::unique_ptr<poppler::document> doc = open(path);
    if (!doc || doc->is_locked()) return std::nullopt;
    return doc->pages();
}

// Walks the complete lines from the newest back and takes the first that parses. With 12 pages,
// "Page 3\nPage 4\nPa" drops the unfinished "Pa", reads page 4 and gives 3 / 12 = 0.25.
std::optional<double> PDFEncoder::shareDone(const QByteArray& output, int pages) {
    // A line still being written may be cut short ("Page 1" of "Page 12"): only whole lines count.
    const qsizetype end = output.lastIndexOf('\n');
    if (end < 0) return std::nullopt;
    const QList<QByteArray> lines = output.left(end).split('\n');
    static constexpr QByteArrayView kWrite = "write progress: ";
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        bool ok = false;
        if (line.startsWith("Page ")) {
            const int page = line.mid(5).toInt(&ok);
            // Without the test on `pages`, a count of 0 would divide by zero. The clamp holds a
            // page number beyond the count at 1.
            if (ok && page >= 1 && pages > 0) return std::clamp(double(page - 1) / double(pages), 0.0, 1.0);
        } else if (const qsizetype at = line.lastIndexOf(kWrite); at >= 0 && line.endsWith('%')) {
            // Takes the digits between the marker and the closing "%": "write progress: 45%" has
            // 19 characters, less 16 for the marker and 1 for the sign, leaving "45" and a share
            // of 0.45. Searching for the last marker keeps text earlier in the line from being
            // read as the number.
            const int percent = line.mid(at + kWrite.size(), line.size() - at - kWrite.size() - 1).toInt(&ok);
            if (ok && percent >= 0) return std::min(1.0, percent / 100.0);
        }
    }
    return std::nullopt;
}

QCoro::Task<QString> PDFEncoder::encode(QString source, QString result, ShrinkOptions options,
                                        std::shared_ptr<StopFlag> stop) const {
    // An exception from check() comes out of the await below, so a refused file ends the run
    // before any tool is looked up or started.
    QCoro::Task<int> checking = Blocking::run([source] { return check(source); });
    const int pages = co_await std::move(checking);

    QString program;
    QStringList args;
    if (options.docs.pdf == Mode::max) {
        const std::optional<QString> gs = Tools::find(QStringLiteral("gs"));
        if (!gs)
            throw CoreError(Tools::missingText(QStringLiteral("Ghostscript"), QStringLiteral("ghostscript"),
                                               QStringLiteral("ghostscript")));
        program = *gs;
        // Ghostscript reads "%d" and the like in an output name as a page number.
        QString output = result;
        // Only the argument is escaped: "50%.pdf" is passed as "50%%.pdf", while `result` keeps
        // the real name for the page count and the return value.
        output.replace(QLatin1Char('%'), QStringLiteral("%%"));
        args = {QStringLiteral("-sDEVICE=pdfwrite"),
                QStringLiteral("-dCompatibilityLevel=1.6"),
                QStringLiteral("-dPDFSETTINGS=/ebook"),
                QStringLiteral("-dNOPAUSE"),
                QStringLiteral("-dBATCH"),
                QStringLiteral("-dSAFER"),
                QStringLiteral("-sOutputFile=") + output,
                source};
    } else {
        // No other tool re-saves a PDF here: without qpdf neither mode can work.
        const std::optional<QString> qpdf = Tools::find(QStringLiteral("qpdf"));
        if (!qpdf)
            throw CoreError(
                Tools::missingText(QStringLiteral("qpdf"), QStringLiteral("qpdf"), QStringLiteral("qpdf")));
        program = *qpdf;
        args = {QStringLiteral("--progress"), QStringLiteral("--warning-exit-0"),
                QStringLiteral("--object-streams=generate"), QStringLiteral("--recompress-flate"),
                QStringLiteral("--compression-level=9")};
        if (options.docs.pdf == Mode::smaller) args.append(QStringLiteral("--optimize-images"));
        // Both paths are absolute: neither can read as an option or a "@" argument file.
        args += {source, result};
    }
    // The tool's report goes to a file beside the result, read at each look at the tool.
    struct Removed {
        QString path;
        // Runs when the coroutine ends, by return or by exception, so a stopped or failed run
        // leaves no report behind.
        ~Removed() { QFile::remove(path); }
    } report{result + QStringLiteral(".progress")};
    Tools::Stoppable how;
    how.output = report.path;
    if (stop)
        how.watch = [stop, path = report.path, pages](pid_t) {
            // A report that can't be opened yet just leaves the progress where it was until the
            // next look.
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) return;
            // Reading the last 4096 bytes keeps each look cheap however long the report grows. A
            // first line cut by the seek either still has its whole marker and number or matches
            // nothing.
            f.seek(std::max<qint64>(0, f.size() - 4096));
            if (const std::optional<double> share = shareDone(f.readAll(), pages))
                stop->setProgress(std::min(0.99, *share));
        };
    QCoro::Task<void> writing = Tools::runCancellable(program, args, stop, std::move(how));
    co_await std::move(writing);

    QCoro::Task<std::optional<int>> counting = Blocking::run([result] { return pageCount(result); });
    const std::optional<int> now = co_await std::move(counting);
    // An empty optional differs from every number, so a result that doesn't open fails here too,
    // with "no pages" in the message.
    if (now != pages)
        throw CoreError(QStringLiteral("Check failed: the result has ") +
                        (now ? QString::number(*now) : QStringLiteral("no")) +
                        QStringLiteral(" pages instead of ") + QString::number(pages));
    co_return result;
}
