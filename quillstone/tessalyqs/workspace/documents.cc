// The document statements: which COMPLOGO record heads a company's
// documents, which orders a batch of documents covers, the company artwork
// kept beside the tables, and the saved report entries with the mail merge
// writes.
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quillstone/store/customer_merge.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/reports.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/results.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

constexpr std::string_view kLogos = "COMPLOGO";
constexpr std::string_view kOrders = "ORDERS";
constexpr std::string_view kShared = "00";
// A selection of more documents than this asks for a shorter period.
constexpr std::size_t kMaxJobs = 200000;
// One byte more than 1 MiB: enough for the caller to tell a file too large.
constexpr std::size_t kMaxArtwork = 1048577;
constexpr std::string_view kReports = "reports";
constexpr std::string_view kMergeKey = "reports.customer.last_merge";
constexpr std::string_view kGraphicPrefix = "company_graphic:";
// The saved merge is stored packed: a mailing to every customer comes to
// megabytes of text, which the workspace metadata holds escaped and base 64
// encoded in its document and again in the change log record of every
// merge that replaces it, until the next fold. Packed, the rows take about
// a tenth of that. The prefix tells a packed entry from the plain text an
// earlier release stored, which begins with "{" and is read as it is.
constexpr std::string_view kPackedMerge = "zstd:";

// Ranks from best to never chosen.
constexpr int kNever = 3;

bool sharedCode(std::string_view trimmed) { return trimmed.empty() || trimmed == kShared; }

int sharedRank(std::string_view code) {
  if (code == kShared) return 0;
  if (sharedCode(trimBlanks(code))) return 1;
  return code == "01" ? 2 : kNever;
}

// The record of the best rank; equal ranks keep the first in record order.
Result<NativeRows> header(const Context& ctx, store::Reader& reader,
                          const std::function<int(std::string_view code)>& rank) {
  int best = kNever;
  std::int64_t chosen = 0;
  TY_TRY(visitZarerid(ctx, reader, kLogos, store::DeletedScope::ActiveOnly,
                      [&](const Record& logo) -> Status {
                        const int r = rank(textOf(logo, "COMPANY_ID"));
                        if (r >= best) return {};
                        TY_ASSIGN_OR_RETURN(chosen, identityOf(logo));
                        best = r;
                        return {};
                      }));
  if (best == kNever) return NativeRows{};
  return NativeRows{{value::NewInteger(chosen)}};
}

Result<NativeRows> sharedHeader(const Context& ctx, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  return header(ctx, reader, sharedRank);
}

Result<NativeRows> companyHeader(const Context& ctx, zarerid::Reader& reader,
                                 const std::vector<value::Value>& args) {
  if (args.size() != 3) return std::unexpected(unknownArguments());
  const std::string company = args[0].String(), filter = args[1].String(),
                    preferred = args[2].String();
  return header(ctx, reader, [&](std::string_view code) {
    const bool qualifies = code == company || (filter == kShared && sharedCode(trimBlanks(code)));
    if (!qualifies) return kNever;
    return code == preferred ? 0 : 1;
  });
}

// The company number of a record's COMPANY_ID in two-digit form: "5" and
// "05" give "05", a blank or unreadable code "00".
std::string companyNumber(std::string_view code) {
  const std::string_view trimmed = trimBlanks(code);
  std::int64_t n = 0;
  auto [end, failed] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), n);
  if (trimmed.empty() || failed != std::errc{} || end != trimmed.data() + trimmed.size()) n = 0;
  return fmt::format("{:02d}", n);
}

struct Job {
  std::string day{};
  std::int64_t id = 0;
};

// The orders of one document mode: a date field with its posted state, or
// (for a contract) none.
struct Mode {
  std::string_view name;
  std::string_view dateField;  // empty for a contract selection
  bool posted = false;
};

constexpr Mode kModes[] = {
    {"CONTRACT", "", false},
    {"ORDER_DATE", "ORDER_DATE", false},
    {"WORK_DATE", "WORK_DATE", false},
    {"INVOICE_DATE", "WORK_DATE", true},
};

bool documentType(std::string_view type) { return type == "E" || type == "J" || type == "R"; }

