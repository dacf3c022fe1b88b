// Reading rows straight from the pages of an SQLite file whose b-trees SQLite cannot walk: a
// zeroed root or interior page, a first page of random bytes. Only table b-tree leaf pages are
// read; their cells hold whole rows (the rowid and the record of the row's values). The bytes
// come from a damaged file and may be anything: every read is checked against the page and the
// file, payloads are bounded, and an overflow chain ends after the pages its payload can need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace db::pages {

// Fills `out` with the `n` bytes of the file at `offset`; false when they cannot all be read.
using ReadAt = std::function<bool(uint64_t offset, size_t n, unsigned char* out)>;

// A file opened for reading, closed with the object; one that is no regular file (or cannot be
// opened) reads as empty. Opening never blocks (a FIFO) and never makes the file a terminal. A
// file that a connection of this process has open is not opened (db::open_unlocked): it reads
// as empty, or is read through that connection's own file (the second constructor).
class File {
  public:
    explicit File(const std::string& path);
    // The main database file of connection `c`, read through SQLite's own handle of it, which
    // keeps SQLite's locks whole; `c` must outlive the object.
    explicit File(sqlite3* c);
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    uint64_t size() const { return m_size; }
    // Fills `out` with the `n` bytes at `offset`; false when they cannot all be read.
    bool read(uint64_t offset, size_t n, unsigned char* out) const;
    // The same reads, for the page reader; the object must outlive it.
    ReadAt reader() const;

  private:
    int m_fd = -1;
    sqlite3_file* m_sqlite = nullptr;
    uint64_t m_size = 0;
};

// The pages of a file with some of them read elsewhere: page p (1 is the first) named in
// `moved` is read from `other` at the offset it gives, every other page from `file`. A read that
// crosses pages is read page by page.
ReadAt overlay(ReadAt file, ReadAt other, uint32_t page_size, std::map<uint64_t, uint64_t> moved);

struct Layout {
    uint32_t page_size = 0;  // a power of two from 512 to 65536
    uint32_t usable = 0;     // the page size less the bytes each page reserves at its end
    uint64_t pages = 0;      // the pages the file holds, the last one perhaps cut short
    uint64_t file_size = 0;
    bool from_header = false;
};

// The layout the file's header gives; when the header is gone (zeros, random bytes), the page
// size at which most of the file's pages read as b-tree pages. Nothing when neither gives one.
std::optional<Layout> layout(const ReadAt& read, uint64_t file_size);

struct Row {
    int64_t rowid = 0;
    std::vector<Param> values;  // in the order of the table's columns; fewer when columns were added later
};

struct Leaf {
    std::vector<Row> rows;
    size_t unread = 0;  // cells that did not parse, or whose payload is longer than allowed
};

// The rows of page `pgno` (1 is the first) when it is a table b-tree leaf page; nothing when it
// is not one. A payload longer than `max_payload` bytes leaves its cell unread.
std::optional<Leaf> leaf(const ReadAt& read, const Layout& layout, uint64_t pgno, size_t max_payload);

// Whether each page (indexed by its number; 0 is unused) is on the free list the header names:
// such a page may still hold rows that were deleted. All false when the layout was guessed.
std::vector<bool> free_pages(const ReadAt& read, const Layout& layout);

}  // namespace db::pages
