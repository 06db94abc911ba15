// Operation results kept in files of their own.
//
// A report's stored run holds every row it read: at a shop's size that is
// hundreds of megabytes, kept for the driver's operation days. Held in the
// metadata it would stay in the memory of every process that opens the
// workspace and be written again by every fold. So a completed result of
// kResultSpill bytes or more goes, as its unit commits, compressed into a
// file of the private directory named "result-" and the SHA-256 of the
// file's bytes in lower-case hexadecimal, and the operation record holds
// that digest as ResultFile in place of the bytes, kResultZstd as
// ResultCoding and the size of the bytes as ResultSize. The rows of a report compress about fifteen to one, and
// zstd does it several times faster than Deflate at a better ratio, which
// matters when a run stores a few hundred megabytes of them.
//
// Files written before results were compressed hold the plain bytes and
// their records no ResultCoding; they are read as they are, and a fold
// moves them to the compressed form.
//
// The file is written, flushed and moved into place before the unit's
// change log record, so no committed record names a missing file; equal
// results share one file. A unit that stops between the two leaves a file
// that nothing names; a fold removes those with the files of the
// operations it drops.
#ifndef TESSALY_STORE_ZARERID_RESULTS_H_
#define TESSALY_STORE_ZARERID_RESULTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {

// The size from which a result is kept in a file.
inline constexpr std::size_t kResultSpill = std::size_t{64} << 10;

// The most bytes a result may hold. A report's rows are at most 200,000
// and come to hundreds of megabytes at a shop's widest; a result file or
// record that claims more, as one of a crafted backup may, is refused
// before anything is allocated for it, and a result beyond it is not
// stored to be refused later.
inline constexpr std::size_t kMostResult = std::size_t{1} << 30;

// The ResultCoding of a file that holds one zstd frame of the result, its
// size and checksum in the frame.
inline constexpr std::string_view kResultZstd = "zstd";

// The bytes a result file of the coding kResultZstd holds for `plain`.
Result<std::string> packResult(std::string_view plain);

// The bytes the frame `packed` (of the file or record `path`) expands to:
// one whole zstd frame with the checksum of its plain bytes, which declares
// `size` bytes where that is given, no more than its blocks can hold and
// no more than kMostResult, checked before anything is allocated for them;
// ErrSchema otherwise.
Result<std::string> unpackResult(const std::string& path, std::string_view packed,
                                 std::optional<std::int64_t> size);

// The name of the result file of the digest.
std::string resultName(std::string_view digest);

// Whether `name` is a result file's name: "result-" and a SHA-256 digest.
bool isResultName(std::string_view name);

// Moves the result of `op` into its compressed file in `private_dir` when
// it is complete, held in the record and at least kResultSpill bytes; the
// record then names the file. A result of more than kMostResult bytes is
// refused. A file of that name is there already when an
// equal result was kept before; one that does not hold the bytes its name
// says is written again. On failure the record is unchanged.
Status spillResult(const std::string& private_dir, operation& op);

// Moves a result that `op` names in a file of the earlier, plain form into
// a compressed one. A plain file that is missing or damaged, or one that
// cannot be moved, is left for its reader to refuse or the next fold to
// move: the record is then unchanged.
void packResultFile(const std::string& private_dir, operation& op);

// The bytes of the result of `op`: those it holds (none gives the empty
// text), or those of its file in `private_dir`, which must be there, have
// its digest and, compressed, expand whole to the size and checksum its
// frame records (ErrSchema otherwise). That size must be the record's
// ResultSize, where the record has one, no more than the frame's blocks
// can hold and no more than kMostResult: it is refused before anything is
// allocated for it. A file larger than kMostResult, or than a frame of it,
// is refused unread.
Result<std::string> storedResult(const std::string& private_dir, const operation& op);

// The names of the result files that the operations of `md` name.
std::set<std::string> resultFiles(const metadata& md);

// Removes the result files of `private_dir` that no operation of `md`
// names. Only the holder of the workspace's lock or gate may call it, so
// that no unit is between writing a file and committing the record that
// names it; a file that cannot be removed stays for the next call.
void sweepResults(const std::string& private_dir, const metadata& md);

// Removes of the result files `files` (by digest) those that no operation
// of `md` names: the files of results a committed unit replaced, which no
// record names any more. The same caller as sweepResults's; a file that
// cannot be removed stays for the next fold.
void releaseResults(const std::string& private_dir, const metadata& md,
                    const std::set<std::string>& files);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_RESULTS_H_
