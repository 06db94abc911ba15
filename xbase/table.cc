/*
 * Reads, appends, rewrites and cuts the fixed-length records of DBF files, and creates new tables.
 * Opening locks an open marker, then parses the header, on which the later offset arithmetic
 * rests. ReadInto finds a single record in memory (held appends, kept blocks of an exclusive open,
 * the near run of a shared one) or in the file. A shared open changes the count under the header
 * lock, and must hold a record's lock to rewrite or drop it. record_count_ includes appends not
 * yet written, while header_.record_count is the count last read from or written to the header.
 */
#include "xbase/table.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tessaly/base/huge_pages.h"
#include "xbase/dbf_format.h"
#include "xbase/guard.h"
#include "xbase/names.h"

namespace xbase {
namespace {

using tessaly::AdviseHugePages;
using tessaly::kHugePage;

// How long an append waits for another open's append to finish.
constexpr int kHeaderLockAttempts = 400;
// 400 attempts with a pause of 2500 microseconds after each make about one second before the
// caller gets ErrBusy.
constexpr std::chrono::microseconds kHeaderLockPause{2500};

// An exclusive open reads records in blocks of about this many bytes and
// keeps up to kKeptBytes of them.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
// With blocks of about 2 MiB, 128 MiB is about 64 full blocks.
constexpr std::size_t kKeptBytes = std::size_t{128} << 20;
// A shared open's run under Table::Runs: about this many bytes of records,
// the few a walk in an order meets in a row where records of one key were
// written together, such as one day's lines; at least one record.
constexpr std::size_t kNearBytes = std::size_t{2} << 10;
// Appended records held for one write, at most.
constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

// The casts to unsigned char matter where char is signed: a byte of 0x80 or more would otherwise
// widen to a negative number and spoil the high bits. The bytes 2C 01 give 0x012C, which is 300.
std::uint16_t readLe16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t readLe32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(readLe16(bytes, at)) |
         static_cast<std::uint32_t>(readLe16(bytes, at + 2)) << 16;
}

void putLe16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void putLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  putLe16(bytes, at, value & 0xFFFF);
  putLe16(bytes, at + 2, value >> 16);
}

bool validName(std::string_view name) { return name.size() <= dbf::kMaxFieldName && IsName(name); }

// The three date bytes of the header: year since 1900, month, day.
std::string dateBytes(CivilDate date) {
  // A year outside the range the header can hold is stored as the nearest one in it; 2024 is
  // stored as 124.
  int year =
      std::clamp(date.year, dbf::kUpdateYearBase, dbf::kMaxUpdateYear) - dbf::kUpdateYearBase;
  return {static_cast<char>(year), static_cast<char>(date.month), static_cast<char>(date.day)};
}

// Why a field of a new table cannot be written, or the empty text.
std::string fieldProblem(const Field& field) {
  switch (field.type) {
    case dbf::kTypeCharacter:
      if (field.length < 1 || field.length > dbf::kMaxCharacterLength) return "invalid length";
      if (field.decimals != 0) return "decimals on a character field";
      return "";
    case dbf::kTypeNumeric:
      if (field.length < 1 || field.length > dbf::kMaxNumericLength) return "invalid length";
      // Decimals need room for a digit and the point besides: two decimals take a length of at
      // least 4, as in 0.00. The separate test for zero decimals lets a numeric field of length 1
      // through.
      if (field.decimals < 0 || (field.decimals > 0 && field.decimals > field.length - 2)) {
        return "invalid decimals";
      }
      return "";
    case dbf::kTypeDate:
      return field.length == dbf::kDateLength && field.decimals == 0 ? "" : "invalid length";
    case dbf::kTypeLogical:
      return field.length == dbf::kLogicalLength && field.decimals == 0 ? "" : "invalid length";
    default:
      return "unsupported type";
  }
}

bool readableType(char type) {
  return type == dbf::kTypeCharacter || type == dbf::kTypeNumeric || type == dbf::kTypeDate ||
         type == dbf::kTypeLogical || type == dbf::kTypeMemo;
}

// Other writers allow a numeric field as many decimals as its length less
// one, and memo fields of any length.
bool readableLength(const Field& field) {
  // A numeric field of length 3 with 2 decimals can thus be read, though fieldProblem refuses to
  // create one. The types not named here follow the same rules as for a new table.
  switch (field.type) {
    case dbf::kTypeNumeric:
      return field.length >= 1 && field.length <= dbf::kMaxNumericLength &&
             field.decimals < field.length;
    case dbf::kTypeMemo:
      return field.length > 0;
    default:
      return fieldProblem(field).empty();
  }
}

