// The interface every encoder of the two shrink engines implements (the first encoder of an
// engine's list that accepts a file wins). Encoders hold no state: one instance lives in its
// engine's list and serves several jobs at once.
//
// Each encoder has files of its own: ImageEncoder.h, VideoEncoder.h, AudioEncoder.h (media)
// and InPlaceCompressor.h, PDFEncoder.h, OfficeEncoder.h, ArchiveEncoder.h, TextEncoder.h
// (documents).
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "ShrinkOptions.h"
#include "StopFlag.h"

class ShrinkEncoder {
  public:
    virtual ~ShrinkEncoder() = default;

    // The engine the encoder belongs to.
    virtual ShrinkKind kind() const = 0;

    // Heavy work (video, archives, large text): at most one heavy job runs at a time.
    virtual bool heavy() const { return false; }

    // Whether this encoder takes the file at `path`, judged by its name; asked when files are
    // queued, for summaries and previews.
    virtual bool handles(const QString& path) const;

    // The extension (without the dot) of the result for `source` under `options`.
    virtual QString outputExtension(const QString& source, const ShrinkOptions& options) const;

    // Writes the shrunk version of `source`, as a rule to `result`, and gives the path of the
    // file it really wrote. Throws ShrinkSkip to refuse the file, CoreError when it cannot do
    // the work; gives up early once `stop` is set. Runs on the GUI thread between its waits
    // (blocking work goes to Blocking::run, tools to Tools::runCancellable).
    virtual QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                        std::shared_ptr<StopFlag> stop) const = 0;

    // One short line saying what the result at `output` is ("JPEG XL · lossless").
    virtual QString describe(const QString& output, const ShrinkOptions& options) const;

    // Whether this encoder takes the file under these options; asked when a run starts.
    virtual bool handles(const QString& path, const ShrinkOptions&) const { return handles(path); }

    // The encoder compresses the original itself instead of making a separate smaller file.
    virtual bool inPlace() const { return false; }

    // A remark shown with the finished job, or none.
    virtual std::optional<QString> note(const QString& source, const QString& output) const;
};
