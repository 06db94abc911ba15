/*
 * Runs backup, restore and maintenance through the administration object on a copied workspace and
 * then looks at the files left on disk. `BackupTest` wraps the JSON requests; `backup` first reads
 * the settings version that the create request carries. `tables` digests the workspace before and
 * after a step that should fail, and `replaceMember` edits an archive so that restored bytes can
 * be told from live ones. Time comes from the fixture's clock, which moves only when a test
 * advances it, so archives that must have different names need an advance between them. The last
 * test checks the maintenance plan alone, with no workspace.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quillstone/tessalyqs/admin/admin_test_util.h"
#include "quillstone/tessalyqs/admin/maintenance.h"
#include "quillstone/tessalyqs/admin/preferences.h"
#include "quillstone/tessalyqs/admin/workspace.h"
#include "tessaly/base/hash.h"

namespace quillstone::tessalyqs {
namespace {

namespace fs = std::filesystem;
using testing::AdminTest;
using testing::text;
using testing::WorkspaceCopy;

const tessaly::Context kCtx = tessaly::Context::Background();

using testing::failure;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the workspace folder but its private one, with the digest
// of its bytes.
std::map<std::string, std::string> tables(const std::string& dir) {
  std::map<std::string, std::string> out;
  // Not recursive, so what lies in .tessaly, archives included, does not count as a change; a fast
  // backup ZIP beside the tables would.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[entry.path().filename().string()] = tessaly::Sha256Hex(readFile(entry.path()));
    }
  }
  return out;
}

// Replaces (or adds) the member `name` of the ZIP at `path`.
void replaceMember(const std::string& path, const std::string& name, const std::string& bytes) {
  int error = 0;
  ::zip* archive = ::zip_open(path.c_str(), 0, &error);
  ASSERT_NE(archive, nullptr);
  // The last argument of `zip_source_buffer` hands the buffer to libzip, which releases it with
  // `free`; hence `malloc` and not a pointer into `bytes`. The data is read as late as
  // `zip_close`.
  char* copy = static_cast<char*>(std::malloc(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  ::zip_source_t* source = ::zip_source_buffer(archive, copy, bytes.size(), 1);
  ASSERT_GE(::zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(::zip_close(archive), 0);
}

class BackupTest : public testing::AdministeredTest {
 public:
  tessaly::Result<std::string> request(std::string_view user, std::string_view kind,
                                       const nlohmann::json& body) {
    return admin_->Request(kCtx, user, kind, "", "", body.dump());
  }
  // Sends no body, which reads the settings. A fresh workspace gives 0 and a first full backup
  // makes it 1; -1 stands for a failed request.
  std::int64_t version(std::string_view user) {
    auto state = admin_->Request(kCtx, user, "backup/preferences", "", "", std::nullopt);
    EXPECT_TRUE(state) << state.error().message();
    return state ? nlohmann::json::parse(*state)["state"]["version"].get<std::int64_t>() : -1;
  }
  // A backup of `kind` by `user`; gives its path.
  std::string backup(std::string_view user, std::string_view kind) {
    auto made = request(user, "backup/create", {{"kind", kind}, {"version", version(user)}});
    EXPECT_TRUE(made) << made.error().message();
    return made ? nlohmann::json::parse(*made)["path"].get<std::string>() : "";
  }
  tessaly::Result<std::string> restore(std::string_view user, const std::string& zip) {
    int error = 0;
    ::zip* source = ::zip_open(zip.c_str(), ZIP_RDONLY, &error);
    if (source == nullptr) return std::unexpected(tessaly::Error::New("cannot open the ZIP"));
    // The progress callback does nothing here. The source stays open for the whole call and is
    // then discarded, which closes it without writing to the archive.
    auto done = admin_->Restore(kCtx, user, source, progress_.File("progress.json"),
                                [](std::string_view, std::int64_t, std::int64_t) {});
    ::zip_discard(source);
    return done;
  }

  // A folder of its own, so the progress file never turns up in `tables`.
  testing::Folder progress_;
};

// Restores the same archive twice under different file settings. The archive's SCHEDULE.INI is
// altered and the live one is not, so its content afterwards tells whether the restore took it.
TEST_F(BackupTest, FullBackupGoesToThePrivateFolderAndRestoresWithItsSettings) {
  const std::string path = backup("SUPERVISOR", "full");
  EXPECT_EQ(path, copy_.File(".tessaly/backups/" + archiveStamp(clock_.Now()) + ".zip"));
  EXPECT_TRUE(fs::is_regular_file(path));
  struct stat st {};
  ASSERT_EQ(::stat(copy_.File(".tessaly/backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto state = admin_->Request(kCtx, "SUPERVISOR", "backup/preferences", "", "", std::nullopt);
  EXPECT_NE(nlohmann::json::parse(*state)["state"]["last_full"], "");
  EXPECT_EQ(nlohmann::json::parse(*state)["state"]["version"], 1);

  // Made after the backup: a session and the restore settings.
  auto in = service_->SignIn(kCtx, "MARY", "kitten7", "a");
  // The archive holds no such session, so after the restore and reopening the token must be
  // unknown.
  ASSERT_TRUE(in) << in.error().message();
  ASSERT_TRUE(request("SUPERVISOR", "restore/preferences", {{"source", "backups"}, {"files", "*.DBF"}}));
  const std::string schedule = readFile(copy_.File("SCHEDULE.INI"));
  replaceMember(path, "SCHEDULE.INI", "[changed]\n");
  // Without this step the safety archive would bear the same time stamp as the full backup.
  clock_.Advance(std::chrono::seconds(1));

  auto restored = restore("SUPERVISOR", path);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_TRUE(fs::is_regular_file(*restored)) << "the safety archive stays";
  // Both named only by their time, the two tell their kinds apart.
  EXPECT_EQ(backupKinds(copy_.File(".tessaly/backups")),
            (std::map<std::string, std::string>{
                {fs::path(path).filename().string(), "full"},
                {fs::path(*restored).filename().string(), "restore"}}));
  EXPECT_EQ(readFile(copy_.File("SCHEDULE.INI")), schedule) << "only tables with *.DBF";
  EXPECT_FALSE(fs::exists(copy_.File(".tessaly/stage")));

  // Reopen, as the host does after a restore.
  admin_.reset();
  // `admin_` goes first because it holds the bare pointer to the database and calls into
  // `service_`. The base then drops the service and closes the database, and `start` builds all
  // three anew for the fixture's own TearDown to end.
  AdminTest::TearDown();
  db_.reset();
  start(copy_.path());
  EXPECT_EQ(failure(service_->Session(kCtx, in->token)), "signin: not signed in");
  EXPECT_EQ(*admin_->Request(kCtx, "SUPERVISOR", "restore/preferences", "", "", std::nullopt),
            R"({"source":"backups","files":"*.DBF","default_dir":""})")
      << "the live restore settings are kept";

  ASSERT_TRUE(request("SUPERVISOR", "restore/preferences", {{"source", "backups"}, {"files", "all"}}));
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(restore("SUPERVISOR", path));
  EXPECT_EQ(readFile(copy_.File("SCHEDULE.INI")), "[changed]\n") << "every file with all";
}

TEST_F(BackupTest, AGarbageTableFailsTheRestoreNamingItAndChangesNothing) {
  const std::string path = backup("SUPERVISOR", "full");
  replaceMember(path, "SYSTEM.DBF", "not a table at all");
  const auto before = tables(copy_.path());
  clock_.Advance(std::chrono::seconds(1));
  auto refused = restore("SUPERVISOR", path);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("SYSTEM.DBF"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(tables(copy_.path()), before);
  // `tables` does not look into .tessaly, so leftovers there are checked by name.
  for (const auto& entry : fs::directory_iterator(copy_.File(".tessaly"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("unit-")) << entry.path();
  }
  // The same broken archive gives this user the answer about rights and not the one about the
  // table.
  EXPECT_EQ(failure(restore("MARY", path)), "not authorized");
}

TEST_F(BackupTest, FastBackupsReplaceTheWeekdayFileBesideTheTables) {
  const std::string first = backup("MARY", "fast");
  ASSERT_NE(first, "");
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(copy_.path()));
  EXPECT_TRUE(fs::path(first).filename().string().ends_with(".ZIP"));
  // Three characters for the weekday and four for .ZIP.
  EXPECT_EQ(fs::path(first).filename().string().size(), 7u);
  // The clock starts at 1'800'000'000 seconds, 20833 days and 8 hours after the epoch, so five
  // seconds more stay within the same UTC day and the name repeats.
  clock_.Advance(std::chrono::seconds(5));
  const std::string second = backup("MARY", "fast");
  EXPECT_EQ(second, first);
  EXPECT_TRUE(fs::is_regular_file(second));
  for (const auto& entry : fs::directory_iterator(copy_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".qs-")) << entry.path();
  }
  auto state = admin_->Request(kCtx, "MARY", "backup/preferences", "", "", std::nullopt);
  EXPECT_NE(nlohmann::json::parse(*state)["state"]["last_fast"], "");
}

TEST_F(BackupTest, ExitCheckNeverWrites) {
  // The body names a kind and a version as a create request would, yet neither a new version nor
  // the backups folder may come of it. `prompt` is false while `ask` is.
  auto check = admin_->Request(kCtx, "MARY", "backup/exit-check", "", "",
                               R"({"version":0,"kind":"full"})");
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_EQ(*check,
            R"({"prompt":false,"state":{"full_dir":"","version":0,"ask":false,"last_full":"","last_fast":""}})");
  EXPECT_EQ(version("MARY"), 0);
  EXPECT_FALSE(fs::exists(copy_.File(".tessaly/backups")));
}

// The same workspace seen through a mount table that calls it a network share; no real mount is
// needed.
class NetworkBackupTest : public BackupTest {
 public:
  void SetUp() override {
    const std::string mounts = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:40 / " +
                               copy_.path() + " rw - nfs4 server:/x rw\n";
    start(copy_.path(),
          {.MountTable = [mounts] { return tessaly::Result<std::string>(mounts); },
           .Environment = [this](const char* name) -> std::optional<std::string> {
             // HOME is never given, so a path under the local data folder can come from
             // XDG_DATA_HOME alone.
             if (std::string_view(name) == "XDG_DATA_HOME") return data_.path();
             return std::nullopt;
           }});
  }
  testing::Folder data_;
};

TEST_F(NetworkBackupTest, FastBackupsOfAShareGoToTheLocalDataFolder) {
  const std::string path = backup("MARY", "fast");
  const std::string folder = data_.path() + "/Quillstone/DBFCDX/Fast Backups/" +
                             tessaly::Sha256Hex(copy_.path()).substr(0, 16);
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
  EXPECT_TRUE(fs::is_regular_file(path));
  auto prefs = admin_->Request(kCtx, "MARY", "backup/preferences", "", "", std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(*prefs)["fast_directory"], folder);
}

TEST_F(BackupTest, MaintenanceRefusesBeforeLockingAndRunsWithTheRoutine) {
  std::vector<std::string> phases;
  auto notify = [&](std::string_view phase, std::int64_t, std::int64_t) {
    phases.emplace_back(phase);
  };
  {
    // Refused before any transaction: one held here would make it wait.
    auto held = db_->Begin(kCtx, tessaly::store::TxMode::Write, {.Actor = "test"});
    ASSERT_TRUE(held);
    // In turn: confirmed but nothing chosen, a choice without confirmation, and text that is not
    // JSON.
    for (std::string body : {R"({"confirmed":true})", R"({"service":true})", "nonsense"}) {
      SCOPED_TRACE(body);
      EXPECT_EQ(failure(admin_->Maintain(kCtx, "SUPERVISOR", body, notify, "")), "invalid record");
    }
    (void)(*held)->Rollback();
  }
  // The body is valid, with keys in another letter case, so the refusal can only be about rights.
  EXPECT_EQ(failure(admin_->Maintain(kCtx, "MARY", R"({"Confirmed":true,"Indexes":true})", notify,
                                     progress_.File("progress.json"))),
            "not authorized");

  const auto before = tables(copy_.path());
  // A run that fails at its last step leaves the tables as they were and
  // the safety archive in place.
  auto [cancelled, cancel] = tessaly::WithCancel(kCtx);
  auto failed = admin_->Maintain(
      cancelled, "SUPERVISOR", R"({"confirmed":true,"tech":true})",
      [&](std::string_view phase, std::int64_t, std::int64_t) {
        // Cancels from inside the callback, so the run breaks off at a known phase and no timing
        // is involved.
        if (phase.starts_with("Verifying")) cancel();
      },
      progress_.File("progress.json"));
  ASSERT_FALSE(failed);
  // A file that was not there before is compared with an empty digest and fails; the equal count
  // below then rules out a missing one.
  for (const auto& [name, digest] : tables(copy_.path())) {
    EXPECT_EQ(digest, before.contains(name) ? before.at(name) : "") << name;
  }
  EXPECT_EQ(tables(copy_.path()).size(), before.size());
  std::size_t archives = 0;
  for (const auto& entry : fs::directory_iterator(copy_.File(".tessaly/backups"))) {
    archives += entry.path().extension() == ".zip";
  }
  EXPECT_EQ(archives, 1u);

  // Gives the second safety archive a stamp of its own; with the same one, `kinds` could not hold
  // two entries.
  clock_.Advance(std::chrono::seconds(1));
  auto done = admin_->Maintain(kCtx, "SUPERVISOR", R"({"confirmed":true,"indexes":true})", notify,
                               progress_.File("progress.json"));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, copy_.File(".tessaly/backups/" + archiveStamp(clock_.Now()) + ".zip"));
  // The failed run's safety copy and this one's, each of its kind.
  const auto kinds = backupKinds(copy_.File(".tessaly/backups"));
  EXPECT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds.at(fs::path(*done).filename().string()), "maintenance");
  EXPECT_EQ(kinds.begin()->second, "maintenance");
  EXPECT_TRUE(fs::is_regular_file(*done));
  EXPECT_NE(std::ranges::find(phases, "Preparing ZIP"), phases.end());
  EXPECT_NE(std::ranges::find(phases, "Committing maintenance"), phases.end());
}

TEST(MaintenancePlan, TheChoicesMakeThePlan) {
  // Gives the tables in the plan's own iteration order, which the expected lists have sorted by
  // name. `Repair` keeps a different order: SCHEDULE stands after TE_LINES there.
  auto names = [](const tessaly::store::zarerid::MaintenancePlan& plan) {
    std::vector<std::string> out;
    for (const auto& [table, tags] : plan.Tables) out.push_back(table);
    return out;
  };
  // `indexes` alone takes in thirteen tables and repairs none; SYSTEM is not among them.
  auto indexes = maintenancePlan(R"({"confirmed":true,"indexes":true})");
  ASSERT_TRUE(indexes) << indexes.error().message();
  EXPECT_EQ(names(*indexes),
            (std::vector<std::string>{"CATALOG", "CONTRACT", "CO_LINES", "CUSTOMER", "ORDERS",
                                      "OR_LINES", "PERSON", "REGISTER", "ROUTES", "SCHEDULE",
                                      "SOURCES", "TE_LINES", "ZIP"}));
  EXPECT_TRUE(indexes->Repair.empty());
  EXPECT_EQ(indexes->Options.at("service"), false);
  EXPECT_EQ(indexes->Options.at("tech"), false);
  EXPECT_EQ(indexes->Options.at("schedule"), false);
  EXPECT_FALSE(indexes->Tables.at("ORDERS").empty());

  auto tech = maintenancePlan(R"({"CONFIRMED":true,"Tech":true})");
  ASSERT_TRUE(tech);
  EXPECT_EQ(names(*tech), (std::vector<std::string>{"ORDERS", "TE_LINES"}));
  EXPECT_EQ(tech->Repair, (std::vector<std::string>{"ORDERS", "TE_LINES"}));
  EXPECT_EQ(tech->Options.at("tech"), true);

  // CATALOG is in the plan but not under `Repair`: five tables against four.
  auto all = maintenancePlan(R"({"confirmed":true,"service":true,"tech":true,"schedule":true})");
  ASSERT_TRUE(all);
  EXPECT_EQ(names(*all), (std::vector<std::string>{"CATALOG", "ORDERS", "OR_LINES", "SCHEDULE",
                                                   "TE_LINES"}));
  EXPECT_EQ(all->Repair,
            (std::vector<std::string>{"ORDERS", "OR_LINES", "TE_LINES", "SCHEDULE"}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