// The header, descriptors and end marker of a new table with `fields`.
Result<std::string> newTableBytes(const std::string& path, std::span<const Field> fields,
                                  CivilDate today) {
  // Works in two passes: the first checks the fields and adds up the lengths, the second fills in
  // a buffer of the final size. Nothing is written to disk here, so a bad field costs no file.
  if (fields.empty()) return std::unexpected(Errorf("create {}: {}: no fields", path, ErrInvalid));
  std::size_t header_length =
      dbf::kHeaderSize + fields.size() * dbf::kDescriptorSize + dbf::kHeaderTrailer;
  // The deletion byte comes before the fields: fields of 10 and 8 bytes make a record of 19.
  std::size_t record_length = 1;
  std::set<std::string> names;
  for (const Field& field : fields) {
    std::string name = AsciiUpper(field.name);
    // Names are compared after conversion to upper case, so "Name" and "NAME" count as duplicates.
    if (!validName(name) || !names.insert(name).second) {
      return std::unexpected(Errorf("create {}: {}: invalid or duplicate field name \"{}\"", path,
                                    ErrInvalid, field.name));
    }
    std::string problem = fieldProblem(field);
    if (!problem.empty()) {
      return std::unexpected(Errorf("create {}: {}: field {} {} {}.{}: {}", path, ErrInvalid, name,
                                    field.type, field.length, field.decimals, problem));
    }
    record_length += field.length;
  }
  // Both lengths go into 16-bit header fields, and putLe16 would silently cut off a larger number.
  if (header_length > dbf::kMaxHeaderLength || record_length > dbf::kMaxRecordLength) {
    return std::unexpected(Errorf("create {}: {}: too many or too long fields", path, ErrInvalid));
  }

  std::string bytes(header_length, '\0');
  bytes[dbf::kHeaderVersion] = static_cast<char>(dbf::kVersionDbase3);
  bytes.replace(dbf::kHeaderUpdateYear, dbf::kHeaderUpdateSize, dateBytes(today));
  putLe32(bytes, dbf::kHeaderRecordCount, 0);
  putLe16(bytes, dbf::kHeaderLength, static_cast<std::uint32_t>(header_length));
  putLe16(bytes, dbf::kHeaderRecordLength, static_cast<std::uint32_t>(record_length));
  bytes[dbf::kHeaderCodePage] = static_cast<char>(dbf::kCodePageNone);
  std::size_t at = dbf::kHeaderSize;
  for (const Field& field : fields) {
    std::string name = AsciiUpper(field.name);
    bytes.replace(at + dbf::kDescriptorName, name.size(), name);
    bytes[at + dbf::kDescriptorType] = field.type;
    if (field.type == dbf::kTypeCharacter) {
      // A character length takes two bytes, the second being the one that holds the decimals of
      // other types: 300 is stored as 2C 01. readDescriptors reads it back the same way.
      putLe16(bytes, at + dbf::kDescriptorLength, static_cast<std::uint32_t>(field.length));
    } else {
      bytes[at + dbf::kDescriptorLength] = static_cast<char>(field.length);
      bytes[at + dbf::kDescriptorDecimals] = static_cast<char>(field.decimals);
    }
    at += dbf::kDescriptorSize;
  }
  bytes[at] = static_cast<char>(dbf::kDescriptorEnd);
  // The end-of-file mark comes after header_length bytes, just where record 1 will go; the first
  // append overwrites it and writes a new mark behind the record.
  bytes += static_cast<char>(dbf::kEndOfFile);
  return bytes;
}

// Why the open marker's lock was refused to `file`: a guard handle, or
// another open of the table.
Error inUse(File& file, std::string_view operation, const std::string& path) {
  // When the guard query itself fails, the answer falls back to ErrInUse, so the caller still
  // learns that the lock was refused.
  Result<bool> guarded = file.LockedByOthers(dbf::kLockGuard, 1);
  if (guarded && *guarded) return Errorf("{} {}: {}", operation, path, ErrGuarded);
  return Errorf("{} {}: {}", operation, path, ErrInUse);
}

}  // namespace

KeptBlock::KeptBlock(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  void* bytes = nullptr;
  // The size is rounded up to whole huge pages, so one and a half become two. Blocks under half a
  // huge page, and those for which the aligned request fails, come from malloc. capacity_ keeps
  // the size asked for, not the rounded one.
  const std::size_t pages = (capacity + kHugePage - 1) / kHugePage * kHugePage;
  if (capacity >= kHugePage / 2 && posix_memalign(&bytes, kHugePage, pages) == 0) {
    // Advice only: where the system has no huge pages, small ones serve.
    AdviseHugePages(bytes, pages);
  } else {
    bytes = std::malloc(capacity);
  }
  if (bytes == nullptr) throw std::bad_alloc();
  bytes_.reset(static_cast<char*>(bytes));
}

// Memory from both posix_memalign and malloc is released with free, so one deleter serves either
// path.
void KeptBlock::Free::operator()(char* bytes) const { std::free(bytes); }

Table::Table(Env& env, std::string path, OpenOptions options, std::unique_ptr<File> file)
    : env_(env), path_(std::move(path)), options_(options), file_(std::move(file)) {}

Table::~Table() { (void)Close(); }

Result<std::unique_ptr<Table>> Table::Open(Env& env, const std::string& path, OpenOptions options) {
  TY_ASSIGN_OR_RETURN(std::string found, FindFileIgnoringCase(env, path));
  // An exclusive open needs the write lock of the marker, which a file
  // open for reading only cannot take.
  FileOptions file_options{.writable = !options.read_only || !options.shared};
  TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, env.OpenFile(found, file_options));
  LockMode mode = options.shared ? LockMode::kShared : LockMode::kExclusive;
  // The marker is locked before the header is read, so an exclusive open and another open can't
  // both get past this point. A refused lock is an error at once; there is no waiting here.
  TY_ASSIGN_OR_RETURN(bool locked, file->TryLock(dbf::kLockOpen, 1, mode));
  if (!locked) return std::unexpected(inUse(*file, "open", found));
  if (!options.read_only && options.shared) TY_TRY(ClaimWriting(*file, found, kTableGuardLocks));
  std::unique_ptr<Table> table(new Table(env, std::move(found), options, std::move(file)));
  // When the header is refused, the table is destroyed on the way out and its destructor closes
  // the file.
  TY_TRY(table->readHeader());
  return table;
}

