/*
 * Saves and answers preference requests, writes backup archives, and runs table maintenance and
 * restore for one workspace. Each operation opens one store transaction and reads its settings
 * through the same preferences statement; when that gives no answer, the operation ends with an
 * error. Backup requests, maintenance and restore take `backup_` before the transaction, so two of
 * them never overlap in one object. Requests and maintenance commit as their last store step, and
 * an early return rolls back through heldTx. The schema catalog decides which tables are reindexed
 * and which fields a restored table must hold.
 */
#include "quillstone/tessalyqs/admin/workspace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "quillstone/dbf/reader.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/admin/maintenance.h"
#include "quillstone/tessalyqs/admin/preferences.h"
#include "quillstone/tessalyqs/admin/signin.h"
#include "tessaly/base/files.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/signin/statements.h"
#include "tessaly/store/zarerid/backup.h"
#include "tessaly/store/zarerid/maintain.h"
#include "tessaly/store/zarerid/restore.h"

namespace quillstone::tessalyqs {
namespace {

namespace fs = std::filesystem;
namespace json = tessaly::json;
namespace qstore = quillstone::store;
namespace tstore = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The order follows tm_wday, which counts from Sunday as 0. The names also become the file names
// of the weekly archives, so a changed name would leave the archive under the old one in place.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};

Error invalid() { return Error(qstore::ErrInvalid); }
Error forbidden() { return Error(qstore::ErrForbidden); }

using tessaly::SystemError;

// Text that NewText refuses becomes a null of type text, so building a parameter list cannot fail.
value::Value text(std::string_view s) {
  Result<value::Value> v = value::NewText(s);
  return v ? *v : value::Null(value::Text);
}

// A transaction that rolls back unless it was committed.
class heldTx {
 public:
  explicit heldTx(std::unique_ptr<tstore::Tx> tx) : tx_(std::move(tx)) {}
  // A destructor cannot report an error, so the result is dropped. A moved-from object holds a
  // null `tx_`, which leaves the rollback to the last holder alone.
  ~heldTx() {
    if (tx_ && !done_) (void)tx_->Rollback();
  }
  heldTx(heldTx&& other) noexcept : tx_(std::move(other.tx_)), done_(other.done_) {}
  heldTx& operator=(heldTx&&) = delete;

  tstore::Tx& operator*() { return *tx_; }
  tstore::Tx* operator->() { return tx_.get(); }
  Status Commit() {
    // Set before the commit is tried, so a commit that fails is not followed by a rollback from
    // the destructor.
    done_ = true;
    return tx_->Commit();
  }

 private:
  std::unique_ptr<tstore::Tx> tx_;
  bool done_ = false;
};

// The transaction is wrapped at once, so any early return in the caller ends it without further
// code there.
Result<heldTx> begin(tstore::DB& db, const Context& ctx, tstore::TxMode mode, std::string_view user,
                     tessaly::Instant now) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tstore::Tx> tx,
                      db.Begin(ctx, mode, {.Actor = std::string(user), .Now = now}));
  return heldTx(std::move(tx));
}

// The first value of the first row of "qs.preferences" for `kind`.
Result<std::optional<std::string>> preferenceAnswer(const Context& ctx, tstore::Reader& reader,
                                                    std::string_view user, std::string_view kind,
                                                    std::string_view part, std::string_view code,
                                                    std::int64_t id) {
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<tstore::Rows> rows,
      reader.Query(ctx, kPreferencesStatement,
                   {text(user), text(kind), text(part), text(code), value::NewInteger(id)}));
  std::optional<std::string> answer;
  // A missing row leaves `answer` empty, which the callers turn into an invalid or forbidden
  // error. That is kept apart from a query that failed, which comes back as its own error.
  if (rows->Next()) {
    const std::vector<value::Value> row = rows->Values();
    if (!row.empty()) answer = row[0].String();
  }
  // Asked after Next so that a broken read is not taken for an empty result. Close runs in either
  // case, and the read error wins over the close error.
  Status ended = rows->Err();
  Status closed = rows->Close();
  if (!ended) return std::unexpected(ended.error());
  if (!closed) return std::unexpected(closed.error());
  return answer;
}