zarerid::ReadFunction documentIDs(const Mode& mode) {
  return [mode](const Context& ctx, zarerid::Reader& reader,
                const std::vector<value::Value>& args) -> Result<NativeRows> {
    const bool contract = mode.dateField.empty();
    if (args.size() != (contract ? 3u : 4u)) return std::unexpected(unknownArguments());
    std::vector<store::Condition> conditions;
    std::string order;
    if (contract) {
      conditions.push_back(
          {.Field = "PO_NO", .Op = std::string(store::OpPrefix), .Value = args[0]});
      order = "by_PO_NO";
    } else {
      TY_ASSIGN_OR_RETURN(conditions, zareridDateWindow(mode.dateField, args[0], args[1]));
      order = "by_" + std::string(mode.dateField);
    }
    const std::string filter = args[args.size() - 2].String(), code = args.back().String();
    std::vector<Job> jobs;
    TY_TRY(visitZareridKey(
        ctx, reader, kOrders, order, store::DeletedScope::ActiveOnly, conditions,
        [&](const Record& record) -> Status {
          if (filter != kShared && companyNumber(textOf(record, "COMPANY_ID")) != code) return {};
          Job job;
          if (!contract) {
            if (isTrue(record, "POSTED") != mode.posted) return {};
            if (!mode.posted && !documentType(textOf(record, "TYPE"))) return {};
            job.day = textOf(record, mode.dateField);
          }
          if (jobs.size() >= kMaxJobs) {
            return std::unexpected(tessaly::Error::New("select a shorter period"));
          }
          TY_ASSIGN_OR_RETURN(job.id, identityOf(record));
          jobs.push_back(std::move(job));
          return {};
        }));
    std::ranges::sort(jobs, [](const Job& a, const Job& b) {
      return a.day != b.day ? a.day < b.day : a.id < b.id;
    });
    NativeRows rows;
    rows.reserve(jobs.size());
    for (const Job& job : jobs) rows.push_back({value::NewInteger(job.id)});
    return rows;
  };
}

// COMPLOGO.BMP, FOOTER.B07 and the like, exactly in upper case.
const re2::RE2& artworkName() {
  static const re2::RE2 pattern("^(COMPLOGO|FOOTER)\\.B(MP|[0-9]{2})$");
  return pattern;
}

// Closes a file descriptor on every way out.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

tessaly::Error systemError(std::string_view what, int code) {
  return tessaly::Error::New(fmt::format("{}: {}", what, std::generic_category().message(code)));
}

// The first kMaxArtwork bytes of the artwork `name` of `folder`; none
// when the folder has no such file.
Result<std::optional<std::string>> readArtwork(const std::string& folder, std::string_view name) {
  Result<std::string> resolved =
      zarerid::resolveFile((std::filesystem::path(folder) / std::string(name)).string());
  if (!resolved) {
    if (resolved.error().Is(zarerid::ErrNotExist)) return std::nullopt;
    return std::unexpected(resolved.error());
  }
  const std::string entry = std::filesystem::path(*resolved).filename().string();
  OpenFile dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::unexpected(systemError(folder, errno));
  // Never through a link, and never waiting on a pipe: only a regular
  // file of the folder itself is read.
  OpenFile file{::openat(dir.fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::unexpected(tessaly::Error(store::ErrSchema));
    return std::unexpected(systemError(entry, errno));
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return std::unexpected(systemError(entry, errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected(tessaly::Error(store::ErrSchema));
  std::string bytes(kMaxArtwork, '\0');
  std::size_t held = 0;
  while (held < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + held, bytes.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError(entry, errno));
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  bytes.resize(held);
  return bytes;
}

zarerid::ReadFunction artwork(std::string folder) {
  return [folder = std::move(folder)](const Context&, zarerid::Reader&,
                                      const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 1) return std::unexpected(unknownArguments());
    const std::string name = args[0].String();
    if (!re2::RE2::FullMatch(name, artworkName())) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> bytes, readArtwork(folder, name));
    if (!bytes) return NativeRows{};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    TY_ASSIGN_OR_RETURN(value::Value hex,
                        value::NewText(tessaly::HexEncode(std::span(data, bytes->size()))));
    return NativeRows{{std::move(hex)}};
  };
}

Result<std::string> packedMerge(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const std::string packed, zarerid::packResult(text));
  const auto* data = reinterpret_cast<const std::uint8_t*>(packed.data());
  return std::string(kPackedMerge) + tessaly::Base64Encode(std::span(data, packed.size()));
}

// The text of a stored merge entry. A packed entry that does not unpack is
// given as it is stored: it does not decode as a merge either, and its
// readers refuse it as they refuse any damaged merge.
std::string mergeText(const std::string& stored) {
  if (!stored.starts_with(kPackedMerge)) return stored;
  Result<std::vector<std::uint8_t>> bytes =
      tessaly::Base64Decode(std::string_view(stored).substr(kPackedMerge.size()));
  if (!bytes) return stored;
  Result<std::string> text = zarerid::unpackResult(
      std::string(kMergeKey),
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), std::nullopt);
  return text ? std::move(*text) : stored;
}