Status Table::readHeader() {
  TY_ASSIGN_OR_RETURN(std::uint64_t size, file_->Size());
  std::string fixed(dbf::kHeaderSize, '\0');
  // Two reads are needed: the fixed part tells how long the whole header is, and the second read
  // fetches that many bytes, descriptors included.
  TY_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(0, fixed.data(), fixed.size()));
  if (got < dbf::kHeaderSize) {
    return std::unexpected(
        Errorf("open {}: {}: header truncated at {} bytes", path_, ErrCorrupt, got));
  }
  header_.version = static_cast<std::uint8_t>(fixed[dbf::kHeaderVersion]);
  header_.last_update =
      CivilDate{dbf::kUpdateYearBase + static_cast<unsigned char>(fixed[dbf::kHeaderUpdateYear]),
                static_cast<unsigned char>(fixed[dbf::kHeaderUpdateMonth]),
                static_cast<unsigned char>(fixed[dbf::kHeaderUpdateDay])};
  header_.record_count = readLe32(fixed, dbf::kHeaderRecordCount);
  header_.header_length = readLe16(fixed, dbf::kHeaderLength);
  header_.record_length = readLe16(fixed, dbf::kHeaderRecordLength);
  header_.flags = static_cast<std::uint8_t>(fixed[dbf::kHeaderFlags]);
  header_.code_page = static_cast<std::uint8_t>(fixed[dbf::kHeaderCodePage]);

  std::uint8_t version = header_.version;
  if (version != dbf::kVersionDbase3 && version != dbf::kVersionDbase3Memo &&
      version != dbf::kVersionFoxProMemo) {
    const char* what = version == dbf::kVersionVisualFoxPro ? " (Visual FoxPro)" : "";
    return std::unexpected(
        Errorf("open {}: {}: version byte 0x{:02X}{}", path_, ErrUnsupported, version, what));
  }
  std::size_t header_length = static_cast<std::size_t>(header_.header_length);
  // The shortest header accepted has one byte after the fixed part, room for the mark that ends
  // the descriptors.
  if (header_length < dbf::kHeaderSize + 1 || header_length > size) {
    return std::unexpected(Errorf("open {}: {}: header length {} does not fit a file of {} bytes",
                                  path_, ErrCorrupt, header_length, size));
  }
  std::string header(header_length, '\0');
  TY_ASSIGN_OR_RETURN(got, file_->ReadAt(0, header.data(), header.size()));
  if (got < header_length) {
    return std::unexpected(Errorf("open {}: {}: header truncated", path_, ErrCorrupt));
  }
  // The descriptors must be checked before the two steps below, which divide by the record length.
  // readDescriptors accepts a length only if it equals one plus the field lengths, so it can't be
  // zero afterwards.
  TY_TRY(readDescriptors(header));
  TY_ASSIGN_OR_RETURN(record_count_, checkCount(header_.record_count));
  // Records of 100 bytes go 20971 to a block; the lower bound of 1 keeps the divisor used by
  // keptPlace from being zero.
  records_per_block_ = static_cast<std::uint32_t>(
      std::max<std::size_t>(1, kBlockBytes / static_cast<std::size_t>(header_.record_length)));
  return {};
}

Status Table::readDescriptors(std::string_view header) {
  std::size_t at = dbf::kHeaderSize;
  // Field offsets count from the start of the record, where byte 0 is the deletion byte, so the
  // first field begins at 1.
  int offset = 1;
  while (at < header.size() && static_cast<std::uint8_t>(header[at]) != dbf::kDescriptorEnd) {
    std::size_t number = fields_.size() + 1;
    // The comparison includes equality because a byte must remain after this descriptor for the
    // end mark.
    if (at + dbf::kDescriptorSize >= header.size()) {
      return std::unexpected(Errorf("open {}: {}: field descriptor {} runs past the header", path_,
                                    ErrCorrupt, number));
    }
    std::string_view descriptor = header.substr(at, dbf::kDescriptorSize);
    std::string_view raw_name = descriptor.substr(dbf::kDescriptorName, dbf::kDescriptorNameSize);
    Field field;
    // The name ends at its first zero byte or at the greatest length, whichever comes first; bytes
    // after the zero are ignored.
    field.name = AsciiUpper(raw_name.substr(0, std::min(raw_name.find('\0'), dbf::kMaxFieldName)));
    field.type = descriptor[dbf::kDescriptorType];
    field.length = static_cast<unsigned char>(descriptor[dbf::kDescriptorLength]);
    field.decimals = static_cast<unsigned char>(descriptor[dbf::kDescriptorDecimals]);
    if (field.type == dbf::kTypeCharacter) {
      field.length = readLe16(descriptor, dbf::kDescriptorLength);
      field.decimals = 0;
    }
    field.offset = offset;
    // fields_ holds just the descriptors read so far, so a position other than 0 means that an
    // earlier field has the same name, in whatever case.
    if (field.name.empty() || FieldPos(field.name) != 0) {
      return std::unexpected(
          Errorf("open {}: {}: field descriptor {} has an empty or repeated name", path_,
                 ErrCorrupt, number));
    }
    if (!readableType(field.type)) {
      return std::unexpected(Errorf("open {}: {}: field {} has type 0x{:02X}", path_,
                                    ErrUnsupported, field.name,
                                    static_cast<unsigned char>(field.type)));
    }
    if (!readableLength(field)) {
      return std::unexpected(Errorf("open {}: {}: field {} {} has length {} and {} decimals", path_,
                                    ErrCorrupt, field.name, field.type, field.length,
                                    field.decimals));
    }
    offset += field.length;
    fields_.push_back(std::move(field));
    at += dbf::kDescriptorSize;
  }
  if (at >= header.size()) {
    return std::unexpected(
        Errorf("open {}: {}: field descriptors run past the header", path_, ErrCorrupt));
  }
  if (fields_.empty()) {
    return std::unexpected(Errorf("open {}: {}: no fields", path_, ErrCorrupt));
  }
  // After the loop, offset is one more than the sum of the field lengths, the length a record must
  // have. Fields of 10 and 8 bytes need a header that says 19.
  if (offset != header_.record_length) {
    return std::unexpected(Errorf("open {}: {}: record length {} does not match the fields ({})",
                                  path_, ErrCorrupt, header_.record_length, offset));
  }
  return {};
}

Result<std::uint32_t> Table::checkCount(std::uint32_t count) {
  TY_ASSIGN_OR_RETURN(std::uint64_t size, file_->Size());
  // Example: a file of 158 bytes with a header of 97 and records of 20 has 61 bytes of data, so 3
  // whole records and one byte over, the end mark. A header count of 2 yields 3. A header count of
  // 5 yields 3 for a read-only open and ErrCorrupt for any other.
  std::uint64_t data = size - static_cast<std::uint64_t>(header_.header_length);
  std::uint64_t capacity = data / static_cast<std::uint64_t>(header_.record_length);
  // Whole records past the count are records all the same: the runtime
  // counts them, and the next append must not write over one.
  if (count <= capacity) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, UINT32_MAX));
  }
  if (options_.read_only) return static_cast<std::uint32_t>(capacity);
  return std::unexpected(Errorf("open {}: {}: header counts {} records, the file holds {}", path_,
                                ErrCorrupt, count, capacity));
}