Status syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  const int synced = ::fsync(fd);
  // Saved here because close may overwrite errno before the error is built.
  const int code = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(SystemError("fsync", path, code));
  return {};
}

// Moves the finished archive `from` over `to` durably: the file and its
// folder reach the disk, or the temporary file is gone.
Status replaceDurably(const std::string& from, const std::string& to) {
  // The archive's data must be on disk before the final name points to it. If the rename came
  // first, a crash could leave an incomplete archive where the older, whole one had been.
  Status done = syncPath(from, O_RDONLY);
  if (done && ::rename(from.c_str(), to.c_str()) != 0) {
    done = std::unexpected(SystemError("rename", from, errno));
  }
  if (!done) {
    std::error_code ignored;
    fs::remove(from, ignored);
    return done;
  }
  // The rename is a change to the folder, so it survives a crash only once the folder itself is
  // synced. An error from this step comes after `to` already names the new archive.
  return syncPath(fs::path(to).parent_path().string(), O_RDONLY | O_DIRECTORY);
}

// Records the kind of the safety copy at `archive` once it was made.
void recordMadeKind(const std::string& archive, std::string_view kind) {
  std::error_code missing;
  // The error_code form gives false for a missing path instead of throwing, so a run that ended
  // before its copy was made records nothing.
  if (!fs::is_regular_file(archive, missing)) return;
  const fs::path path(archive);
  recordBackupKind(path.parent_path().string(), path.filename().string(), kind);
}

// Goes by the host's local time, while archiveStamp uses UTC, so the two can name different days:
// at 23:30 UTC on a Monday, a host two hours ahead gives "Tue".
std::string localWeekday(tessaly::Instant at) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return std::string(kWeekdays[static_cast<std::size_t>(local.tm_wday) % kWeekdays.size()]);
}

// What the maintenance body chooses; keys in any case.
struct maintenanceBody {
  bool Confirmed = false;
  bool Service = false;
  bool Tech = false;
  bool Schedule = false;
  bool Indexes = false;

  static Result<maintenanceBody> ReadJSON(const nlohmann::json& tree) {
    if (!tree.is_object()) return std::unexpected(invalid());
    maintenanceBody out;
    TY_TRY(json::ReadMember(tree, "confirmed", out.Confirmed));
    TY_TRY(json::ReadMember(tree, "service", out.Service));
    TY_TRY(json::ReadMember(tree, "tech", out.Tech));
    TY_TRY(json::ReadMember(tree, "schedule", out.Schedule));
    TY_TRY(json::ReadMember(tree, "indexes", out.Indexes));
    return out;
  }
};

std::vector<zarerid::Index> tagsOf(const schema::Table& table) {
  std::vector<zarerid::Index> tags;
  for (const schema::Index& index : table.Indexes) {
    tags.push_back({.Tag = index.Tag,
                    .Expression = index.Expression,
                    .Filter = index.Filter,
                    .Unique = index.Unique});
  }
  return tags;
}

// Maps each table to be reindexed to its tags. The map is keyed by table name, so overlapping
// choices list a table once: service and tech together give ORDERS, OR_LINES, CATALOG and
// TE_LINES.
Result<std::map<std::string, std::vector<zarerid::Index>>> plannedTables(
    const maintenanceBody& body) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  std::map<std::string, std::vector<zarerid::Index>> tables;
  auto plan = [&](std::string_view name) -> Status {
    const schema::Table* table = catalog.Table(name);
    // A name the catalog lacks stops the whole plan rather than silently leaving that table out.
    if (table == nullptr) return std::unexpected(Error(tstore::ErrSchema));
    tables[table->Name] = tagsOf(*table);
    return {};
  };
  if (body.Service || body.Tech || body.Schedule) TY_TRY(plan("ORDERS"));
  if (body.Service) {
    TY_TRY(plan("OR_LINES"));
    TY_TRY(plan("CATALOG"));
  }
  if (body.Tech) TY_TRY(plan("TE_LINES"));
  if (body.Schedule) TY_TRY(plan("SCHEDULE"));
  // Widens the plan to each table that has an index; one planned above just gets the same tags
  // again.
  if (body.Indexes) {
    for (const schema::Table& table : catalog.Tables) {
      if (!table.Indexes.empty()) tables[table.Name] = tagsOf(table);
    }
  }
  return tables;
}

