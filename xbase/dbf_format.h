// The byte layout of a DBF table file and of its lock ranges, named once for
// every reader and writer of the package. FORMAT.md describes the same
// layout in prose; keep the two in step.
#ifndef XBASE_DBF_FORMAT_H_
#define XBASE_DBF_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace xbase::dbf {

// Version bytes (byte 0 of the header).
inline constexpr std::uint8_t kVersionDbase3 = 0x03;        // no memo file
inline constexpr std::uint8_t kVersionDbase3Memo = 0x83;    // with a DBT memo file
inline constexpr std::uint8_t kVersionFoxProMemo = 0xF5;    // with an FPT memo file
inline constexpr std::uint8_t kVersionVisualFoxPro = 0x30;  // refused

// The table header: version (1 byte), last update YY MM DD (3 bytes, the
// year counted from 1900), record count (LE32), header length (LE16),
// record length (LE16), reserved, table flags (1 byte at 28), code page
// mark (1 byte at 29), reserved.
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kHeaderVersion = 0;
inline constexpr std::size_t kHeaderUpdateYear = 1;
inline constexpr std::size_t kHeaderUpdateMonth = 2;
inline constexpr std::size_t kHeaderUpdateDay = 3;
inline constexpr std::size_t kHeaderUpdateSize = 3;
inline constexpr std::size_t kHeaderRecordCount = 4;
inline constexpr std::size_t kHeaderRecordCountSize = 4;
inline constexpr std::size_t kHeaderLength = 8;
inline constexpr std::size_t kHeaderRecordLength = 10;
inline constexpr std::size_t kHeaderFlags = 28;
inline constexpr std::size_t kHeaderCodePage = 29;
inline constexpr int kUpdateYearBase = 1900;
inline constexpr int kMaxUpdateYear = kUpdateYearBase + 255;

// Table flags (byte 28).
inline constexpr std::uint8_t kFlagProductionIndex = 0x01;

// Code page marks (byte 29). Tables written here carry no mark: their bytes
// pass through unchanged.
inline constexpr std::uint8_t kCodePageNone = 0x00;
inline constexpr std::uint8_t kCodePage437 = 0x01;
inline constexpr std::uint8_t kCodePage850 = 0x02;
inline constexpr std::uint8_t kCodePage1252 = 0x03;

// A field descriptor: name (11 bytes, NUL-padded), type letter (1 byte at
// 11), reserved, length (1 byte at 16), decimals (1 byte at 17), reserved.
// A character field longer than 255 bytes keeps its length as LE16 in
// bytes 16 and 17 and has no decimals.
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kDescriptorName = 0;
inline constexpr std::size_t kDescriptorNameSize = 11;
inline constexpr std::size_t kMaxFieldName = 10;
inline constexpr std::size_t kDescriptorType = 11;
inline constexpr std::size_t kDescriptorLength = 16;
inline constexpr std::size_t kDescriptorDecimals = 17;

// The descriptors end with this byte. Writers follow it with one NUL, as
// the tables of the earlier release do, and records start right after.
inline constexpr std::uint8_t kDescriptorEnd = 0x0D;
inline constexpr std::size_t kHeaderTrailer = 2;  // kDescriptorEnd and a NUL

// The byte after the last record. Readers do not require it.
inline constexpr std::uint8_t kEndOfFile = 0x1A;

// The deletion byte that starts every record.
inline constexpr char kRecordLive = ' ';
inline constexpr char kRecordDeleted = '*';

// Field types.
inline constexpr char kTypeCharacter = 'C';
inline constexpr char kTypeNumeric = 'N';
inline constexpr char kTypeDate = 'D';
inline constexpr char kTypeLogical = 'L';
inline constexpr char kTypeMemo = 'M';

// Field lengths.
inline constexpr int kMaxCharacterLength = 0xFFFF;
inline constexpr int kMaxNumericLength = 20;
inline constexpr int kDateLength = 8;
inline constexpr int kLogicalLength = 1;
inline constexpr int kMaxRecordLength = 0xFFFF;
inline constexpr int kMaxHeaderLength = 0xFFFF;

// Stored forms of logical fields. Readers also take lower case, Y and N.
inline constexpr char kLogicalTrue = 'T';
inline constexpr char kLogicalFalse = 'F';
inline constexpr char kLogicalUnknown = '?';

// A number too wide for its field is stored as this character repeated.
inline constexpr char kNumericOverflow = '*';

// Lock ranges, as byte offsets of the DBF file locked with open-file-
// description locks. They lie far beyond any table's size, so they never
// cover data that readers or writers touch.
//   kLockOpen:          read lock held by every shared open for its
//                       lifetime; an exclusive open holds the write lock.
//   kLockHeader:        write lock held while a record is appended (the
//                       record count is read, the record and the new count
//                       are written).
//   kLockRecords + n:   write lock of record n (1-based).
//   kLockWriters:       read lock held by every shared writable open for its
//                       lifetime, so that a guard can tell it is there.
//   kLockGuard:         read lock held by every guard handle for its
//                       lifetime; a writable open refuses while any exists.
// The writers and guard bytes lie past the lock of the highest record
// number.
inline constexpr std::uint64_t kLockBase = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kLockOpen = kLockBase;
inline constexpr std::uint64_t kLockHeader = kLockBase + 1;
inline constexpr std::uint64_t kLockRecords = kLockBase + 2;
inline constexpr std::uint64_t kLockWriters = kLockBase + (std::uint64_t{1} << 33);
inline constexpr std::uint64_t kLockGuard = kLockWriters + 1;

}  // namespace xbase::dbf

#endif  // XBASE_DBF_FORMAT_H_