Result<std::uint32_t> Table::RefreshCount() {
  if (!file_) return std::unexpected(Errorf("read {}: {}: table is closed", path_, ErrInvalid));
  // No other open can change the count under an exclusive open, and the count in memory may
  // include held records that the file doesn't have yet. Taking it from the file again would lose
  // them.
  if (!options_.shared) return record_count_;
  std::string bytes(dbf::kHeaderRecordCountSize, '\0');
  TY_ASSIGN_OR_RETURN(std::size_t got,
                      file_->ReadAt(dbf::kHeaderRecordCount, bytes.data(), bytes.size()));
  if (got < bytes.size()) {
    return std::unexpected(Errorf("read {}: {}: header truncated", path_, ErrCorrupt));
  }
  // The two counts may differ after this: header_.record_count is what the file says,
  // record_count_ what checkCount found. Flush compares them to decide whether the header needs
  // mending.
  header_.record_count = readLe32(bytes, 0);
  TY_ASSIGN_OR_RETURN(record_count_, checkCount(header_.record_count));
  return record_count_;
}

int Table::FieldPos(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (EqualIgnoringCase(fields_[i].name, name)) return static_cast<int>(i + 1);
  }
  return 0;
}

std::string Table::BlankRecord() const {
  // The blank in the first byte is the deletion byte of a live record, so the result can be
  // appended as it is.
  return std::string(static_cast<std::size_t>(header_.record_length), ' ');
}

std::uint64_t Table::recordOffset(std::uint32_t recno) const {
  // Record 1 starts right after the header; with a header of 97 and records of 20, record 3 starts
  // at 137. The product is taken in 64 bits because a table can outgrow 32. A recno of 0 would
  // wrap, so callers rule it out first.
  return static_cast<std::uint64_t>(header_.header_length) +
         static_cast<std::uint64_t>(recno - 1) * static_cast<std::uint64_t>(header_.record_length);
}

std::uint32_t Table::heldCount() const {
  return static_cast<std::uint32_t>(held_.size() / static_cast<std::size_t>(header_.record_length));
}

Result<std::string> Table::Read(std::uint32_t recno) {
  std::string record;
  TY_TRY(ReadInto(recno, record));
  return record;
}

Status Table::ReadInto(std::uint32_t recno, std::string& out) {
  if (!file_) return std::unexpected(Errorf("read {}: {}: table is closed", path_, ErrInvalid));
  // A number past the known count may belong to a record another open has appended since, so the
  // count is refreshed once before the record is declared missing.
  if (recno < 1 || recno > record_count_) {
    TY_TRY(RefreshCount());
    if (recno < 1 || recno > record_count_) {
      return std::unexpected(Errorf("read {} record {}: {}", path_, recno, ErrNoRecord));
    }
  }
  const auto length = static_cast<std::size_t>(header_.record_length);
  // Held records must be looked for first: they are counted, but the file has no bytes for them
  // yet.
  if (recno >= firstHeld()) {
    out.assign(held_, static_cast<std::size_t>(recno - firstHeld()) * length, length);
    return {};
  }
  if (!options_.shared) return readKept(recno, out);
  if (run_holds_ > 0) return readNear(recno, out);
  return readAlone(recno, out);
}

Status Table::readAlone(std::uint32_t recno, std::string& out) {
  const auto length = static_cast<std::size_t>(header_.record_length);
  out.resize(length);
  TY_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(recordOffset(recno), out.data(), length));
  if (got < length) {
    // The count was learned before another open dropped the record: the
    // header now says so, and the record is simply not there any more.
    TY_TRY(RefreshCount());
    if (recno > record_count_) {
      return std::unexpected(Errorf("read {} record {}: {}", path_, recno, ErrNoRecord));
    }
    return std::unexpected(Errorf("read {} record {}: {}: truncated", path_, recno, ErrCorrupt));
  }
  return {};
}

Status Table::readNear(std::uint32_t recno, std::string& out) {
  const auto length = static_cast<std::size_t>(header_.record_length);
  if (run_first_ != 0 && recno >= run_first_) {
    const std::size_t at = static_cast<std::size_t>(recno - run_first_) * length;
    // The run may be shorter than a full span, so the whole record has to lie inside it to be a
    // hit.
    if (at + length <= run_.size()) {
      out.assign(run_, at, length);
      return {};
    }
  }
  // Records of 100 bytes give a span of 20; a record longer than kNearBytes is read by itself.
  const auto span = static_cast<std::uint32_t>(std::max<std::size_t>(1, kNearBytes / length));
  // Forward from the record, or back to it when the reads go back.
  const bool back = recno < run_last_;
  run_last_ = recno;
  // With a span of 20 and the last miss at record 50, a miss at 30 reads records 11 to 30, while
  // one at 60 reads 60 to 79. Going back near the start, the run begins at record 1. The count
  // below stops the run at the last known record.
  const std::uint32_t first = back ? (recno > span ? recno - span + 1 : 1) : recno;
  const std::uint32_t count = std::min(span, record_count_ - first + 1);
  // Zero marks the run as unusable while it is being refilled. If the read fails, its half-filled
  // bytes are not taken for records later.
  run_first_ = 0;
  run_.resize(static_cast<std::size_t>(count) * length);
  TY_ASSIGN_OR_RETURN(std::size_t got,
                      file_->ReadAt(recordOffset(first), run_.data(), run_.size()));
  // Another open may have dropped records at the file's end since the count
  // was learned: the run keeps the whole records there are, and a record
  // it lacks is read alone, which tells what became of it.
  run_.resize(got / length * length);
  const std::size_t at = static_cast<std::size_t>(recno - first) * length;
  if (at + length > run_.size()) {
    run_.clear();
    return readAlone(recno, out);
  }
  run_first_ = first;
  out.assign(run_, at, length);
  return {};
}

void Table::Runs::release() {
  if (table_ == nullptr) return;
  // The run is shared by all holders of the table and goes with the last of them, so a later
  // holder starts without old bytes. Clearing table_ makes a second release do nothing.
  if (--table_->run_holds_ == 0) {
    table_->run_first_ = 0;
    table_->run_last_ = 0;
    table_->run_.clear();
  }
  table_ = nullptr;
}