// Narrower than plannedTables: service reindexes CATALOG without listing it here, and schedule
// alone plans ORDERS and SCHEDULE but lists only SCHEDULE. With just Indexes chosen the list is
// empty.
std::vector<std::string> repairList(const maintenanceBody& body) {
  std::vector<std::string> out;
  if (body.Service || body.Tech) out.push_back("ORDERS");
  if (body.Service) out.push_back("OR_LINES");
  if (body.Tech) out.push_back("TE_LINES");
  if (body.Schedule) out.push_back("SCHEDULE");
  return out;
}

}  // namespace

std::string archiveStamp(tessaly::Instant at) {
  const tessaly::CivilTime t = tessaly::ToCivil(at);
  // The six microsecond digits are padded with three zeros to nine: 7:08:09 on 5 March 2024 with
  // 42 microseconds gives "20240305-070809.000042000". The fixed width makes order by name the
  // same as order by time.
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}.{:06}000", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, t.microsecond);
}

Status checkRestoreFiles(const std::string& folder, const std::vector<std::string>& names,
                         std::vector<std::string>& found) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  for (const std::string& name : names) {
    Result<dbf::Reader> file = dbf::Reader::Open((fs::path(folder) / name).string(), "cp1252");
    if (!file) return std::unexpected(tessaly::Errorf("{}: {}", name, file.error()));
    // Copied out so the file can be closed before the checks, which may return early.
    const dbf::Header header = file->header();
    TY_TRY(file->Close());
    // Another program's table of the same name would open and then fail
    // in an index expression that names a field it lacks.
    const std::string table_name = fs::path(name).stem().string();
    // The name is matched without its extension and in upper case, so "orders.dbf" is checked as
    // ORDERS. A table the catalog does not know skips the field check, but it must still open and
    // has its record count compared.
    if (const schema::Table* table = catalog.Table(tessaly::unicode::ToUpper(table_name))) {
      for (const schema::Field& field : table->Fields) {
        const auto held = std::ranges::find(header.Fields, field.Name, &dbf::Field::Name);
        // The file's type is a single character, viewed here as a string of length one for the
        // comparison. Field names must match exactly, case included; extra fields in the file are
        // accepted.
        if (held == header.Fields.end() || std::string_view(&held->Type, 1) != field.Type) {
          std::string kind = table->Form().Singular;
          // An empty or generic form name would not tell the user which table was expected, so the
          // lower-cased table name stands in: OR_LINES becomes "or_lines".
          if (kind.empty() || kind == "record") {
            kind = table->Name;
            std::ranges::transform(kind, kind.begin(), [](unsigned char c) {
              return static_cast<char>(std::tolower(c));
            });
          }
          return std::unexpected(
              tessaly::Errorf("{} in the archive is not a {} table", name, kind));
        }
      }
    }
    // A header that counts 10 records in a file of 12 adds a line, while an equal or higher header
    // count adds none. Lines added for earlier files stay in `found` when a later file fails.
    if (header.HeaderRows < header.Rows) {
      found.push_back(fmt::format(
          "{}: its header counted {} records, the file holds {}; all {} were restored", name,
          header.HeaderRows, header.Rows, header.Rows));
    }
  }
  return {};
}

// `clock` is kept by reference, so it must outlive the object just as `db` must.
ZareridWorkspace::ZareridWorkspace(tstore::DB* db, std::string dir, UserPreparer prepare,
                                   TrialOpen trial, const tessaly::Clock& clock,
                                   BackupPlatform platform)
    : db_(db),
      dir_(std::move(dir)),
      prepare_(std::move(prepare)),
      trial_(std::move(trial)),
      clock_(clock),
      platform_(std::move(platform)) {}

