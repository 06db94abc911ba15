// The byte layout of a CDX compound index file and of its lock range,
// named once for the readers and writers of the package. FORMAT.md
// describes the same layout in prose; keep the two in step.
#ifndef XBASE_CDX_CDX_FORMAT_H_
#define XBASE_CDX_CDX_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace xbase::cdx {

// The file is a sequence of 512-byte pages. A tag header takes two pages;
// every node takes one.
inline constexpr std::size_t kPageSize = 512;
inline constexpr std::size_t kHeaderSize = 1024;

// The tag directory's header is at the start of the file; its root leaf
// usually follows it.
inline constexpr std::uint32_t kDirectoryOffset = 0;
// The directory's keys: tag names of up to 10 bytes, padded with blanks.
inline constexpr std::size_t kTagNameLength = 10;

// A page offset that points nowhere: a node without a sibling.
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;

// The tag header: root node offset (LE32), free-list head (LE32), change
// counter (LE32), key length (LE16), options (1 byte), signature (1 byte),
// header length (LE16, 1024) and page length (LE16, 512), reserved, then
// near its end the direction (LE16), the FOR expression's position and
// length in the pool (LE16 each), the key expression's position and length
// (LE16 each), and from 512 the 512-byte expression pool.
inline constexpr std::size_t kHeaderRoot = 0;
inline constexpr std::size_t kHeaderFreeList = 4;
inline constexpr std::size_t kHeaderCounter = 8;
inline constexpr std::size_t kHeaderKeyLength = 12;
inline constexpr std::size_t kHeaderOptions = 14;
inline constexpr std::size_t kHeaderSignature = 15;
inline constexpr std::size_t kHeaderHeaderLength = 16;
inline constexpr std::size_t kHeaderPageLength = 18;
inline constexpr std::size_t kHeaderDirection = 502;
inline constexpr std::size_t kHeaderForPosition = 504;
inline constexpr std::size_t kHeaderForLength = 506;
inline constexpr std::size_t kHeaderKeyPosition = 508;
inline constexpr std::size_t kHeaderKeyExpressionLength = 510;
inline constexpr std::size_t kHeaderPool = 512;
inline constexpr std::size_t kPoolSize = 512;
// The part of a header that changes while the tag is maintained: root,
// free-list head and change counter.
inline constexpr std::size_t kHeaderMutableSize = 12;

// Options (byte 14 of a header).
inline constexpr std::uint8_t kOptionUnique = 0x01;
inline constexpr std::uint8_t kOptionFor = 0x08;
inline constexpr std::uint8_t kOptionCompact = 0x20;
inline constexpr std::uint8_t kOptionCompound = 0x40;
inline constexpr std::uint8_t kOptionDirectory = 0x80;
inline constexpr std::uint8_t kSignature = 0x01;

// Direction (LE16 at kHeaderDirection).
inline constexpr std::uint16_t kAscending = 0;
inline constexpr std::uint16_t kDescending = 1;

// Every node: attributes (LE16), key count (LE16), left and right sibling
// offsets (LE32 each).
inline constexpr std::size_t kNodeAttributes = 0;
inline constexpr std::size_t kNodeKeyCount = 2;
inline constexpr std::size_t kNodeLeft = 4;
inline constexpr std::size_t kNodeRight = 8;

// Attribute bits: an interior node has neither bit.
inline constexpr std::uint16_t kAttributeRoot = 0x01;
inline constexpr std::uint16_t kAttributeLeaf = 0x02;

// An interior node's entries follow its 12-byte head: the full key, the
// record number (BE32) and the child's page offset (BE32). An entry's key
// and record number are those of the greatest entry below it.
inline constexpr std::size_t kInteriorEntries = 12;
inline constexpr std::size_t kInteriorEntryExtra = 8;

// A leaf ("exterior") node: free bytes (LE16), record-number mask (LE32),
// duplicate-count mask and trailing-count mask (1 byte each), the bit
// counts of record number, duplicate count and trailing count (1 byte
// each), bytes per entry (1 byte), then the packed entries; key bytes are
// stored from the end of the page backwards.
inline constexpr std::size_t kLeafFreeBytes = 12;
inline constexpr std::size_t kLeafRecordMask = 14;
inline constexpr std::size_t kLeafDuplicateMask = 18;
inline constexpr std::size_t kLeafTrailMask = 19;
inline constexpr std::size_t kLeafRecordBits = 20;
inline constexpr std::size_t kLeafDuplicateBits = 21;
inline constexpr std::size_t kLeafTrailBits = 22;
inline constexpr std::size_t kLeafEntryBytes = 23;
inline constexpr std::size_t kLeafEntries = 24;

// Bounds of a leaf's packed entries. Writers use at least 3 bytes an
// entry, as the earlier release does; readers take 1 to 8.
inline constexpr int kMinWrittenEntryBytes = 3;
inline constexpr int kMaxEntryBytes = 8;
inline constexpr int kMaxRecordBits = 32;
inline constexpr int kMaxCountBits = 8;

// Key lengths a tag may have.
inline constexpr std::size_t kMaxKeyLength = 240;
inline constexpr std::size_t kNumericKeyLength = 8;  // numeric and date keys
inline constexpr std::size_t kLogicalKeyLength = 1;

// Trailing pad bytes dropped from stored keys.
inline constexpr char kPadCharacter = ' ';
inline constexpr char kPadBinary = '\0';

// A free page: the offset of the next free page (LE32, 0 for none) and
// zeros. The list's head is the free-list field of the directory's header.
inline constexpr std::size_t kFreeNext = 0;
inline constexpr std::uint32_t kNoFreePage = 0;

// The lock range, locked with open-file-description locks: a writer holds
// the write lock for the whole of an update; a reader of a shared bag holds
// the read lock while it reads. The offset lies far beyond any index's
// size, so it never covers data.
inline constexpr std::uint64_t kLockIndex = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kLockLength = 1;

// The writers and guard bytes, as in the table file: every writable open of
// the bag holds the read lock of kLockWriters for its lifetime, every guard
// handle that of kLockGuard; a writable open refuses while a guard exists,
// and a guard refuses while a writable open exists.
inline constexpr std::uint64_t kLockWriters = kLockIndex + 1;
inline constexpr std::uint64_t kLockGuard = kLockIndex + 2;

}  // namespace xbase::cdx

#endif  // XBASE_CDX_CDX_FORMAT_H_