std::uint32_t Table::RunRecords() const {
  // 256 KiB of records: 2621 of them at 100 bytes each, and at least one for any length.
  constexpr int kRunBytes = 256 << 10;
  return static_cast<std::uint32_t>(std::max(1, kRunBytes / std::max(1, record_length())));
}

Status Table::ReadRun(std::uint32_t first, std::uint32_t count, std::string& out) {
  if (!file_) return std::unexpected(Errorf("read {}: {}: table is closed", path_, ErrInvalid));
  // Computed in 64 bits, so a range reaching past the 32-bit numbers is refused by the check below
  // instead of wrapping to a small number.
  const std::uint64_t last = static_cast<std::uint64_t>(first) + count - 1;
  if (count > 0 && (first < 1 || last > record_count_)) {
    TY_TRY(RefreshCount());
    if (first < 1 || last > record_count_) {
      return std::unexpected(
          Errorf("read {} records {} to {}: {}", path_, first, last, ErrNoRecord));
    }
  }
  const auto length = static_cast<std::size_t>(header_.record_length);
  out.clear();
  // An exclusive open goes record by record through ReadInto, which takes what it can from the
  // kept blocks and the held records. A shared open gets the whole range with one read of the file
  // and leaves the near run alone.
  if (!options_.shared || last >= firstHeld()) {
    std::string record;
    for (std::uint32_t recno = first; recno < first + count; ++recno) {
      TY_TRY(ReadInto(recno, record));
      out += record;
    }
    return {};
  }
  out.resize(static_cast<std::size_t>(count) * length);
  TY_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(recordOffset(first), out.data(), out.size()));
  if (got < out.size()) {
    // As for one record: another open dropped records since the count was
    // learned, and the header says so by now.
    TY_TRY(RefreshCount());
    if (last > record_count_) {
      return std::unexpected(
          Errorf("read {} records {} to {}: {}", path_, first, last, ErrNoRecord));
    }
    // The division finds the first incomplete record: a run from record 10 with records of 100
    // bytes that stops after 250 bytes reports record 12.
    return std::unexpected(Errorf("read {} record {}: {}: truncated", path_,
                                  first + static_cast<std::uint32_t>(got / length), ErrCorrupt));
  }
  return {};
}

bool Table::keptPlace(std::uint32_t recno, std::uint32_t& number, std::size_t& at) const {
  // With 1000 records to a block, record 2500 is in block 2 at index 499. number is set even when
  // the result is false, and readKept goes on to use it. A block may be kept short, so having the
  // block doesn't mean having the record.
  number = (recno - 1) / records_per_block_;
  if (number >= kept_.size()) return false;
  const auto length = static_cast<std::size_t>(header_.record_length);
  at = static_cast<std::size_t>(recno - 1 - number * records_per_block_) * length;
  return at + length <= kept_[number].size();
}

void Table::Prefetch(std::uint32_t recno) const {
  // Does nothing for a record that isn't in a kept block: it never reads the file and reports no
  // error, so calling it too early or with a wrong number costs little.
  if (!file_ || options_.shared || recno < 1 || recno >= firstHeld()) return;
  std::uint32_t number = 0;
  std::size_t at = 0;
  if (!keptPlace(recno, number, at)) return;
  // A record may straddle two cache lines.
  const char* record = kept_[number].data() + at;
  __builtin_prefetch(record);
  __builtin_prefetch(record + header_.record_length - 1);
}

Status Table::readKept(std::uint32_t recno, std::string& out) {
  const auto length = static_cast<std::size_t>(header_.record_length);
  std::uint32_t number = 0;
  std::size_t at = 0;
  if (keptPlace(recno, number, at)) {
    out.assign(kept_[number].data() + at, length);
    return {};
  }
  // A block is read whole once a second record of it is read: one record
  // looked up in a big table, as an open's first key is, costs that record
  // and not a block of them.
  if (number >= alone_.size()) alone_.resize(static_cast<std::size_t>(number) + 1);
  // Holds the one record of this block that has been read by itself, 0 for none. Reading the same
  // record again still counts as the first. The entry outlives the block, so after the block is
  // dropped a different record of it brings the whole block back at once.
  std::uint32_t& alone = alone_[number];
  if ((number >= kept_.size() || kept_[number].empty()) && (alone == 0 || alone == recno)) {
    alone = recno;
    out.resize(length);
    TY_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(recordOffset(recno), out.data(), length));
    if (got < length) {
      return std::unexpected(Errorf("read {} record {}: {}: truncated", path_, recno, ErrCorrupt));
    }
    return {};
  }
  // The block of the record, as far as the file holds records. What the
  // block kept already holds is the file's: only the records the file has
  // gained since are read.
  const std::uint32_t first = number * records_per_block_ + 1;
  // Stops before the held records, which are not in the file. ReadInto has already served those,
  // so the record asked for lies within this range.
  const std::uint32_t records = std::min(records_per_block_, firstHeld() - first);
  const std::size_t wanted = static_cast<std::size_t>(records) * length;
  if (number >= kept_.size()) kept_.resize(static_cast<std::size_t>(number) + 1);
  KeptBlock& kept = kept_[number];
  const std::size_t have = std::min(kept.size(), wanted);
  KeptBlock grown;
  if (kept.capacity() < wanted) {
    // A block that the file's appends keep outgrowing grows by doubling.
    const std::size_t full = static_cast<std::size_t>(records_per_block_) * length;
    // A kept block with room for 300 records that now needs 301 gets room for 600, but not more
    // than a full block. The new memory is kept apart in grown until the read has succeeded.
    grown = KeptBlock(std::min(full, std::max(wanted, kept.capacity() * 2)));
    if (have > 0) std::memcpy(grown.data(), kept.data(), have);
  }
  KeptBlock& block = kept.capacity() < wanted ? grown : kept;
  TY_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(recordOffset(first) + have,
                                                     block.data() + have, wanted - have));
  at = static_cast<std::size_t>(recno - first) * length;
  // Rounded down to whole records, so the end-of-file mark or a torn record at the end is not
  // kept.
  const std::size_t held = (have + got) / length * length;
  // This check comes before any bookkeeping changes, so on failure the old block, its size and
  // kept_bytes_ are still in step.
  if (held < at + length) {
    return std::unexpected(Errorf("read {} record {}: {}: truncated", path_, recno, ErrCorrupt));
  }
  // A block enters the order once, when it is first filled; growing it later doesn't move it to
  // the back.
  if (kept.empty()) kept_order_.push_back(number);
  // The old size is taken off before set_size, because block may be the kept block itself, whose
  // old size would then be gone.
  kept_bytes_ -= kept.size();
  block.set_size(held);
  // The record is copied out before the move, which takes the memory away from block, and before
  // the loop below, which may drop this very block if it is the oldest.
  out.assign(block.data() + at, length);
  if (&block == &grown) kept = std::move(grown);
  kept_bytes_ += kept.size();
  // Blocks go in the order they were first filled, not by last use. The last one left stays even
  // when it alone is over the limit.
  while (kept_bytes_ > kKeptBytes && kept_order_.size() > 1) {
    std::uint32_t oldest = kept_order_.front();
    kept_order_.pop_front();
    kept_bytes_ -= kept_[oldest].size();
    kept_[oldest] = KeptBlock();
  }
  return {};
}