Result<std::string> ZareridWorkspace::Request(const Context& ctx, std::string_view user,
                                              std::string_view kind, std::string_view part,
                                              std::string_view code,
                                              std::optional<std::string_view> body) {
  // An owned copy, because the steps below may rewrite or drop it. From here on `sent`, not
  // `body`, decides whether the request writes.
  std::optional<std::string> sent = body ? std::optional<std::string>(*body) : std::nullopt;
  std::string company_kind(part), company_code(code);
  tessaly::signin::WriteStep credential;
  // The password is checked and prepared before the transaction begins, so hashing does not hold
  // up other writers, and a refusal here leaves nothing to undo.
  if (kind == "preferences/security" && sent) {
    TY_ASSIGN_OR_RETURN(securityPatch patch, securityPatch::FromJSON(*sent));
    if (patch.InitialPassword != patch.Confirm) return std::unexpected(invalid());
    if (!patch.InitialPassword.empty()) {
      // Counts characters rather than bytes: "é" counts once although it takes two bytes in UTF-8.
      // An empty password skips this block, so the other settings are saved without a credential
      // step.
      if (tessaly::utf8::RuneCount(patch.InitialPassword) <
          static_cast<std::size_t>(tessaly::signin::MinPassword)) {
        return std::unexpected(Error(tessaly::signin::ErrWeak));
      }
      if (!prepare_) return std::unexpected(Error::New("user administration is not available"));
      TY_ASSIGN_OR_RETURN(
          credential, prepare_(qstore::Text(patch.Values, "USER_NAME"), patch.InitialPassword, ""));
    }
    // Both are blanked before the patch is written back to JSON, so the text handed to the save
    // statement does not carry the password.
    patch.InitialPassword.clear();
    patch.Confirm.clear();
    json::Writer out;
    TY_TRY(patch.WriteJSON(out));
    sent = std::move(out).Take();
  }
  if (kind == "preferences/company" && sent) {
    TY_ASSIGN_OR_RETURN(const companyPreferences requested, companyPreferences::FromJSON(*sent));
    // The body names the company being saved, so the answer read later is for that company,
    // whatever `part` and `code` said.
    company_kind = requested.Kind;
    company_code = requested.CompanyID;
  }
  // Declared before the transaction and so released after it: the next backup starts only when
  // this transaction has ended. Other kinds leave it unlocked and do not wait for a running
  // backup.
  std::unique_lock<std::mutex> backup_lock(backup_, std::defer_lock);
  if (kind.starts_with("backup/")) {
    backup_lock.lock();
    // Without a body the request becomes a plain read: it runs on a snapshot, saves nothing and
    // leaves `id` at 0.
    if (kind == "backup/exit-check") sent.reset();
  }

  // One instant serves the transaction, the credential step and the archive's name, so they agree.
  const tessaly::Instant now = clock_.Now();
  TY_ASSIGN_OR_RETURN(
      heldTx tx,
      begin(*db_, ctx, sent ? tstore::TxMode::Write : tstore::TxMode::ReadSnapshot, user, now));
  std::int64_t id = 0;
  if (sent) {
    TY_ASSIGN_OR_RETURN(
        id, tx->Exec(ctx, kPreferencesSaveStatement, {text(user), text(kind), text(*sent)}));
    // Runs in the transaction that saves the settings, so both are kept or neither is.
    if (credential) TY_TRY(credential(ctx, *tx, now));
  }
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> answer,
                      preferenceAnswer(ctx, *tx, user, kind, company_kind, company_code, id));
  // Returning before the commit also rolls back what was just saved.
  if (!answer) return std::unexpected(invalid());
  std::optional<std::string> archive;
  // The archive is written through the open transaction and before its commit, so a backup that
  // fails undoes the save that came with it.
  if (kind == "backup/create" && sent) {
    TY_ASSIGN_OR_RETURN(archive, writeArchive(ctx, *tx, *answer, *sent, now));
  }
  TY_TRY(tx.Commit());

  if (archive) {
    json::Writer out;
    out.BeginObject().Key("path").String(*archive).EndObject();
    return std::move(out).Take();
  }
  if (kind == "backup/preferences") return backupPreferences(*answer);
  return *answer;
}

Result<std::string> ZareridWorkspace::backupPreferences(std::string_view state) {
  // With no fast folder the member is an empty string, and the rest of the answer is still given.
  // `state` goes in unquoted through Raw, so it must already be valid JSON.
  Result<std::string> fast = fastDirectory(dir_, platform_);
  json::Writer out;
  out.BeginObject().Key("state").Raw(state);
  out.Key("fast_directory").String(fast ? *fast : std::string());
  out.Key("workspace").String(dir_);
  out.Key("directory").String((fs::path(dir_) / ".tessaly" / "backups").string());
  out.EndObject();
  return std::move(out).Take();
}

