// The documents engine's encoder for PDF files. Lossless re-packs the file's structure and
// streams with qpdf; smaller does the same and stores photos as JPEG where that is smaller
// (qpdf); max is Ghostscript's "ebook" preset. Encrypted and signed PDFs are left as they are
// (re-saving would break a signature), and a result is kept only when it opens with as many
// pages as the source. Facts come from poppler: opening, encryption and pages through its C++
// binding, signature fields through its Qt binding. Both tools report their progress: Ghostscript
// the page it is at, qpdf its share of the writing.
#pragma once

#include "ShrinkEncoder.h"

class PDFEncoder final : public ShrinkEncoder {
  public:
    ShrinkKind kind() const override { return ShrinkKind::docs; }
    // Lower-cased extension "pdf".
    bool handles(const QString& path) const override;
    using ShrinkEncoder::handles;
    QString outputExtension(const QString&, const ShrinkOptions&) const override {
        return QStringLiteral("pdf");
    }
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    QString describe(const QString& output, const ShrinkOptions& options) const override;
    // "12 pages, as before"; none when the output does not open.
    std::optional<QString> note(const QString& source, const QString& output) const override;

    // The page count of a PDF that may be re-saved. Throws CoreError "Can't open this PDF",
    // ShrinkSkip "Encrypted PDF: left as it is" (also one that opens without a password) and
    // "Digitally signed: re-saving would break the signature". Blocking.
    static int check(const QString& path);
    // Whether the file carries a signature: "/ByteRange", "/Type/Sig" or "/Type /Sig" in its
    // bytes, else a signature form field on one of its pages. Blocking.
    static bool isSigned(const QString& path);
    // The page count of the PDF, or none when it does not open. Blocking.
    static std::optional<int> pageCount(const QString& path);

    // How far a run has come, 0 to 1, from the complete lines its tool wrote to its standard
    // output so far: Ghostscript's last "Page N" of `pages` (page N begun, N - 1 written), or
    // qpdf's last "write progress: N%" (with --progress). None before the first such line.
    static std::optional<double> shareDone(const QByteArray& output, int pages);
};