void Table::dropKept() {
  // kept_bytes_ and kept_order_ describe kept_, so they are reset together. Held appends are not
  // touched: they are data the file doesn't have yet, not copies of it.
  kept_.clear();
  alone_.clear();
  kept_order_.clear();
  kept_bytes_ = 0;
  run_first_ = 0;
  run_last_ = 0;
  run_.clear();
}

Status Table::checkWritable(std::string_view operation) const {
  if (!file_) {
    return std::unexpected(Errorf("{} {}: {}: table is closed", operation, path_, ErrInvalid));
  }
  if (options_.read_only) {
    return std::unexpected(Errorf("{} {}: {}", operation, path_, ErrReadOnly));
  }
  return {};
}

Status Table::checkRecord(std::string_view operation, std::string_view record) const {
  if (record.size() != static_cast<std::size_t>(header_.record_length)) {
    return std::unexpected(Errorf("{} {}: {}: record of {} bytes, the table's have {}", operation,
                                  path_, ErrInvalid, record.size(), header_.record_length));
  }
  // Reading the first byte is allowed because the size was just found equal to the record length,
  // which is at least 1 for an opened table.
  if (record[0] != dbf::kRecordLive && record[0] != dbf::kRecordDeleted) {
    return std::unexpected(Errorf("{} {}: {}: deletion byte 0x{:02X}", operation, path_, ErrInvalid,
                                  static_cast<unsigned char>(record[0])));
  }
  return {};
}

Status Table::Write(std::uint32_t recno, std::string_view record) {
  TY_TRY(checkWritable("write"));
  TY_TRY(checkRecord("write", record));
  if (recno < 1 || recno > record_count_) {
    TY_TRY(RefreshCount());
    if (recno < 1 || recno > record_count_) {
      return std::unexpected(Errorf("write {} record {}: {}", path_, recno, ErrNoRecord));
    }
  }
  if (options_.shared && !Locked(recno)) {
    return std::unexpected(Errorf("write {} record {}: {}", path_, recno, ErrNotLocked));
  }
  // Set before the write, so that a write that fails part way still makes Close flush the table.
  changed_ = true;
  const std::size_t length = record.size();
  // A held record is changed in memory alone; writeHeld later takes the new bytes to the file.
  if (recno >= firstHeld()) {
    held_.replace(static_cast<std::size_t>(recno - firstHeld()) * length, length, record);
    return {};
  }
  TY_TRY(file_->WriteAt(recordOffset(recno), record));
  std::uint32_t number = 0;
  std::size_t at = 0;
  // The copies in memory are changed after the file write has succeeded, so a failed write doesn't
  // leave them showing a record the file refused. Without this step, later reads would return the
  // old record.
  if (keptPlace(recno, number, at)) std::memcpy(kept_[number].data() + at, record.data(), length);
  if (run_first_ != 0 && recno >= run_first_) {
    const std::size_t in_run = static_cast<std::size_t>(recno - run_first_) * length;
    if (in_run + length <= run_.size()) run_.replace(in_run, length, record);
  }
  return {};
}

Status Table::PrepareWrites(std::span<const std::uint32_t> records) {
  TY_TRY(checkWritable("write"));
  const std::uint64_t length = static_cast<std::uint64_t>(header_.record_length);
  std::vector<cdx::ByteRange> ranges{
      {.offset = dbf::kHeaderUpdateYear,
       .length = dbf::kHeaderRecordCount + dbf::kHeaderRecordCountSize - dbf::kHeaderUpdateYear}};
  ranges.reserve(records.size() + 1);
  for (const std::uint32_t recno : records) {
    // The extra byte is for the end-of-file mark that an append writes behind its record. The
    // number isn't checked against the count, so records still to be appended may be named; 0 is
    // skipped because its offset would wrap. The first range covers the date and count that
    // writeCount writes.
    if (recno >= 1) ranges.push_back({.offset = recordOffset(recno), .length = length + 1});
  }
  return file_->Prepare(ranges);
}

Result<bool> Table::lockHeader() {
  for (int attempt = 0; attempt < kHeaderLockAttempts; ++attempt) {
    // A lock held elsewhere gives false and is tried again, but an error from TryLock ends the
    // wait at once. Callers turn the final false into ErrBusy.
    TY_ASSIGN_OR_RETURN(bool locked, file_->TryLock(dbf::kLockHeader, 1, LockMode::kExclusive));
    if (locked) return true;
    env_.Sleep(kHeaderLockPause);
  }
  return false;
}