// `answer` carries the saved folder choices and `body` the kind asked for. "fast" replaces one
// archive per weekday; any other kind, an empty one included, adds a stamped archive.
Result<std::string> ZareridWorkspace::writeArchive(const Context& ctx, tstore::Tx& tx,
                                                   std::string_view answer, std::string_view body,
                                                   tessaly::Instant now) {
  Result<nlohmann::json> state = json::Parse(answer);
  Result<nlohmann::json> request = json::Parse(body);
  if (!state || !request) return std::unexpected(invalid());
  std::string full_dir, default_dir, kind;
  TY_TRY(json::ReadMember(*state, "full_dir", full_dir));
  TY_TRY(json::ReadMember(*state, "default_dir", default_dir));
  TY_TRY(json::ReadMember(*request, "kind", kind));
  const std::string stamp = archiveStamp(now);

  if (kind == "fast") {
    TY_ASSIGN_OR_RETURN(const std::string folder, fastDirectory(dir_, platform_));
    if (folder != dir_) TY_TRY(tessaly::MakePrivateFolder(folder));
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // Writing straight to the weekly name would lose last week's archive before the new one is
    // complete.
    const std::string temporary = (fs::path(folder) / (".qs-" + stamp + ".tmp")).string();
    const std::string weekly = (fs::path(folder) / (localWeekday(now) + ".ZIP")).string();
    TY_TRY(zarerid::Archive(ctx, tx, temporary));
    TY_TRY(replaceDurably(temporary, weekly));
    return weekly;
  }
  // The user's own choice wins over the default. "workspace" and "backups" are keywords, and
  // nothing chosen means "backups"; other text is taken as a folder path and must pass
  // checkBackupFolder.
  const std::string chosen = full_dir.empty() ? default_dir : full_dir;
  std::string folder;
  if (chosen == "workspace") {
    folder = dir_;
  } else if (chosen.empty() || chosen == "backups") {
    TY_ASSIGN_OR_RETURN(folder, backupDirectory(dir_));
  } else {
    TY_TRY(checkBackupFolder(chosen));
    folder = chosen;
  }
  const std::string path = (fs::path(folder) / (stamp + ".zip")).string();
  TY_TRY(zarerid::Archive(ctx, tx, path));
  // Kinds are recorded only for archives in the workspace's own backup folder.
  if (chosen.empty() || chosen == "backups") recordBackupKind(folder, stamp + ".zip", "full");
  return path;
}

// Confirmation alone is refused, as is a choice without it. Indexes is not passed on as an option;
// it shows only in the tables planned.
Result<zarerid::MaintenancePlan> maintenancePlan(std::string_view body) {
  Result<nlohmann::json> tree = json::Parse(body);
  if (!tree) return std::unexpected(invalid());
  Result<maintenanceBody> chosen = maintenanceBody::ReadJSON(*tree);
  if (!chosen || !chosen->Confirmed ||
      !(chosen->Service || chosen->Tech || chosen->Schedule || chosen->Indexes)) {
    return std::unexpected(invalid());
  }
  TY_ASSIGN_OR_RETURN(auto tables, plannedTables(*chosen));
  return zarerid::MaintenancePlan{
      .Tables = std::move(tables),
      .Repair = repairList(*chosen),
      .Options = {
          {"service", chosen->Service}, {"schedule", chosen->Schedule}, {"tech", chosen->Tech}}};
}

