/*
 * Opens a DBF table, proves that its header, descriptors and size agree, then turns records into
 * text values one at a time. Open runs readHeader, which fills header_, raw_header_ and by_name_,
 * and settles the encoding last; Next relies on those checks when it cuts fields out of a record
 * without testing bounds. It reads at next_ through readAt and hands each field's bytes to
 * valueOf, which picks a conversion by type; At is Next after a change of next_. The file
 * descriptor has one owner at a time: a move hands it over and Close gives it up.
 */
#include "quillstone/dbf/reader.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "tessaly/base/files.h"
#include "tessaly/base/json.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/value/value.h"
#include "xbase/dbf_format.h"

namespace quillstone::dbf {
namespace {

using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
namespace format = xbase::dbf;

// The widest scale of a decimal value.
constexpr int kMaxDecimals = 8;
// The code-page mark of Windows ANSI that some writers put in place of
// kCodePage1252.
constexpr std::uint8_t kCodePageWindowsAnsi = 0x57;

using tessaly::SystemError;

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    // A plain char may be signed, and a byte such as 0xE9 would then set the higher bits too;
    // unsigned char comes first to prevent that.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The two bytes at `at`, low byte first, as 0 to 65535: 0x2C 0x01 gives 44 + 256 = 300.
int le16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// A descriptor's type letter as it stands, for messages.
std::string typeText(char type) {
  std::string text;
  tessaly::utf8::AppendRune(text, static_cast<unsigned char>(type));
  return text;
}

// The name of a descriptor: up to its first NUL, in upper case.
std::string fieldName(std::string_view descriptor) {
  std::string_view name = descriptor.substr(format::kDescriptorName, format::kDescriptorNameSize);
  // Without a NUL, find gives npos and substr keeps the whole name. The upper case makes "Name"
  // and "name" duplicates in parseFields.
  return tessaly::unicode::ToUpper(name.substr(0, name.find('\0')));
}

// The field `name` of `descriptor`, at `offset` in the record.
Result<Field> parseField(std::string_view descriptor, std::string name, int offset) {
  Field field{.Name = std::move(name),
              .Type = descriptor[format::kDescriptorType],
              .Width = static_cast<unsigned char>(descriptor[format::kDescriptorLength]),
              .Decimals = static_cast<unsigned char>(descriptor[format::kDescriptorDecimals]),
              .Offset = offset};
  switch (field.Type) {
    case format::kTypeCharacter:
      // The decimals byte is the high byte of a character width, so 44 and 1 mean 300. Left in
      // Decimals, it would pass for a scale, and from 9 up it would fail the check below.
      field.Width = le16(descriptor, format::kDescriptorLength);
      field.Decimals = 0;
      break;
    case format::kTypeDate:
    case format::kTypeLogical: {
      const int want =
          field.Type == format::kTypeDate ? format::kDateLength : format::kLogicalLength;
      if (field.Width != want) {
        return std::unexpected(Errorf("field {} has invalid {} physical width {}", field.Name,
                                      typeText(field.Type), field.Width));
      }
      field.Decimals = 0;
      break;
    }
    case format::kTypeNumeric:
      break;
    default:
      return std::unexpected(
          Errorf("field {} has unsupported type {}; this importer targets current core C/N/D/L "
                 "fields",
                 field.Name, typeText(field.Type)));
  }
  // Width 0 can get here from a C or N descriptor, too many decimals from N alone, as the other
  // types had theirs set to 0.
  if (field.Width == 0 || field.Decimals > kMaxDecimals) {
    return std::unexpected(Errorf("invalid field {}", field.Name));
  }
  return field;
}

// The fields of the descriptors after the first 32 bytes of `header`, which
// must end with the terminator and add up to `record_length`.
Result<std::vector<Field>> parseFields(std::string_view header, int record_length) {
  std::vector<Field> fields;
  std::set<std::string> seen;
  // Byte 0 of a record is its deletion flag, so the fields start at 1. An int holds the sum: a
  // header of at most 65535 bytes has fewer than 2048 descriptors, each of at most 65535 bytes.
  int offset = 1;
  bool terminated = false;
  for (std::size_t at = format::kHeaderSize; at < header.size(); at += format::kDescriptorSize) {
    // Tested before the size below, since the terminator is a single byte and may be the header's
    // last. Bytes after it are not looked at.
    if (static_cast<unsigned char>(header[at]) == format::kDescriptorEnd) {
      terminated = true;
      break;
    }
    if (header.size() - at < format::kDescriptorSize) {
      return std::unexpected(Error::New("truncated field descriptor"));
    }
    std::string_view descriptor = header.substr(at, format::kDescriptorSize);
    std::string name = fieldName(descriptor);
    // The set keeps its own copy, so the name can still be moved below. Names must differ because
    // a row's values are keyed by them.
    if (name.empty() || !seen.insert(name).second) {
      return std::unexpected(Errorf("invalid or duplicate field {}", tessaly::Quote(name)));
    }
    TY_ASSIGN_OR_RETURN(Field field, parseField(descriptor, std::move(name), offset));
    offset += field.Width;
    fields.push_back(std::move(field));
  }
  // An exact match keeps Offset + Width of each field inside the record, on which Next relies.
  // Widths 10, 6, 3, 8 and 1 need a record length of 1 + 28 = 29.
  if (!terminated || offset != record_length) {
    return std::unexpected(Error::New("DBF field lengths do not agree with the record header"));
  }
  return fields;
}

// A name given by the caller wins, and the mark is then not looked at. An unlisted mark is no
// error: the file opens as ASCII, and other bytes fail later in the records that hold them.
Result<Encoding> chooseEncoding(std::string_view name, std::uint8_t mark) {
  if (name.empty() || name == "auto") {
    switch (mark) {
      case format::kCodePage437:
        return Encoding::kCp437;
      case format::kCodePage850:
        return Encoding::kCp850;
      case format::kCodePage1252:
      case kCodePageWindowsAnsi:
        return Encoding::kCp1252;
      default:
        return Encoding::kAscii;
    }
  }
  std::optional<Encoding> known = EncodingNamed(name);
  if (!known) return std::unexpected(Errorf("unknown encoding {}", tessaly::Quote(name)));
  return *known;
}

Result<std::optional<std::string>> numericValue(const Field& field, std::string_view bytes,
                                                std::vector<std::string>& overflows) {
  std::string_view text = tessaly::unicode::TrimSpace(bytes);
  if (text.empty()) return std::nullopt;
  // This looks at the untrimmed bytes, so asterisks must fill the field: "***" is an overflow,
  // while " **" goes on to Parse and fails there. The zero goes through Parse and Format as well,
  // to get the field's decimals, as in "0.00".
  if (bytes.find_first_not_of(format::kNumericOverflow) == std::string_view::npos) {
    overflows.push_back(field.Name);
    text = "0";
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t units, tessaly::decimal::Parse(text, field.Decimals));
  return tessaly::decimal::Format(units, field.Decimals);
}

Result<std::optional<std::string>> dateValue(std::string_view bytes) {
  std::string_view text = tessaly::unicode::TrimSpace(bytes);
  if (text.empty() || text == "00000000") return std::nullopt;
  // The size test keeps the substr calls in range and refuses "2025037 ", which is seven
  // characters once trimmed. ParseDate then decides whether the day exists, so 20250230 fails.
  if (text.size() == 8) {
    std::string iso = fmt::format("{}-{}-{}", text.substr(0, 4), text.substr(4, 2), text.substr(6));
    if (tessaly::value::ParseDate(iso)) return iso;
  }
  return std::unexpected(Error::New("invalid date"));
}

Result<std::optional<std::string>> logicalValue(std::string_view bytes) {
  const std::string text = tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(bytes));
  if (text.empty() || text == "?") return std::nullopt;
  if (text == "T" || text == "Y") return "true";
  if (text == "F" || text == "N") return "false";
  return std::unexpected(Error::New("unknown logical marker"));
}

// parseField lets no type but C, N, D and L through, so the default case is C. A numeric overflow
// is noted in `overflows` and is not an error.
Result<std::optional<std::string>> valueOf(const Field& field, std::string_view bytes,
                                           Encoding encoding, std::vector<std::string>& overflows) {
  switch (field.Type) {
    case format::kTypeNumeric:
      return numericValue(field, bytes, overflows);
    case format::kTypeDate:
      return dateValue(bytes);
    case format::kTypeLogical:
      return logicalValue(bytes);
    default: {
      // Blanks and NULs are themselves in every encoding, so they can be
      // cut before the bytes are decoded.
      while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) {
        bytes.remove_suffix(1);
      }
      TY_ASSIGN_OR_RETURN(std::string text, Decode(bytes, encoding));
      return text;
    }
  }
}

}  // namespace