Status Table::writeCount(std::uint32_t count) {
  // The date and the count lie side by side: one write covers both.
  CivilDate today = env_.Today();
  std::string counted = dateBytes(today) + std::string(dbf::kHeaderRecordCountSize, '\0');
  putLe32(counted, dbf::kHeaderRecordCount - dbf::kHeaderUpdateYear, count);
  TY_TRY(file_->WriteAt(dbf::kHeaderUpdateYear, counted));
  // The values in memory follow only once the write has succeeded. In a shared open the caller
  // must hold the header lock, or two opens could overwrite each other's counts.
  record_count_ = count;
  header_.record_count = count;
  header_.last_update = today;
  changed_ = true;
  return {};
}

Result<std::uint32_t> Table::Append(std::string_view record) {
  TY_TRY(checkWritable("append"));
  TY_TRY(checkRecord("append", record));
  // Held records come before this one in number, so they have to reach the file first.
  TY_TRY(writeHeld());
  if (options_.shared) {
    TY_ASSIGN_OR_RETURN(bool locked, lockHeader());
    if (!locked) return std::unexpected(Errorf("append {}: {}", path_, ErrBusy));
  }
  // The record and the end marker go first and the new count last, so a
  // reader never counts a record that is not there.
  auto append = [&]() -> Result<std::uint32_t> {
    // The number is chosen from a count read under the header lock, so two opens appending at once
    // can't pick the same one.
    TY_ASSIGN_OR_RETURN(std::uint32_t count, RefreshCount());
    if (count == UINT32_MAX) {
      return std::unexpected(Errorf("append {}: {}: table is full", path_, ErrInvalid));
    }
    std::uint32_t recno = count + 1;
    if (options_.shared) {
      TY_ASSIGN_OR_RETURN(bool locked,
                          file_->TryLock(dbf::kLockRecords + recno, 1, LockMode::kExclusive));
      if (!locked) return std::unexpected(Errorf("append {}: {}", path_, ErrBusy));
    }
    locks_.insert(recno);
    std::string data(record);
    data += static_cast<char>(dbf::kEndOfFile);
    // One write puts the record over the old end mark and the new mark behind it. With a header of
    // 97 and records of 20, record 4 starts at 157 and its mark is at 177.
    TY_TRY(file_->WriteAt(recordOffset(recno), data));
    TY_TRY(writeCount(recno));
    return recno;
  };
  Result<std::uint32_t> appended = append();
  if (options_.shared) {
    // The append runs in a lambda so that its early returns all come through here and the header
    // lock is given back. An error from the append is reported ahead of one from the unlock.
    Status unlocked = file_->Unlock(dbf::kLockHeader, 1);
    if (appended && !unlocked) return std::unexpected(unlocked.error());
  }
  return appended;
}

Result<std::uint32_t> Table::AppendHeld(std::string_view record) {
  // Other opens must see an append when it is made, so a shared open holds nothing back.
  if (options_.shared) return Append(record);
  TY_TRY(checkWritable("append"));
  TY_TRY(checkRecord("append", record));
  if (record_count_ == UINT32_MAX) {
    return std::unexpected(Errorf("append {}: {}: table is full", path_, ErrInvalid));
  }
  // The held records are written before the limit would be passed. If that fails, the new record
  // is not added and the count is unchanged. A record's length is a 16-bit number, so one always
  // fits in an empty buffer.
  if (held_.size() + record.size() > kHeldBytes) TY_TRY(writeHeld());
  held_ += record;
  ++record_count_;
  locks_.insert(record_count_);
  changed_ = true;
  return record_count_;
}

// As an append does: the records and the end marker first, the count last.
Status Table::writeHeld() {
  if (held_.empty()) return {};
  const std::uint64_t offset = recordOffset(firstHeld());
  held_ += static_cast<char>(dbf::kEndOfFile);
  Status written = file_->WriteAt(offset, held_);
  // The mark is taken off whether or not the write succeeded, since held_ must consist of whole
  // records. held_ is emptied only after the count is written too, so after a failure the next
  // call writes the same records to the same place.
  held_.pop_back();
  TY_TRY(written);
  TY_TRY(writeCount(record_count_));
  held_.clear();
  return {};
}

Status Table::Truncate(std::uint32_t count) {
  TY_TRY(checkWritable("truncate"));
  TY_TRY(writeHeld());
  // The records kept from the file may be among those that go.
  dropKept();
  TY_ASSIGN_OR_RETURN(std::uint32_t last, RefreshCount());
  if (count > last) {
    return std::unexpected(Errorf("truncate {} to {} records: {}", path_, count, ErrNoRecord));
  }
  // A shared open must already hold the lock of each record it drops, so no record goes while
  // another open has it locked. With 10 records, cutting to 7 needs the locks on 8, 9 and 10.
  for (std::uint32_t recno = count + 1; options_.shared && recno <= last; ++recno) {
    if (!Locked(recno)) {
      return std::unexpected(Errorf("truncate {} record {}: {}", path_, recno, ErrNotLocked));
    }
  }
  if (options_.shared) {
    TY_ASSIGN_OR_RETURN(bool locked, lockHeader());
    if (!locked) return std::unexpected(Errorf("truncate {}: {}", path_, ErrBusy));
  }
  auto truncate = [&]() -> Status {
    const std::uint64_t end = recordOffset(count + 1);
    if (count == last) {
      // An append that stopped between its record and its count left the
      // record past the count: it goes too, unless another open appended
      // and counted since, under the header lock held now.
      TY_ASSIGN_OR_RETURN(std::uint32_t now, RefreshCount());
      TY_ASSIGN_OR_RETURN(std::uint64_t size, file_->Size());
      if (now != count || size <= end + 1) return {};
    } else {
      // The count goes down before the file is cut, the reverse of an append's order, so the
      // header doesn't count records that are already gone.
      TY_TRY(writeCount(count));
    }
    TY_TRY(file_->WriteAt(end, std::string(1, static_cast<char>(dbf::kEndOfFile))));
    return file_->Truncate(end + 1);
  };
  Status done = truncate();
  if (options_.shared) {
    Status unlocked = file_->Unlock(dbf::kLockHeader, 1);
    if (done && !unlocked) done = std::unexpected(unlocked.error());
  }
  // The locks of the dropped range are released even when the cut failed, so a caller who tries
  // again has to lock the records again. The first error is the one returned.
  for (std::uint32_t recno = count + 1; recno <= last; ++recno) {
    if (Status unlocked = Unlock(recno); done && !unlocked) done = unlocked;
  }
  return done;
}