Result<std::string> ZareridWorkspace::Maintain(const Context& ctx, std::string_view user,
                                               std::string_view body,
                                               const zarerid::notifyFunc& notify,
                                               const std::string& progress) {
  // Built before the lock is taken, so a bad body is refused without waiting for a running backup.
  TY_ASSIGN_OR_RETURN(zarerid::MaintenancePlan plan, maintenancePlan(body));
  std::lock_guard backup_lock(backup_);
  TY_ASSIGN_OR_RETURN(heldTx tx, begin(*db_, ctx, tstore::TxMode::Write, user, clock_.Now()));
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> lines,
                      preferenceAnswer(ctx, *tx, user, "maintenance", "", "", 0));
  // The answer doubles as the permission check: no row means forbidden, and a row holds the
  // integer passed on as "maximum".
  if (!lines) return std::unexpected(forbidden());
  TY_ASSIGN_OR_RETURN(const value::Value maximum, value::Parse(value::Integer, *lines));
  TY_ASSIGN_OR_RETURN(const std::string backups, backupDirectory(dir_));
  plan.Options["maximum"] = *maximum.Integer();
  plan.Archive = (fs::path(backups) / (archiveStamp(clock_.Now()) + ".zip")).string();
  plan.Progress = progress;
  plan.Notify = notify;
  // The status is held back so the safety copy can be recorded first; a failure then returns
  // before Commit and rolls back.
  const Status maintained = zarerid::Maintain(ctx, *tx, plan);
  // A run that fails after its safety copy was made keeps that copy.
  recordMadeKind(plan.Archive, "maintenance");
  TY_TRY(maintained);
  TY_TRY(tx.Commit());
  return plan.Archive;
}

Result<std::string> ZareridWorkspace::Restore(const Context& ctx, std::string_view user,
                                              ::zip* source, const std::string& progress,
                                              const zarerid::notifyFunc& notify,
                                              std::vector<std::string>* found) {
  std::lock_guard backup_lock(backup_);
  // The transaction only holds the workspace for the store's restore,
  // which installs the files itself: it is never committed.
  TY_ASSIGN_OR_RETURN(heldTx tx, begin(*db_, ctx, tstore::TxMode::Write, user, clock_.Now()));
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> answer,
                      preferenceAnswer(ctx, *tx, user, "restore/preferences", "", "", 0));
  if (!answer) return std::unexpected(forbidden());
  Result<nlohmann::json> tree = json::Parse(*answer);
  // An answer that cannot be read is treated like a missing one, so the restore stops before any
  // plan is built.
  if (!tree) return std::unexpected(forbidden());
  Result<restoreSettings> settings = restoreSettings::ReadJSON(*tree);
  if (!settings) return std::unexpected(forbidden());
  TY_ASSIGN_OR_RETURN(const std::string backups, backupDirectory(dir_));
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());

  zarerid::RestorePlan plan;
  // A restore plans each table that has an index, with no choice by the user.
  for (const schema::Table& table : catalog.Tables) {
    if (!table.Indexes.empty()) plan.Tables[table.Name] = tagsOf(table);
  }
  plan.Options = {{"service", false}, {"tech", false}, {"schedule", false}};
  plan.Archive = (fs::path(backups) / (archiveStamp(clock_.Now()) + ".zip")).string();
  plan.Progress = progress;
  plan.Notify = notify;
  plan.DBFOnly = settings->Files == "*.DBF";
  plan.Source = source;
  // Collected apart from `found`, which gets the lines only after the restore succeeds. The
  // callback refers to locals of this call, so the plan must not outlive it.
  std::vector<std::string> noted;
  plan.CheckFiles = [&](const std::string& stage,
                        const std::vector<std::string>& tables) -> Status {
    TY_TRY(checkRestoreFiles(stage, tables, noted));
    for (const std::string& line : noted) notify(line, 0, 0);
    return {};
  };
  plan.Validate = trial_;
  // Sessions of the workspace as it was end with it; the restore settings
  // in force stay, whatever the backup held.
  plan.DropAnnotations = {std::string(kSessionsBucket)};
  plan.KeepAnnotations = {std::string(kRestoreBucket)};
  // A copy of the data folder alone brings no accounts: the current ones
  // stay, rather than every user's being reset and open to a first claim.
  plan.KeepWithoutMetadata = {std::string(kCredentialsBucket)};
  const Status restored = zarerid::Restore(ctx, *tx, plan);
  recordMadeKind(plan.Archive, "restore");
  TY_TRY(restored);
  if (found != nullptr) found->insert(found->end(), noted.begin(), noted.end());
  return plan.Archive;
}

}  // namespace quillstone::tessalyqs
