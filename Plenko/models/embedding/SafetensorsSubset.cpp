/*
 * Turns a checkpoint's JSON header into a new packed header and a list of source ranges, then
 * copies the chosen bytes behind that header into a temporary file that replaces the destination.
 * write() runs the sequence: length prefix, header, plan(), new head, tensor bytes, commit. Order
 * ties the parts together: tensor bytes are simply appended, so they must be copied in the same
 * sorted order in which plan() gave out the new offsets. TempFile owns the output until the rename
 * succeeds, so an exception on the way leaves the destination as it was.
 */
#include "SafetensorsSubset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "CoreError.h"
#include "Json.h"

using json = nlohmann::json;

namespace SafetensorsSubset {

namespace {

// Offsets beyond this cannot be a real checkpoint and would overflow once the header is added.
constexpr int64_t kLargestOffset = int64_t(1) << 62;

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QString systemText(const QString& what, const QString& path, int error) {
    return QStringLiteral("%1 %2: %3")
        .arg(what, fileName(path), QString::fromLocal8Bit(std::strerror(error)));
}

struct Record {
    std::string name;
    json entry;
    int64_t begin = 0, end = 0;
};

// Reads exactly `count` bytes at `offset`, fewer only at the end of the file.
int64_t readAt(int fd, char* into, int64_t count, int64_t offset) {
    int64_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, into + got, size_t(count - got), off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file: the short count goes back to the caller, which compares it with what it
        // asked for.
        if (n == 0) break;
        got += n;
    }
    return got;
}

// An open file closed on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

uint64_t le64(const QByteArray& bytes) {
    uint64_t n = 0;
    const qsizetype count = std::min<qsizetype>(bytes.size(), 8);
    // The cast to uint8_t keeps a byte of 0x80 or more from sign-extending into the higher bits
    // where char is signed. Missing bytes count as zero: 10 01 (hex) gives 16 + 256 = 272, and
    // empty input gives 0, which validHeaderLength() refuses.
    for (qsizetype i = 0; i < count; ++i) n |= uint64_t(uint8_t(bytes[i])) << (8 * i);
    return n;
}

Plan plan(const QByteArray& header, const Keep& keep) {
    const json source =
        ml::parse_json(std::string_view(header.constData(), size_t(header.size())), "Safetensors header");
    if (!source.is_object()) throw CoreError(QStringLiteral("Safetensors header is not a JSON object"));
    std::vector<Record> records;
    for (const auto& [name, value] : source.items()) {
        if (name == "__metadata__" || !keep(name)) continue;
        std::vector<int64_t> numbers;
        bool fits = true;
        if (value.is_object() && value.contains("data_offsets") && value["data_offsets"].is_array())
            for (const json& n : value["data_offsets"]) {
                if (!n.is_number()) continue;
                // Tested before the conversion to int64_t below, where a value above the signed
                // range would wrap.
                if (n.is_number_unsigned() && n.get<uint64_t>() > uint64_t(kLargestOffset)) fits = false;
                numbers.push_back(n.is_number_float() ? int64_t(n.get<double>()) : n.get<int64_t>());
            }
        // A missing or non-array "data_offsets" leaves `numbers` empty and fails here too. Equal
        // offsets pass, since a tensor may hold no bytes.
        if (!fits || numbers.size() != 2 || numbers[0] < 0 || numbers[1] < numbers[0] ||
            numbers[1] > kLargestOffset)
            throw CoreError(QStringLiteral("Safetensors entry ") + QString::fromStdString(name) +
                            QStringLiteral(" has no valid offsets"));
        records.push_back({name, value, numbers[0], numbers[1]});
    }
    if (records.empty()) throw CoreError(QStringLiteral("No tensors matched in the checkpoint"));
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.begin < b.begin; });

    json out = json::object();
    if (source.contains("__metadata__")) out["__metadata__"] = source["__metadata__"];
    Plan result;
    int64_t offset = 0;
    for (Record& r : records) {
        const int64_t size = r.end - r.begin;
        // Only the offsets change; the entry's other fields are carried over. Sources [0, 100) and
        // [600, 700) become [0, 100) and [100, 200).
        r.entry["data_offsets"] = json::array({offset, offset + size});
        out[r.name] = std::move(r.entry);
        offset += size;
        if (!result.spans.empty()) {
            Span& last = result.spans.back();
            const int64_t lastEnd = last.start + last.length;
            // With those two tensors the gap is 500, so they share one span of start 0 and length
            // 700. A tensor that begins before the last span's end opens a new span, which keeps
            // the tensors inside a span free of overlap.
            if (r.begin >= lastEnd && r.begin - lastEnd <= mergeGapBytes) {
                last.tensors.push_back({r.begin, size});
                last.length = r.end - last.start;
                continue;
            }
        }
        result.spans.push_back({r.begin, size, {{r.begin, size}}});
    }
    std::string text = out.dump();
    while (text.size() % 8 != 0) text.push_back(' ');
    // The length counts the padding: 61 bytes of JSON are padded to 64, the prefix holds 64, and
    // the head is 72 bytes long.
    QByteArray head(8, '\0');
    for (int i = 0; i < 8; ++i) head[i] = char((uint64_t(text.size()) >> (8 * i)) & 0xff);
    head.append(text.data(), qsizetype(text.size()));
    result.head = std::move(head);
    return result;
}