Result<bool> Table::Lock(std::uint32_t recno) { return LockRun(recno, recno); }

Result<bool> Table::LockRun(std::uint32_t first, std::uint32_t last) {
  if (!file_) return std::unexpected(Errorf("lock {}: {}: table is closed", path_, ErrInvalid));
  // A single record already locked by this table needs no second request to the file.
  if (first == last && Locked(first)) return true;
  const auto refused = [&](const ErrorKind& why) {
    return first == last
               ? Errorf("lock {} record {}: {}", path_, first, why)
               : Errorf("lock {} records {} to {}: {}", path_, first, last, why);
  };
  if (first < 1 || first > last) return std::unexpected(refused(ErrNoRecord));
  if (last > record_count_) {
    TY_TRY(RefreshCount());
    if (last > record_count_) return std::unexpected(refused(ErrNoRecord));
  }
  if (options_.shared) {
    if (options_.read_only) return std::unexpected(refused(ErrReadOnly));
    // One request covers the whole run, so it is locked entirely or not at all. False means that
    // another open holds some part of it; the errors above are for requests that could not
    // succeed.
    TY_ASSIGN_OR_RETURN(bool locked, file_->TryLock(dbf::kLockRecords + first, last - first + 1,
                                                    LockMode::kExclusive));
    if (!locked) return false;
  }
  // The end is tested inside the loop because last may be the greatest 32-bit number, after which
  // ++recno would wrap to 0 and the loop would not end. An exclusive open also records its locks
  // here, though it asks the file for none.
  for (std::uint32_t recno = first;; ++recno) {
    locks_.insert(recno);
    if (recno == last) break;
  }
  return true;
}

Status Table::Unlock(std::uint32_t recno) {
  if (!Locked(recno)) return {};
  // The file's lock is given up first. If that fails, the record stays in locks_, and the unlock
  // can be tried again.
  if (options_.shared) TY_TRY(file_->Unlock(dbf::kLockRecords + recno, 1));
  locks_.erase(recno);
  return {};
}

Status Table::UnlockAll() {
  while (!locks_.empty()) TY_TRY(Unlock(*locks_.begin()));
  return {};
}

Status Table::mendCount() {
  if (options_.shared) {
    TY_ASSIGN_OR_RETURN(bool locked, lockHeader());
    if (!locked) return std::unexpected(Errorf("flush {}: {}", path_, ErrBusy));
  }
  auto mend = [&]() -> Status {
    // The count is read again under the header lock, because another open may have been between
    // writing its record and its count when the difference was first seen.
    TY_TRY(RefreshCount());
    if (header_.record_count < record_count_) TY_TRY(writeCount(record_count_));
    return {};
  };
  Status mended = mend();
  if (options_.shared) {
    Status unlocked = file_->Unlock(dbf::kLockHeader, 1);
    if (mended && !unlocked) return std::unexpected(unlocked.error());
  }
  return mended;
}

Status Table::Flush() {
  if (!file_ || options_.read_only) return {};
  // Held records go first, since writing them also brings the header's count up to date. The count
  // and the date follow, and Sync comes last so that it covers all of these writes.
  TY_TRY(writeHeld());
  // An open that has changed nothing leaves a low header count alone.
  if (changed_ && header_.record_count < record_count_) TY_TRY(mendCount());
  if (changed_) {
    CivilDate today = env_.Today();
    TY_TRY(file_->WriteAt(dbf::kHeaderUpdateYear, dateBytes(today)));
    header_.last_update = today;
    // Cleared after the date is written, so an earlier failure leaves the table marked as changed
    // and Close flushes again.
    changed_ = false;
  }
  return file_->Sync();
}

Status Table::Close() {
  // A second call finds no file and does nothing, which lets the destructor follow an explicit
  // Close.
  if (!file_) return {};
  Status flushed = changed_ ? Flush() : Status();
  // The file is closed even when the flush failed, and the flush's error is the one reported. The
  // flush can't be repeated after that, as the file is gone.
  Status closed = file_->Close();
  file_.reset();
  locks_.clear();
  dropKept();
  if (!flushed) return flushed;
  return closed;
}

Status Table::Create(Env& env, const std::string& path, std::span<const Field> fields) {
  // The fields are checked and the bytes built before any file is touched, so a refused definition
  // leaves an existing table as it was.
  TY_ASSIGN_OR_RETURN(std::string bytes, newTableBytes(path, fields, env.Today()));
  // A table that someone has open is not replaced: hold the write lock of
  // its marker until the new file is in place.
  std::unique_ptr<File> existing;
  if (env.FileExists(path)) {
    TY_ASSIGN_OR_RETURN(existing, env.OpenFile(path, FileOptions{.writable = true}));
    TY_ASSIGN_OR_RETURN(bool locked, existing->TryLock(dbf::kLockOpen, 1, LockMode::kExclusive));
    if (!locked) return std::unexpected(inUse(*existing, "create", path));
  }
  std::string temporary = path + ".tmp";
  // A temporary file left over from a create that didn't finish is removed first.
  if (env.FileExists(temporary)) TY_TRY(env.RemoveFile(temporary));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, env.CreateFile(temporary));
  auto write = [&]() -> Status {
    // The order matters: the new file is written, synced and closed under its temporary name, then
    // renamed over the old one, and the directory synced last. A failure before the rename leaves
    // the old table in place, and path never names a half-written one.
    TY_TRY(file->WriteAt(0, bytes));
    TY_TRY(file->Sync());
    TY_TRY(file->Close());
    TY_TRY(env.RenameFile(temporary, path));
    return env.SyncDir(ParentDir(path));
  };
  Status written = write();
  if (!written) {
    // The handle is let go before the file is removed. The result of the removal is ignored,
    // because the error from write is the one the caller needs.
    file.reset();
    (void)env.RemoveFile(temporary);
  }
  return written;
}

}  // namespace xbase
