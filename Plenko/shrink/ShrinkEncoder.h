// The encoders the shrink engines hand files to, one per kind of file. Not available yet in
// this build: the encoders exist so that each engine holds its list in its order, and none of
// them accepts a file.
#pragma once

#include <QString>

class ShrinkEncoder {
  public:
    virtual ~ShrinkEncoder() = default;

    // Whether this encoder takes the file at `path`; false for every file in this build.
    virtual bool handles(const QString& path) const;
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