void write(const QString& from, const QString& to, const Keep& keep) {
    Fd in;
    in.fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) throw CoreError(systemText(QStringLiteral("Couldn't open"), from, errno));
    const QString notSafetensors = fileName(from) + QStringLiteral(" is not a safetensors file");
    QByteArray prefix(8, '\0');
    const int64_t got = readAt(in.fd, prefix.data(), 8, 0);
    if (got < 0) throw CoreError(systemText(QStringLiteral("Couldn't read"), from, errno));
    prefix.truncate(qsizetype(got));
    const uint64_t n = le64(prefix);
    // Checked before the buffer is allocated, because in a file of another kind these 8 bytes can
    // be any number.
    if (!validHeaderLength(n)) throw CoreError(notSafetensors);
    QByteArray header(qsizetype(n), '\0');
    if (readAt(in.fd, header.data(), int64_t(n), 8) != int64_t(n)) throw CoreError(notSafetensors);
    // Planned before the temporary is created, so a bad header or an empty selection fails without
    // touching the output folder.
    const Plan p = plan(header, keep);

    TempFile part(to, QStringLiteral(".part"));
    writeAll(part.fd(), p.head.constData(), p.head.size(), to);
    // Tensor starts count from the data section, which follows the prefix and header: with n = 64,
    // start 600 is file offset 672. Copying tensor by tensor leaves out the gaps inside a span.
    for (const Span& span : p.spans)
        for (const Tensor& t : span.tensors) copy(in.fd, 8 + int64_t(n) + t.start, t.length, part.fd(), to);
    part.commitTo(to);
}

// Staying in the destination's folder keeps both names on one file system, which rename() needs.
QString temporary(const QString& destination, const QString& suffix) {
    const QFileInfo info(destination);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + suffix;
}

TempFile::TempFile(const QString& destination, const QString& suffix)
    : m_path(temporary(destination, suffix)) {
    m_fd = createFresh(m_path);
    if (m_fd < 0) throw CoreError(QStringLiteral("Couldn't write ") + fileName(destination));
}

// An empty path means the file was committed; otherwise the temporary is removed, also after a
// failed commit.
TempFile::~TempFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.isEmpty()) ::unlink(QFile::encodeName(m_path).constData());
}

void TempFile::commitTo(const QString& destination) {
    const int fd = m_fd;
    // commit() closes the descriptor even when it throws, so it is given up first; a second close
    // could hit a reused number. The path is cleared only after success.
    m_fd = -1;
    commit(fd, m_path, destination);
    m_path.clear();
}

int createFresh(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    // O_EXCL makes the open fail if something is still at the path, for instance a directory that
    // unlink() could not remove.
    return ::open(name.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0644);
}

void writeAll(int fd, const char* data, int64_t count, const QString& name) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CoreError(systemText(QStringLiteral("Couldn't write"), name, errno));
        // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
        done += n;
    }
}

void copy(int in, int64_t offset, int64_t length, int out, const QString& outName) {
    std::vector<char> buffer(size_t(std::min(length, copyChunkBytes)));
    int64_t done = 0;
    while (done < length) {
        // A 20 MiB tensor moves in reads of at most 8, 8 and 4 MiB; a length of 0 reads nothing.
        const int64_t want = std::min(length - done, copyChunkBytes);
        ssize_t n;
        do n = ::pread(in, buffer.data(), size_t(want), off_t(offset + done));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw CoreError(QStringLiteral("Couldn't read the checkpoint: ") +
                            QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0) throw CoreError(QStringLiteral("Checkpoint ended early"));
        writeAll(out, buffer.data(), n, outName);
        done += n;
    }
}

void commit(int fd, const QString& part, const QString& destination) {
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(fd) != 0) {
        // Saved because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw CoreError(systemText(QStringLiteral("Couldn't write"), destination, error));
    }
    if (::close(fd) != 0) throw CoreError(systemText(QStringLiteral("Couldn't write"), destination, errno));
    // rename() replaces what is at the destination in one step.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(destination).constData()) != 0)
        throw CoreError(systemText(QStringLiteral("Couldn't move"), destination, errno));
}

}  // namespace SafetensorsSubset
