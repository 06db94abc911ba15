#include "tessaly/store/zarerid/results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::string_view kPrefix = "result-";

}  // namespace

std::string resultName(std::string_view digest) {
  return std::string(kPrefix) + std::string(digest);
}

bool isResultName(std::string_view name) {
  return name.starts_with(kPrefix) && sha256Digest(name.substr(kPrefix.size()));
}

Status spillResult(const std::string& private_dir, operation& op) {
  if (!op.Complete || !op.Result || op.Result->size() < kResultSpill) return {};
  std::string digest = Sha256Hex(*op.Result);
  const std::string path = private_dir + "/" + resultName(digest);
  struct stat status {};
  const bool kept = ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                    static_cast<std::size_t>(status.st_size) == op.Result->size();
  if (!kept) TY_TRY(replaceFile(private_dir, kPrefix, ".tmp", path, *op.Result, ""));
  op.Result.reset();
  op.ResultFile = std::move(digest);
  return {};
}

Result<std::string> storedResult(const std::string& private_dir, const operation& op) {
  if (!op.ResultFile) return op.Result.value_or("");
  const std::string path = private_dir + "/" + resultName(*op.ResultFile);
  Result<std::string> bytes = readAll(path);
  if (!bytes) {
    return std::unexpected(
        Errorf("{}: operation result {}: {}", ErrSchema, Quote(path), bytes.error()));
  }
  if (Sha256Hex(*bytes) != *op.ResultFile) {
    return std::unexpected(
        Errorf("{}: operation result {} does not match its digest", ErrSchema, Quote(path)));
  }
  return bytes;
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

}  // namespace tessaly::store::zarerid
