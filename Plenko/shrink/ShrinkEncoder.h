// The encoders the shrink engines hand files to, one per kind of file. Not available yet in
// this build: the encoders exist so that each engine holds its list in its order, none of
// them accepts a file, and encoding fails with "not available". The photo library's
// shrinking in place calls the interface (tests give it an encoder of their own).
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "ShrinkOptions.h"
#include "StopFlag.h"

class ShrinkEncoder {
  public:
    virtual ~ShrinkEncoder() = default;

    // Whether this encoder takes the file at `path`; false for every file in this build.
    virtual bool handles(const QString& path) const;

    // The extension (without the dot) of the result for `source` under `options`.
    virtual QString outputExtension(const QString& source, const ShrinkOptions& options) const;

    // Writes the shrunk version of `source`, as a rule to `result`, and gives the path of the
    // file it really wrote. Throws ShrinkSkip to refuse the file, CoreError when it cannot do
    // the work; gives up early once `stop` is set. Any thread; one encoder serves several
    // jobs at once.
    virtual QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                        std::shared_ptr<StopFlag> stop) const;
};

// Media: pictures, video, audio.
class ImageEncoder final : public ShrinkEncoder {};
class VideoEncoder final : public ShrinkEncoder {};
class AudioEncoder final : public ShrinkEncoder {};

// Documents: on-disk compression, PDF, Office files, archives, large text files.
class InPlaceCompressor final : public ShrinkEncoder {};
class PDFEncoder final : public ShrinkEncoder {};
class OfficeEncoder final : public ShrinkEncoder {};
class ArchiveEncoder final : public ShrinkEncoder {};
class TextEncoder final : public ShrinkEncoder {};
