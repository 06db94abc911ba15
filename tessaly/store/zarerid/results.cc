#include "tessaly/store/zarerid/results.h"

#include <sys/stat.h>
#include <unistd.h>
// For ZSTD_decompressBound, which the shared library exports too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/zstd.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::string_view kPrefix = "result-";

// zstd's level 3: at a report's size about 400 MB/s on one core and
// fifteen to one; the higher levels buy little on rows for much time.
constexpr int kLevel = 3;

// A result this large is compressed by several threads, each taking its
// own stretch: one frame still, which any reader expands alike, for a
// quarter of the time that the rows of a report over every order took on
// one core. Smaller ones are not worth the threads.
constexpr std::size_t kThreadedFrom = std::size_t{8} << 20;
constexpr int kWorkers = 4;

// Whether the file at `path` holds `packed`, the bytes of the digest
// `digest`: an equal result kept before. A file of another size, or one
// damaged since, is written again.
bool holds(const std::string& path, std::string_view packed, std::string_view digest) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) != packed.size()) {
    return false;
  }
  Result<std::string> bytes = readAll(path);
  return bytes && Sha256Hex(*bytes) == digest;
}

// Writes the bytes of `op`'s result into its file and names it there.
Status putResult(const std::string& private_dir, operation& op, std::string_view plain) {
  if (plain.size() > kMostResult) {
    return std::unexpected(Errorf("operation result of {} bytes exceeds the {} bytes kept",
                                  plain.size(), kMostResult));
  }
  TY_ASSIGN_OR_RETURN(const std::string packed, packResult(plain));
  std::string digest = Sha256Hex(packed);
  const std::string path = private_dir + "/" + resultName(digest);
  if (!holds(path, packed, digest)) {
    TY_TRY(replaceFile(private_dir, kPrefix, ".tmp", path, packed, ""));
  }
  op.Result.reset();
  op.ResultFile = std::move(digest);
  op.ResultCoding = std::string(kResultZstd);
  op.ResultSize = static_cast<std::int64_t>(plain.size());
  return {};
}

}  // namespace

// The bytes the frame `packed` of the file at `path` expands to. Its size
// is read from the frame before anything is allocated for it, so it must
// be the size the record gives (`size`), and no more than the frame's
// blocks can hold or kMostResult in any case: a crafted frame would
// otherwise have room for gigabytes made before a byte of it is checked.
Result<std::string> unpackResult(const std::string& path, std::string_view packed,
                                 std::optional<std::int64_t> size) {
  const auto damaged = [&]() {
    return std::unexpected(
        Errorf("{}: operation result {} is not a whole compressed result", ErrSchema, Quote(path)));
  };
  // The frame's magic number, then its header descriptor, whose bit 2 says
  // that the checksum of the plain bytes ends the frame.
  constexpr std::string_view kMagic = "\x28\xb5\x2f\xfd";
  if (packed.size() <= kMagic.size() || !packed.starts_with(kMagic) ||
      (static_cast<unsigned char>(packed[kMagic.size()]) & 0x04) == 0) {
    return damaged();
  }
  const unsigned long long declared = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
      ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size()) {
    return damaged();
  }
  const unsigned long long most = ZSTD_decompressBound(packed.data(), packed.size());
  if (most == ZSTD_CONTENTSIZE_ERROR || declared > most || declared > kMostResult ||
      (size && static_cast<unsigned long long>(*size) != declared)) {
    return std::unexpected(
        Errorf("{}: operation result {} declares {} bytes, more than its record, its blocks or "
               "any result allow",
               ErrSchema, Quote(path), declared));
  }
  Result<std::string> plain =
      ZstdExpand(packed, static_cast<std::size_t>(declared), "expand operation result");
  if (!plain) return damaged();
  return plain;
}

Result<std::string> packResult(std::string_view plain) {
  return ZstdFrame(plain,
                   {.level = kLevel,
                    .checksum = true,
                    .workers = plain.size() >= kThreadedFrom ? kWorkers : 0},
                   "compress operation result");
}

std::string resultName(std::string_view digest) {
  return std::string(kPrefix) + std::string(digest);
}

bool isResultName(std::string_view name) {
  return name.starts_with(kPrefix) && sha256Digest(name.substr(kPrefix.size()));
}

Status spillResult(const std::string& private_dir, operation& op) {
  if (!op.Complete || !op.Result || op.Result->size() < kResultSpill) return {};
  // The bytes are packed before putResult lets go of them.
  return putResult(private_dir, op, *op.Result);
}

void packResultFile(const std::string& private_dir, operation& op) {
  if (!op.ResultFile || op.ResultCoding) return;
  Result<std::string> plain = storedResult(private_dir, op);
  if (!plain) return;
  operation moved = op;
  if (putResult(private_dir, moved, *plain)) op = std::move(moved);
}

Result<std::string> storedResult(const std::string& private_dir, const operation& op) {
  if (!op.ResultFile) return op.Result.value_or("");
  const std::string path = private_dir + "/" + resultName(*op.ResultFile);
  // A file larger than any result, or than any result's frame, is refused
  // unread: a crafted backup may carry one of gigabytes.
  const std::size_t most = op.ResultCoding ? ZSTD_compressBound(kMostResult) : kMostResult;
  std::error_code unsized;
  if (const std::uintmax_t size = std::filesystem::file_size(path, unsized);
      !unsized && size > most) {
    return std::unexpected(Errorf("{}: operation result {} holds {} bytes, more than any result",
                                  ErrSchema, Quote(path), size));
  }
  Result<std::string> bytes = readAll(path);
  if (!bytes) {
    return std::unexpected(
        Errorf("{}: operation result {}: {}", ErrSchema, Quote(path), bytes.error()));
  }
  if (Sha256Hex(*bytes) != *op.ResultFile) {
    return std::unexpected(
        Errorf("{}: operation result {} does not match its digest", ErrSchema, Quote(path)));
  }
  if (!op.ResultCoding) return bytes;
  if (*op.ResultCoding != kResultZstd) {
    return std::unexpected(Errorf("{}: operation result {} has the unknown coding {}", ErrSchema,
                                  Quote(path), Quote(*op.ResultCoding)));
  }
  return unpackResult(path, *bytes, op.ResultSize);
}

std::set<std::string> resultFiles(const metadata& md) {
  std::set<std::string> names;
  if (!md.Operations) return names;
  for (const auto& [id, op] : *md.Operations) {
    if (op.ResultFile) names.insert(resultName(*op.ResultFile));
  }
  return names;
}

void sweepResults(const std::string& private_dir, const metadata& md) {
  const std::set<std::string> named = resultFiles(md);
  std::error_code failed;
  for (std::filesystem::directory_iterator it(private_dir, failed), end; !failed && it != end;
       it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (!isResultName(name) || named.contains(name)) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() != std::filesystem::file_type::regular) continue;
    (void)::unlink(it->path().c_str());
  }
}

void releaseResults(const std::string& private_dir, const metadata& md,
                    const std::set<std::string>& files) {
  if (files.empty()) return;
  const std::set<std::string> named = resultFiles(md);
  for (const std::string& digest : files) {
    const std::string name = resultName(digest);
    if (named.contains(name)) continue;
    std::error_code failed;
    std::filesystem::remove(private_dir + "/" + name, failed);
  }
}

}  // namespace tessaly::store::zarerid