std::string Header::ToJSON() const {
  tessaly::json::Writer out;
  out.BeginObject();
  out.Key("version").Uint(Version);
  out.Key("codepage_mark").Uint(Codepage);
  // The count worked out in readHeader; the header's own count, HeaderRows, has no key here.
  out.Key("rows").Int(Rows);
  out.Key("header_length").Int(HeaderLength);
  out.Key("record_length").Int(RecordLength);
  out.Key("fields").BeginArray();
  for (const Field& field : Fields) {
    out.BeginObject();
    out.Key("name").String(field.Name);
    out.Key("type").String(std::string_view(&field.Type, 1));
    out.Key("width").Int(field.Width);
    out.Key("decimals").Int(field.Decimals);
    out.Key("offset").Int(field.Offset);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return std::move(out).Take();
}

Result<Reader> Reader::Open(const std::string& path, std::string_view encoding) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  Reader reader(path, fd);  // closes the file on every failure below
  struct stat info;
  // Asked of the open descriptor, not the path, so the size belongs to the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return std::unexpected(SystemError("stat", path, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::New("not a regular file"));
  TY_TRY(reader.readHeader(static_cast<std::uint64_t>(info.st_size)));
  // This needs the code-page mark, so it follows readHeader, and a bad header is reported ahead of
  // an unknown encoding.
  TY_ASSIGN_OR_RETURN(reader.encoding_, chooseEncoding(encoding, reader.header_.Codepage));
  return reader;
}

