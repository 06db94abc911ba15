// A read-only reader of one legacy DBF table file, without the xBase
// runtime: for checking the tables of a backup before they replace the
// workspace's, and for reading a table's layout and a few records where no
// runtime is open. It takes the dBASE III and FoxPro layouts (signatures
// 0x03, 0x83 and 0xF5) with character, numeric, date and logical fields
// only, checks every count, length and descriptor of the header against
// the file before it hands out a record, and gives each field's value as
// its canonical text, or none:
//
//   C  decoded in the reader's encoding, trailing blanks and NULs cut (a
//      blank field is the empty text, never none);
//   N  the decimal at the field's decimals ("12.50"); blank is none, and a
//      field of asterisks (a number too wide for it) reads as zero;
//   D  YYYY-MM-DD; blank or eight zeros is none;
//   L  "true" or "false"; blank or "?" is none.
//
// A Reader holds an open file and a position: one thread at a time.
#ifndef QUILLSTONE_DBF_READER_H_
#define QUILLSTONE_DBF_READER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/dbf/codepage.h"
#include "tessaly/base/error.h"

namespace quillstone::dbf {

// The end of the records: Next after the last one.
inline constexpr tessaly::ErrorKind ErrEnd{"dbf: no more records"};
// A file shorter than what it was found to hold when it was opened.
inline constexpr tessaly::ErrorKind ErrUnexpectedEOF{"unexpected EOF"};

struct Field {
  std::string Name;  // upper case
  char Type = 'C';   // C, N, D or L
  int Width = 0;
  int Decimals = 0;  // 0 but for N
  int Offset = 0;    // in the record; the first field is at 1, after the deletion flag
};

struct Header {
  std::uint8_t Version = 0;   // the signature byte
  std::uint8_t Codepage = 0;  // the code-page mark
  // The records, as an xBase runtime counts them: the header's count, or
  // the whole records the file holds when it holds more.
  std::int64_t Rows = 0;
  // The count the header itself gives, below Rows when the header lags.
  std::int64_t HeaderRows = 0;
  int HeaderLength = 0;
  int RecordLength = 0;
  std::vector<Field> Fields;  // in descriptor order

  // {"version", "codepage_mark", "rows", "header_length", "record_length",
  //  "fields": [{"name", "type", "width", "decimals", "offset"}]}
  std::string ToJSON() const;
};

struct Row {
  std::int64_t Number = 0;  // 1 for the first record
  bool Deleted = false;
  std::string Raw;  // the record's bytes, deletion flag first
  std::map<std::string, std::optional<std::string>> Values;  // every field, by name
  std::vector<std::string> NumericOverflows;  // numeric fields of asterisks, in field order
};

class Reader {
 public:
  // Opens the file at `path` and checks its header. `encoding` is one of
  // the names of Encoding, or empty or "auto" for the one the header's
  // code-page mark names: 1 cp437, 2 cp850, 3 and 0x57 cp1252, any other
  // "ascii". The file's own errors come back as the system gives them;
  // the header's are "not a regular file", "truncated DBF header: %w",
  // "unsupported DBF signature 0x%02x", "invalid DBF header lengths",
  // "header declares %d records but the file is truncated", "truncated
  // field descriptor", "invalid or duplicate field %q", "field %s has
  // invalid %s physical width %d", "field %s has unsupported type %s; ...",
  // "invalid field %s", "DBF field lengths do not agree with the record
  // header", and last "unknown encoding %q".
  static tessaly::Result<Reader> Open(const std::string& path, std::string_view encoding);

  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  ~Reader();

  const Header& header() const { return header_; }
  // The header's bytes as read, descriptors included.
  const std::string& raw_header() const { return raw_header_; }
  std::string_view encoding() const { return NameOf(encoding_); }

  // The record after the last one read (the first, at the start), or
  // ErrEnd after the last. A record whose values do not read ("record %d:
  // invalid deletion marker 0x%02x", "record %d field %s: ...") fails, and
  // the next call reads the record after it. A short read of the file
  // fails and reads the same record again next time.
  tessaly::Result<Row> Next();
  // Record `number` (1 to Rows, else "record number %d is outside 1..%d");
  // Next goes on after it.
  tessaly::Result<Row> At(std::int64_t number);

  // Closes the file; a reader closed already gives the system's
  // invalid-argument error.
  tessaly::Status Close();

 private:
  Reader(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  // Checks the header against a file of `size` bytes.
  tessaly::Status readHeader(std::uint64_t size);
  // Reads `out.size()` bytes at `offset`.
  tessaly::Status readAt(std::uint64_t offset, std::string& out) const;

  std::string path_;
  int fd_ = -1;  // -1 once closed
  Header header_;
  std::string raw_header_;
  // The positions of the fields in the order of their names, in which a
  // row's values are put into its map without a search.
  std::vector<std::size_t> by_name_;
  Encoding encoding_ = Encoding::kAscii;
  std::int64_t next_ = 0;  // the index of the next record, 0 to Rows
};

}  // namespace quillstone::dbf

#endif  // QUILLSTONE_DBF_READER_H_
