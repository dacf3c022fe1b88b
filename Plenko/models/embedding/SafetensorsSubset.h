// Cutting a safetensors checkpoint down to some of its tensors. plan() reads the source's JSON
// header and says which byte ranges of its data section hold the selected tensors (neighbours
// at most 1 MiB apart share one range, so a tower comes in few requests) and what the subset
// file's own header is; write() cuts the subset out of a complete local checkpoint. The model
// hub download (HFDownload::tensors) fetches the planned ranges instead.
//
// A subset file is itself a safetensors file: the selected entries, each with its offsets
// packed back to back from 0 in the order of their source offsets, "__metadata__" carried
// over, the header compact with sorted keys and padded with spaces to a multiple of 8.
// Every file is built under a hidden ".<name>.part" beside its destination and renamed into
// place; the temporary is removed on every way out. Failures are CoreError texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace SafetensorsSubset {

// Whether a tensor name is selected.
using Keep = std::function<bool(const std::string& name)>;

// One tensor's bytes in the source's data section.
struct Tensor {
    int64_t start = 0;
    int64_t length = 0;
    bool operator==(const Tensor&) const = default;
};

// One contiguous range of the source's data section and the tensors inside it, in ascending
// order; the gaps between them are read and not used.
struct Span {
    int64_t start = 0;
    int64_t length = 0;
    std::vector<Tensor> tensors;
    bool operator==(const Span&) const = default;
};

struct Plan {
    QByteArray head;  // the subset's 8-byte header length and its header
    std::vector<Span> spans;
};

// Header lengths from 1 up to (not including) 100 MiB are read.
constexpr int64_t maxHeaderBytes = 104857600;
// Neighbouring tensors at most this far apart share one range.
constexpr int64_t mergeGapBytes = 1048576;
// Copies move at most this many bytes per read.
constexpr int64_t copyChunkBytes = 8388608;

// The first (up to) 8 bytes as a little-endian number.
uint64_t le64(const QByteArray& bytes);
inline bool validHeaderLength(uint64_t n) {
    return n >= 1 && n < uint64_t(maxHeaderBytes);
}

// The plan for the header bytes `header` (without their length prefix). Entries that `keep`
// does not select are not looked at. Throws "Safetensors header is not a JSON object",
// "Safetensors entry NAME has no valid offsets", "No tensors matched in the checkpoint", or
// the JSON parser's own message.
Plan plan(const QByteArray& header, const Keep& keep);

// Writes the subset of the local checkpoint `from` selected by `keep` to `to`, whose folder
// must exist. Throws "NAME is not a safetensors file" for a header length out of range or a
// short header, "Checkpoint ended early", "Couldn't write NAME" and the plan's errors.
void write(const QString& from, const QString& to, const Keep& keep);

// --- shared with the download

// The hidden temporary beside `destination`: "." + its file name + `suffix`.
QString temporary(const QString& destination, const QString& suffix);
// Removes what is at `path` (never following a link) and creates a new empty file there,
// exclusively and without following a link, for writing and reading. -1 (errno set) when refused.
int createFresh(const QString& path);
// A hidden temporary beside a destination ("." + its name + a suffix), made fresh by
// createFresh(); closed and removed on destruction unless committed.
class TempFile {
  public:
    // Throws "Couldn't write NAME" (NAME: the destination's file name) when refused.
    TempFile(const QString& destination, const QString& suffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return m_fd; }
    const QString& path() const { return m_path; }
    // Flushes, closes and renames the file to `destination` (see commit()).
    void commitTo(const QString& destination);

  private:
    QString m_path;
    int m_fd = -1;
};

// Writes all `count` bytes to `fd`; throws "Couldn't write NAME" (`name`'s file name).
void writeAll(int fd, const char* data, int64_t count, const QString& name);
// Copies `length` bytes from `offset` of the file `in` to the end of the file `out` in reads of
// at most 8 MiB. Throws "Checkpoint ended early" when `in` ends first; `outName` names the
// written file in a write failure.
void copy(int in, int64_t offset, int64_t length, int out, const QString& outName);
// Flushes and closes `fd` and renames `part` to `destination` (what was there goes); throws
// "Couldn't write NAME" / "Couldn't move NAME" with the system's reason.
void commit(int fd, const QString& part, const QString& destination);

}  // namespace SafetensorsSubset