Status Reader::readHeader(std::uint64_t size) {
  std::string first(format::kHeaderSize, '\0');
  if (Status read = readAt(0, first); !read) {
    return std::unexpected(Errorf("truncated DBF header: {}", read.error()));
  }
  header_.Version = static_cast<unsigned char>(first[format::kHeaderVersion]);
  if (header_.Version != format::kVersionDbase3 && header_.Version != format::kVersionDbase3Memo &&
      header_.Version != format::kVersionFoxProMemo) {
    return std::unexpected(Errorf("unsupported DBF signature 0x{:02x}", header_.Version));
  }
  header_.Codepage = static_cast<unsigned char>(first[format::kHeaderCodePage]);
  header_.Rows = le32(first, format::kHeaderRecordCount);
  header_.HeaderLength = le16(first, format::kHeaderLength);
  header_.RecordLength = le16(first, format::kHeaderRecordLength);
  // The arithmetic below needs these checks: a record length of 0 would divide by zero, and a
  // header longer than the file would wrap the unsigned subtraction.
  if (header_.HeaderLength <= static_cast<int>(format::kHeaderSize) || header_.RecordLength == 0 ||
      static_cast<std::uint64_t>(header_.HeaderLength) > size) {
    return std::unexpected(Error::New("invalid DBF header lengths"));
  }
  // A 32-bit count times a 16-bit length cannot overflow 64 bits. Bytes beyond the declared
  // records are allowed.
  if (size < static_cast<std::uint64_t>(header_.HeaderLength) +
                 static_cast<std::uint64_t>(header_.Rows) *
                     static_cast<std::uint64_t>(header_.RecordLength)) {
    return std::unexpected(
        Errorf("header declares {} records but the file is truncated", header_.Rows));
  }
  // An append stopped between its record and its count leaves whole
  // records past the count; they are records all the same.
  header_.HeaderRows = header_.Rows;
  // The division drops a part of a record at the end: 91 bytes after the header, at 29 a record,
  // make 3 records and leave 4 bytes unread.
  header_.Rows = std::max<std::int64_t>(
      header_.Rows, static_cast<std::int64_t>((size - static_cast<std::uint64_t>(header_.HeaderLength)) /
                                              static_cast<std::uint64_t>(header_.RecordLength)));
  raw_header_.assign(static_cast<std::size_t>(header_.HeaderLength), '\0');
  TY_TRY(readAt(0, raw_header_));
  TY_ASSIGN_OR_RETURN(header_.Fields, parseFields(raw_header_, header_.RecordLength));
  for (std::size_t i = 0; i < header_.Fields.size(); ++i) by_name_.push_back(i);
  // The same order as that of the map in Row, and strict, since parseFields has refused equal
  // names.
  std::sort(by_name_.begin(), by_name_.end(), [&](std::size_t a, std::size_t b) {
    return header_.Fields[a].Name < header_.Fields[b].Name;
  });
  return {};
}

