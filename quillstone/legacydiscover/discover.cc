#include "quillstone/legacydiscover/discover.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "quillstone/legacydiscover/mounts.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"

namespace quillstone::legacydiscover {
namespace {

namespace fs = std::filesystem;
using tessaly::Context;
using tessaly::Error;

constexpr std::string_view kFolderName = "STONE";
constexpr std::string_view kOrders = "ORDERS.DBF";
constexpr std::string_view kCatalog = "CATALOG.DBF";

// File systems that hold no user data (kernel views, memory, devices) or
// only read-only media images, as drive types other than removable, fixed
// and remote were passed over.
constexpr std::string_view kSkippedTypes[] = {
    "proc",        "sysfs",    "cgroup",  "cgroup2",    "tmpfs",      "devtmpfs",
    "devpts",      "mqueue",   "debugfs", "tracefs",    "securityfs", "pstore",
    "bpf",         "configfs", "fusectl", "hugetlbfs",  "autofs",     "binfmt_misc",
    "efivarfs",    "nsfs",     "ramfs",   "rpc_pipefs", "selinuxfs",  "fuse.gvfsd-fuse",
    "fuse.portal", "iso9660",  "udf",     "squashfs"};

// How often a wait without a deadline looks whether its context was
// cancelled; the context has no way to wake a waiter itself.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

bool listed(std::span<const std::string_view> list, std::string_view type) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

// The path as Go's filepath.Clean writes it: no "." or ".." steps, no
// doubled or trailing separators, "." for nothing.
std::string cleanPath(std::string_view path) {
  std::string clean = fs::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

std::string folderKey(std::string_view path) { return tessaly::unicode::ToUpper(cleanPath(path)); }

// One task's report.
struct found {
  std::size_t task = 0;
  Candidate c;
  bool ok = false;
};

// Where the listing threads report. Shared with threads that may outlive
// the call that started them; the room for every report is made before the
// first thread starts, so no thread ever waits to report.
struct ReportQueue {
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<found> reports;  // guarded by mu
};

bool holdsBothTables(const std::vector<std::string>& names) {
  std::set<std::string> upper;
  for (const std::string& name : names) upper.insert(tessaly::unicode::ToUpper(name));
  return upper.contains(std::string(kOrders)) && upper.contains(std::string(kCatalog));
}

void examine(
    const std::shared_ptr<ReportQueue>& queue,
    const std::function<tessaly::Result<std::vector<std::string>>(const std::string&)>& list_files,
    std::size_t task, const Candidate& c) {
  bool ok = false;
  try {
    tessaly::Result<std::vector<std::string>> names = list_files(c.Directory);
    ok = names.has_value() && holdsBothTables(*names);
  } catch (...) {
    ok = false;
  }
  std::lock_guard lock(queue->mu);
  queue->reports.push_back({task, c, ok});
  queue->arrived.notify_one();
}

// Waits until `count` reports arrived or the context ended; true when all
// arrived.
bool awaitReports(const Context& ctx, ReportQueue& queue, std::size_t count) {
  std::unique_lock lock(queue.mu);
  while (queue.reports.size() < count) {
    if (!ctx.Err()) return false;
    auto wake = Context::Clock::now() + kCancelPoll;
    if (std::optional<Context::Clock::time_point> deadline = ctx.Deadline()) {
      wake = std::min(wake, *deadline);
    }
    queue.arrived.wait_until(lock, wake);
  }
  return true;
}

}  // namespace

std::string Candidate::ToJSON() const {
  tessaly::json::Writer out;
  out.BeginObject().Key("directory").String(Directory).Key("network").Bool(Network).EndObject();
  return std::move(out).Take();
}

const Platform& SystemPlatform() {
  static const Platform platform{
      .MountTable = ReadMountInfo,
      .Environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
      },
      .ListFiles = [](const std::string& dir) -> tessaly::Result<std::vector<std::string>> {
        std::error_code failed;
        fs::directory_iterator entries(dir, failed);
        std::vector<std::string> names;
        for (; !failed && entries != fs::directory_iterator(); entries.increment(failed)) {
          std::error_code unknown;
          if (entries->symlink_status(unknown).type() == fs::file_type::directory) continue;
          names.push_back(entries->path().filename().string());
        }
        if (failed) {
          return std::unexpected(Error::New("list " + dir + ": " + failed.message()));
        }
        return names;
      },
      .Installed = wiseDirectories,
  };
  return platform;
}

tessaly::Result<Result> Discover(const Context& ctx, const Platform& platform) {
  TY_ASSIGN_OR_RETURN(const std::vector<Volume> found_volumes, volumes(platform));
  Result result = Scan(ctx, found_volumes, platform);
  result.Automatic = true;
  if (result.Incomplete) return result;

  InstallFolders installed = platform.Installed();
  if (!installed.Err) {
    result.Incomplete = true;
    return result;
  }
  Result recorded = scanDirectories(ctx, installed.Folders, platform);
  std::set<std::string> known;
  for (const Candidate& c : result.Candidates) known.insert(folderKey(c.Directory));
  for (Candidate& c : recorded.Candidates) {
    if (known.insert(folderKey(c.Directory)).second) result.Candidates.push_back(std::move(c));
  }
  result.Incomplete = recorded.Incomplete;
  return result;
}

Result Scan(const Context& ctx, const std::vector<Volume>& volumes, const Platform& platform) {
  std::vector<Volume> network;
  std::vector<Volume> local;
  for (const Volume& volume : volumes) (volume.Network ? network : local).push_back(volume);
  Result result = scanGroup(ctx, network, platform);
  if (result.Incomplete) return result;
  Result local_result = scanGroup(ctx, local, platform);
  for (Candidate& c : local_result.Candidates) result.Candidates.push_back(std::move(c));
  result.Incomplete = local_result.Incomplete;
  return result;
}

Result scanGroup(const Context& ctx, const std::vector<Volume>& volumes, const Platform& platform) {
  std::vector<Candidate> folders;
  folders.reserve(volumes.size());
  for (const Volume& volume : volumes) {
    folders.push_back({(fs::path(volume.Root) / kFolderName).string(), volume.Network});
  }
  return scanDirectories(ctx, folders, platform);
}

Result scanDirectories(const Context& ctx, const std::vector<Candidate>& folders,
                       const Platform& platform) {
  Result result;
  if (!ctx.Err()) {
    result.Incomplete = true;
    return result;
  }
  auto queue = std::make_shared<ReportQueue>();
  queue->reports.reserve(folders.size());

  std::set<std::string> seen;
  std::vector<std::thread> tasks;  // by task number; empty where none started
  for (const Candidate& folder : folders) {
    if (!seen.insert(folderKey(folder.Directory)).second) continue;
    const std::size_t task = tasks.size();
    try {
      tasks.emplace_back([queue, list_files = platform.ListFiles, task, folder] {
        examine(queue, list_files, task, folder);
      });
    } catch (const std::system_error&) {
      // No thread to spare: examine it here rather than lose it.
      tasks.emplace_back();
      examine(queue, platform.ListFiles, task, folder);
    }
  }

  result.Incomplete = !awaitReports(ctx, *queue, tasks.size());
  std::vector<found> reports;
  {
    std::lock_guard lock(queue->mu);
    reports = queue->reports;
  }
  // A thread that reported is about to end; one that did not is stuck in
  // its listing, which nothing can interrupt, and is left to end alone.
  std::vector<bool> reported(tasks.size(), false);
  for (const found& report : reports) reported[report.task] = true;
  for (std::size_t task = 0; task < tasks.size(); ++task) {
    if (!tasks[task].joinable()) continue;
    if (reported[task]) {
      tasks[task].join();
    } else {
      tasks[task].detach();
    }
  }
  for (const found& report : reports) {
    if (report.ok) result.Candidates.push_back(report.c);
  }
  sortCandidates(result.Candidates);
  return result;
}

tessaly::Result<std::vector<Volume>> volumes(const Platform& platform) {
  TY_ASSIGN_OR_RETURN(const std::string table, platform.MountTable());
  const std::vector<Mount> mounts = ParseMountInfo(table);
  std::vector<Volume> found_volumes;
  std::optional<Volume> root;
  for (const Mount& mount : mounts) {
    if (listed(kSkippedTypes, mount.Type)) continue;
    const Volume volume{mount.Point, NetworkFileSystem(mount.Type)};
    if (volume.Root == "/") {
      root = volume;
      continue;
    }
    // A later mount on the same point hides the earlier one.
    auto same = std::find_if(found_volumes.begin(), found_volumes.end(),
                             [&](const Volume& v) { return v.Root == volume.Root; });
    if (same != found_volumes.end()) {
      *same = volume;
    } else {
      found_volumes.push_back(volume);
    }
  }
  if (std::optional<std::string> home = platform.Environment("HOME");
      home && fs::path(*home).is_absolute()) {
    const std::string clean = cleanPath(*home);
    found_volumes.push_back({clean, NetworkFileSystem(FileSystemOf(mounts, clean))});
  }
  if (root) found_volumes.push_back(*root);
  return found_volumes;
}

InstallFolders wiseDirectories() { return {}; }

void sortCandidates(std::vector<Candidate>& candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.Network != b.Network) return a.Network;
    if (!a.Network) {
      const bool a_on_c = onC(a.Directory);
      const bool b_on_c = onC(b.Directory);
      if (a_on_c != b_on_c) return b_on_c;
    }
    return a.Directory < b.Directory;
  });
}

bool onC(std::string_view path) {
  const fs::path clean(cleanPath(path));
  return clean.is_absolute() && clean != "/" && clean.parent_path() == "/";
}

}  // namespace quillstone::legacydiscover