// The merge entry last read, as stored, and its text. The catalogue's
// listing, the Mailing Labels' prompts and runs and each mailing read the
// merge, and a mailing to every customer of a large shop unpacks to
// megabytes; the text is shared, not copied, by those who read it.
std::mutex mergeMu;
std::string lastStored;
value::Value lastMerge;

Result<value::Value> mergeEntry(const std::string& stored) {
  std::lock_guard lock(mergeMu);
  if (lastStored == stored) return lastMerge;
  TY_ASSIGN_OR_RETURN(lastMerge, value::NewText(mergeText(stored)));
  lastStored = stored;
  return lastMerge;
}

Result<NativeRows> savedEntry(const Context&, zarerid::Reader& reader,
                              const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  const std::string key = args[0].String();
  if (key != kMergeKey && !key.starts_with(kGraphicPrefix)) {
    return std::unexpected(unknownArguments());
  }
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket bucket, bucketOf(reader, kReports));
  auto found = bucket.find(key);
  if (found == bucket.end() || found->second.empty()) return NativeRows{};
  TY_ASSIGN_OR_RETURN(value::Value entry, key == kMergeKey ? mergeEntry(found->second)
                                                           : value::NewText(found->second));
  return NativeRows{{std::move(entry)}};
}

bool mergeCall(const std::vector<value::Value>& args, std::size_t count) {
  return args.size() == count && args[0].String() == kMergeKey;
}

Result<std::int64_t> saveMerge(const Context&, zarerid::Writer& writer,
                               const std::vector<value::Value>& args) {
  if (!mergeCall(args, 2)) return std::unexpected(unknownArguments());
  // Checked as a reader decodes it, without the tree of every customer's
  // row that a decode builds.
  const std::string snapshot = args[1].String();
  TY_TRY(quillstone::store::CustomerMergeRows(snapshot));
  TY_ASSIGN_OR_RETURN(const std::string packed, packedMerge(snapshot));
  TY_TRY(writer.Annotate(kReports, kMergeKey, packed));
  return 1;
}

Result<std::int64_t> clearMerge(const Context&, zarerid::Writer& writer,
                                const std::vector<value::Value>& args) {
  if (!mergeCall(args, 1)) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket bucket, bucketOf(writer, kReports));
  auto found = bucket.find(std::string(kMergeKey));
  if (found == bucket.end() || found->second.empty()) return 0;
  TY_TRY(writer.Annotate(kReports, kMergeKey, ""));
  return 1;
}

}  // namespace

void zareridReportDocuments(zarerid::Statements& out, const std::string& folder) {
  out.Reads["qs.report.sharedHeader"] = sharedHeader;
  out.Reads["qs.doc.company"] = companyHeader;
  for (const Mode& mode : kModes) out.Reads["qs.doc." + std::string(mode.name)] = documentIDs(mode);
  out.Reads["qs.doc.asset"] = artwork(folder);
  out.Reads["qs.doc.saved"] = savedEntry;
  out.Writes["qs.merge.save"] = saveMerge;
  out.Writes["qs.merge.clear"] = clearMerge;
}

}  // namespace quillstone::tessalyqs