// Fills the whole of `out` or fails. pread may return less than was asked, hence the loop, and it
// leaves the file's own position alone, so next_ is the position that counts.
Status Reader::readAt(std::uint64_t offset, std::string& out) const {
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("read", path_, errno));
    // The loop runs while bytes are still wanted, so a read of none means the file has ended.
    if (n == 0) return std::unexpected(Error(ErrUnexpectedEOF));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Row> Reader::Next() {
  if (next_ >= header_.Rows) return std::unexpected(Error(ErrEnd));
  Row row;
  row.Raw.assign(static_cast<std::size_t>(header_.RecordLength), '\0');
  TY_TRY(readAt(static_cast<std::uint64_t>(header_.HeaderLength) +
                    static_cast<std::uint64_t>(next_) * header_.RecordLength,
                row.Raw));
  // The step comes after the read but before the checks. A short read leaves next_ in place to be
  // tried again, while a bad flag or value is passed over by the next call.
  row.Number = ++next_;
  const char flag = row.Raw[0];
  if (flag != format::kRecordLive && flag != format::kRecordDeleted) {
    return std::unexpected(Errorf("record {}: invalid deletion marker 0x{:02x}", row.Number,
                                  static_cast<unsigned char>(flag)));
  }
  row.Deleted = flag == format::kRecordDeleted;
  const std::string_view raw = row.Raw;
  std::vector<std::optional<std::string>> values;
  values.reserve(header_.Fields.size());
  for (const Field& field : header_.Fields) {
    Result<std::optional<std::string>> value =
        valueOf(field, raw.substr(field.Offset, field.Width), encoding_, row.NumericOverflows);
    if (!value) {
      return std::unexpected(
          Errorf("record {} field {}: {}", row.Number, field.Name, value.error()));
    }
    values.push_back(*std::move(value));
  }
  // Values were decoded in descriptor order, so an error names the first bad field of the record.
  // They enter the map in name order, which makes the end the right hint; by_name_ holds each
  // index once, so no value is moved twice.
  for (std::size_t i : by_name_) {
    row.Values.emplace_hint(row.Values.end(), header_.Fields[i].Name, std::move(values[i]));
  }
  return row;
}

Result<Row> Reader::At(std::int64_t number) {
  // Checked before next_ changes, so a refused number leaves the position where it was.
  if (number < 1 || number > header_.Rows) {
    return std::unexpected(Errorf("record number {} is outside 1..{}", number, header_.Rows));
  }
  next_ = number - 1;
  return Next();
}

Status Reader::Close() {
  if (fd_ < 0) return std::unexpected(Error::New(strerrordesc_np(EINVAL)));
  // Given up before the result of close is known, so that neither a second Close nor the
  // destructor closes a number that may by then belong to another file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(SystemError("close", path_, errno));
  return {};
}

// Leaves -1 in `other`, whose destructor would otherwise close the file that now belongs here.
Reader::Reader(Reader&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      header_(std::move(other.header_)),
      raw_header_(std::move(other.raw_header_)),
      by_name_(std::move(other.by_name_)),
      encoding_(other.encoding_),
      next_(other.next_) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed before its descriptor is overwritten and lost. Without the
    // self test above, assigning a reader to itself would close the file it goes on using.
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    header_ = std::move(other.header_);
    raw_header_ = std::move(other.raw_header_);
    by_name_ = std::move(other.by_name_);
    encoding_ = other.encoding_;
    next_ = other.next_;
  }
  return *this;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillstone::dbf
