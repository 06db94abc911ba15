/*
 * Checks maintenance first through markChanges alone, on small handmade DBF files, and then as a
 * whole on real workspaces in exclusive and shared access. The workspace tests begin a write, call
 * Maintain and commit, then judge the outcome by the digests of the files in the folder, by the
 * records read back and by the decision caught at the commit point. That catch goes through
 * writePoint, a global function pointer, so the hooks share their data through globals that SetUp
 * fills, and TearDown puts the old hook back. The last test covers what a repair does to the links
 * between parent and child tables.
 */
#include "tessaly/store/zarerid/maintain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/chains_test_util.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/test_util.h"
#include "tessaly/store/zarerid/workspace.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

// Record length 100 after a header of 70 bytes: record 41 straddles the
// reader's first page boundary.
constexpr int kHeader = 70;
// Fits in the low length byte, and so does the header length; the high bytes are 0.
constexpr int kRecord = 100;

// Byte 0 is the deletion mark that markChanges looks at, so the fill character shows only from
// byte 1 on.
std::string record(char fill, bool deleted = false) {
  std::string r(kRecord, fill);
  r[0] = deleted ? '*' : ' ';
  return r;
}

// Sets only the two lengths at bytes 8 to 11, which is all that dbfReader takes from the header.
// The length given there need not be that of the records written, which lets Refusals announce a
// wrong one.
void writeDbf(const std::string& path, const std::vector<std::string>& records,
              int record_length = kRecord) {
  std::string header(kHeader, '\0');
  header[8] = static_cast<char>(kHeader & 0xff);
  header[9] = static_cast<char>(kHeader >> 8);
  header[10] = static_cast<char>(record_length & 0xff);
  header[11] = static_cast<char>(record_length >> 8);
  std::ofstream out(path, std::ios::binary);
  out << header;
  for (const std::string& r : records) out << r;
}

class MarkChangesTest : public ::testing::Test {
 protected:
  MarkChangesTest() : snap_(db_) {
    // markChanges ends the process when the snapshot has no unit, so each test needs one. Its
    // stamp supplies the actor and time expected in new stamps.
    snap_.unit = std::make_shared<zarerid::unit>();
    snap_.unit->stamp = {.Actor = "maint", .Now = Instant(std::chrono::seconds(1'700'000'000))};
  }

  // An area with just what markChanges uses. The count is what the test claims, not what the file
  // holds, and both areas of a test point to the same stamps_, of which only the staged area's are
  // read or written.
  area makeArea(const std::string& name, std::int64_t count) {
    auto b = std::make_shared<binding>(*keycodec::Bind(dict::Dictionary{}, {}));
    b->dbf = folder_.File(name);
    return area{.binding = b, .count = count, .stamps = &stamps_};
  }

  testing::Folder folder_;
  database db_;
  snapshot snap_;
  rowStamps stamps_;
};

TEST_F(MarkChangesTest, StampsWhatTheRepairChangedOrAdded) {
  // Fifty records of 100 bytes are 5000 bytes, more than the reader's buffer of 4096, so the
  // comparison has to go on correctly after a refill.
  std::vector<std::string> live(50, record('a'));
  // Deleted on both sides, so its bytes are equal and its old DeletedAt must survive.
  live[0] = record('d', true);
  std::vector<std::string> staged = live;
  staged[1] = record('b');              // changed, stamped before
  staged[2] = record('c');              // changed, never stamped
  staged[40][60] = 'x';                 // changed beyond the first page
  staged[3] = record('a', true);        // marked deleted
  staged.push_back(record('n'));        // appended, no stamp
  staged.push_back(record('m', true));  // appended over a stamp, deleted
  writeDbf(folder_.File("LIVE.DBF"), live);
  writeDbf(folder_.File("STAGE.DBF"), staged);

  // Earlier than the unit's time, so a stamp that was left alone can be told from a new one.
  stampTime old_time = stampTime::FromInstant(Instant(std::chrono::seconds(1'600'000'000)));
  rowStamp deleted{.Version = 3, .UpdatedAt = old_time, .UpdatedBy = "x", .DeletedAt = old_time};
  rowStamp kept{.Version = 7, .UpdatedAt = old_time, .UpdatedBy = "x"};
  // Record 52 has a stamp although the live table ends at 50: an appended record must go on from
  // the version it finds there. Record 10 is unchanged and must keep version 7.
  stamps_ = {{1, deleted},
             {2, {.Version = 5, .UpdatedAt = old_time, .UpdatedBy = "x"}},
             {10, kept},
             {52, {.Version = 4, .UpdatedAt = old_time, .UpdatedBy = "x"}}};

  area a = makeArea("LIVE.DBF", 50);
  area b = makeArea("STAGE.DBF", 52);
  ASSERT_TRUE(markChanges(snap_, Context::Background(), a, b));

  stampTime now = stampTime::FromInstant(snap_.unit->stamp.Now);
  auto fresh = [&](std::int64_t version, bool gone) {
    return rowStamp{.Version = version,
                    .UpdatedAt = now,
                    .UpdatedBy = "maint",
                    .DeletedAt = gone ? std::optional(now) : std::nullopt};
  };
  // Element i of the vectors is record i + 1. Record 2 goes from 5 to 6; records 3, 4 and 41 had
  // no stamp, count as 1 and become 2; record 51 is new and becomes 1; record 52 goes from 4 to 5.
  // Comparing the whole map also shows that no unchanged record gained a stamp.
  rowStamps want = {
      {1, deleted}, {2, fresh(6, false)},  {3, fresh(2, false)},  {4, fresh(2, true)},
      {10, kept},   {41, fresh(2, false)}, {51, fresh(1, false)}, {52, fresh(5, true)},
  };
  EXPECT_EQ(stamps_, want);
}

TEST_F(MarkChangesTest, Refusals) {
  std::vector<std::string> three(3, record('a'));
  struct Case {
    std::string name;
    int live_length;
    int staged_length;
    std::int64_t staged_count;  // records the staged area claims
    bool cancelled;
    const ErrorKind* want;
  };
  std::vector<Case> cases = {
      {"zero record length", 0, 0, 3, false, &ErrSchema},
      {"record lengths differ", kRecord, kRecord - 1, 3, false, &ErrSchema},
      {"staged file shorter than its count", kRecord, kRecord, 4, false, &ErrSchema},
      {"context ended", kRecord, kRecord, 3, true, &ErrCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeDbf(folder_.File("LIVE.DBF"), three, c.live_length);
    writeDbf(folder_.File("STAGE.DBF"), three, c.staged_length);
    auto [ctx, cancel_ctx] = WithCancel(Context::Background());
    // Cancelled before the call, so the check at the first record already stops it.
    if (c.cancelled) cancel_ctx();
    area a = makeArea("LIVE.DBF", 3);
    area b = makeArea("STAGE.DBF", c.staged_count);
    Status got = markChanges(snap_, ctx, a, b);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*c.want)) << got.error().message();
    // The first two cases stop before the loop, the cancelled one at its start, and the short file
    // only after three equal records, so none of them has stamped anything.
    EXPECT_TRUE(stamps_.empty());
  }
  // A live file that cannot be opened gives the system's own kind of error, not ErrSchema.
  // STAGE.DBF is still there from the last case.
  area missing = makeArea("NONE.DBF", 3);
  area b = makeArea("STAGE.DBF", 3);
  Status got = markChanges(snap_, Context::Background(), missing, b);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNotExist)) << got.error().message();
}

// ITEMS (five records, no index file) and PARTS (three records, PARTS.CDX
// with the tag CODE), each the entity of its own table's name.
dict::Dictionary tablesDictionary() {
  // Name and table are the same because maintain refuses a planned name for which they differ. The
  // key is the record number, so the tests can ask for records as 1, 2, 3 and so on.
  auto entity = [](std::string name) {
    return dict::Entity{
        .name = name,
        .table = name,
        .key = {"id"},
        .fields = {{.name = "id", .column = "RECNO", .type = value::Integer},
                   {.name = "code", .column = "CODE", .type = value::Text, .width = 3}},
        .exposure = "read"};
  };
  return dict::Dictionary{
      .format = 1, .app = "test", .entities = {entity("ITEMS"), entity("PARTS")}};
}

const Index kCodeTag{.Tag = "CODE", .Expression = "CODE"};

// What a test sees of a workspace: every file and folder under it but the
// archives, with the files' digests.
using tree = std::map<std::string, std::string>;

// The decision a publish wrote, read at its commit point.
std::string private_dir;
// Global because writePoint is a plain function pointer, and a lambda with captures could not be
// assigned to it.
std::string pending_text;
void readPending(std::string_view point) {
  // The file is gone once the commit has finished, so it has to be read at this point.
  if (point == "publish:committed")
    pending_text = testing::ReadBytes(private_dir + "/pending.json");
}

// Changes ITEMS.DBF behind the journal's back once its decision is taken.
void spoilItems(std::string_view point) {
  // One more byte changes the digest of ITEMS.DBF, so the file no longer matches what the decision
  // recorded for it. The workspace root is the parent of private_dir.
  if (point == "publish:committed")
    std::ofstream(private_dir + "/../ITEMS.DBF", std::ios::app) << "x";
}

// The parameter is the kind of access, "exclusive" or "shared", to which open adds "-workspace".
class MaintainTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::vector<xbase::Field> fields = {{.name = "CODE", .type = 'C', .length = 3}};
    // Each string is a raw record: the blank deletion mark, then the three characters of CODE.
    testing::WriteTable(folder_.File("ITEMS.DBF"), fields,
                        {" I01", " I02", " I03", " I04", " I05"});
    testing::WriteTable(folder_.File("PARTS.DBF"), fields, {" P01", " P02", " P03"});
    // Only PARTS gets an index before the database opens, so one table takes the path of an
    // existing CDX file and the other that of a new one.
    testing::CreateTags(folder_.File("PARTS.DBF"),
                        {{.bag = folder_.File("PARTS.CDX"), .tag = "CODE", .key = "CODE"}});
    std::ofstream(folder_.File("dict.json")) << tablesDictionary().ToJSON();
    db_ = open();
    ASSERT_NE(db_, nullptr);
    // The hooks build their paths from this, so it must be set before a test installs one.
    private_dir = db_->workspace->privateDir;
  }
  void TearDown() override {
    // Restored before Close, so that neither the closing nor a later test runs this test's hook.
    writePoint = saved_point_;
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  std::unique_ptr<database> open() {
    auto opened =
        testing::OpenDatabase(ctx_, GetParam() + "-workspace", folder_.path(), tablesDictionary());
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  std::unique_ptr<store::Tx> begin() { return testing::BeginOrNull(*db_, TxMode::Write, stamp_); }

  // Each plan gets an archive name of its own, since the archive must not exist yet. Notify keeps
  // only the texts, for the test that checks their order.
  MaintenancePlan plan(std::map<std::string, std::vector<Index>> tables) {
    return MaintenancePlan{
        .Tables = std::move(tables),
        .Repair = {},
        .Options = {},
        .Archive = folder_.File("backup-" + std::to_string(++archives_) + ".zip"),
        .Progress = "",
        .Notify = [this](std::string_view text, std::int64_t, std::int64_t) {
          notes_.emplace_back(text);
        }};
  }

  // Folders are listed with an empty digest, so a stage folder left behind shows up as a
  // difference too. Archives are left out because they stay even after a rollback.
  tree files() const {
    tree out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      std::string name = std::filesystem::relative(entry.path(), folder_.path()).string();
      if (name.starts_with("backup-")) continue;
      out[name] =
          entry.is_regular_file() ? Sha256Hex(testing::ReadBytes(entry.path().string())) : "";
    }
    return out;
  }

  std::vector<record::Record> records(const std::string& entity) {
    std::vector<record::Record> out;
    auto tx = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
    EXPECT_TRUE(tx) << tx.error().message();
    if (!tx) return out;
    // Record numbers run from 1 without gaps, and the first Get that fails ends the list. Any
    // failure looks like the end, so callers check the size or first make sure the list is not
    // empty.
    for (std::int64_t n = 1;; ++n) {
      Result<record::Record> r = (*tx)->Get(ctx_, entity, {value::NewInteger(n)});
      if (!r) break;
      out.push_back(*r);
    }
    EXPECT_TRUE((*tx)->Rollback());
    return out;
  }

  const Context ctx_ = Context::Background();
  const store::Stamp stamp_{.Actor = "maint", .Now = Instant(std::chrono::seconds(1'700'000'000))};
  testing::Folder folder_;
  std::unique_ptr<database> db_;
  std::vector<std::string> notes_;
  int archives_ = 0;
  void (*saved_point_)(std::string_view) = writePoint;
};

TEST_P(MaintainTest, AnUnchangedTableIsPublishedAsItWas) {
  const tree before = files();
  writePoint = readPending;
  auto tx = begin();
  // An empty list of tags asks for a rebuild of the tags PARTS.CDX has already.
  MaintenancePlan p = plan({{"PARTS", {}}});
  Status done = Maintain(ctx_, *tx, p);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(tx->Commit());

  Result<decision> published = json::FromText<decision>(pending_text);
  ASSERT_TRUE(published) << published.error().message();
  std::vector<std::string> names;
  for (const image& file : published->Files) {
    names.push_back(file.Name);
    // A reindexed CDX file need not come out byte for byte the same.
    if (file.Name.ends_with(".DBF")) {
      // With no repair asked for, the published table must be byte for byte the live one.
      EXPECT_EQ(file.After, file.Before) << file.Name;
    }
  }
  // The order counts too: the table's files come first and the metadata last.
  EXPECT_EQ(names, (std::vector<std::string>{"PARTS.DBF", "PARTS.CDX", "state.log", "state.json"}));
  const tree after = files();
  // ITEMS was not in the plan, and PARTS was replaced by an equal copy.
  for (const std::string name : {"ITEMS.DBF", "PARTS.DBF"}) {
    EXPECT_EQ(after.at(name), before.at(name)) << name;
  }
  EXPECT_FALSE(after.contains(".tessaly/pending.json"));
  EXPECT_TRUE(std::filesystem::exists(p.Archive));
  // Archiving reports through the same Notify, so only the last three texts belong to the steps
  // checked here.
  ASSERT_GE(notes_.size(), 3u);
  EXPECT_EQ(
      std::vector(notes_.end() - 3, notes_.end()),
      (std::vector<std::string>{"Preparing PARTS", "Verifying PARTS", "Committing maintenance"}));
}

TEST_P(MaintainTest, RepairedRecordsAreStampedAndANewIndexIsBound) {
  auto tx = begin();
  // One run covers both cases: ITEMS gets its first index file and is repaired, while PARTS is
  // only reindexed.
  MaintenancePlan p = plan({{"ITEMS", {kCodeTag}}, {"PARTS", {}}});
  p.Repair = {"ITEMS"};
  // These drive the test's own routine: two records appended to ITEMS, record 2 changed and record
  // 3 marked deleted.
  p.Options = {{"append", {{"ITEMS", 2}}}, {"change", {{"ITEMS", 2}}}, {"delete", {{"ITEMS", 3}}}};
  Status done = Maintain(ctx_, *tx, p);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(tx->Commit());

  const std::vector<record::Record> items = records("ITEMS");
  // The five records plus the two appended ones; the deleted one is still counted.
  ASSERT_EQ(items.size(), 7u);
  const struct {
    std::size_t n;
    std::string code;
    std::int64_t version;
    bool stamped;
    bool deleted;
  } want[] = {
      {1, "I01", 1, false, false}, {2, "Z02", 2, true, false}, {3, "I03", 2, true, true},
      {5, "I05", 1, false, false}, {6, "I05", 1, true, false}, {7, "I05", 1, true, false},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.n);
    const record::Record& r = items[w.n - 1];
    EXPECT_EQ(r.Values->at("code"), value::NewText(w.code).value());
    EXPECT_EQ(r.Version, w.version);
    EXPECT_EQ(r.UpdatedBy, w.stamped ? "maint" : "");
    if (w.stamped) {
      EXPECT_EQ(r.UpdatedAt, stamp_.Now);
    }
    EXPECT_EQ(r.DeletedAt, w.deleted ? std::optional(stamp_.Now) : std::nullopt);
  }
  // PARTS is not in Repair, so the maintenance stamps none of its records.
  for (const record::Record& r : records("PARTS")) {
    EXPECT_EQ(r.Version, 1);
  }

  const std::string cdx = db_->tables.at("ITEMS")->cdx;
  ASSERT_FALSE(cdx.empty());
  // The open database must now use the index in the workspace, not the path in the stage directory
  // that the copy was bound to.
  EXPECT_TRUE(std::filesystem::equivalent(cdx, folder_.File("ITEMS.CDX")));
  EXPECT_EQ(std::filesystem::path(cdx).filename(), "ITEMS.CDX");
  ASSERT_TRUE(db_->Close());
  // A fresh open has to find the new index by itself and bind the same path.
  db_ = open();
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(db_->tables.at("ITEMS")->cdx, cdx);
  EXPECT_EQ(records("ITEMS").size(), 7u);
}

TEST_P(MaintainTest, ADecisionNotInstalledPutsTheDatabaseIntoMaintenance) {
  writePoint = spoilItems;
  auto tx = begin();
  // Maintain still succeeds, because the hook spoils the live table only during the commit.
  ASSERT_TRUE(Maintain(ctx_, *tx, plan({{"ITEMS", {kCodeTag}}})));
  Status committed = tx->Commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().Is(ErrMaintenance)) << committed.error().message();
  EXPECT_NE(committed.error().message().find(": durable decision awaiting recovery: "),
            std::string::npos)
      << committed.error().message();
  // The decision is already durable, so the commit can neither be undone nor reported as done. The
  // open database refuses even reads from here on.
  EXPECT_TRUE(db_->maintenance);
  auto refused = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaintenance));
}

TEST_P(MaintainTest, AFailedMaintenanceFailsTheUnitAndLeavesTheWorkspaceAsItWas) {
  struct Case {
    std::string name;
    std::map<std::string, std::vector<Index>> tables;
    nlohmann::json options;  // for ITEMS, repaired
    bool twice = false;
    bool cancel = false;  // the context ends with the last step
    bool notify = true;
    const ErrorKind* want = nullptr;
    std::string text{};
  };
  // Shared by the cases that must get past the check of the plan's tables, or that fail for
  // another reason.
  const std::map<std::string, std::vector<Index>> items = {{"ITEMS", {kCodeTag}}};
  const std::vector<Case> cases = {
      {"a routine that packs",
       items,
       {{"pack", {{"ITEMS", true}}}},
       false,
       false,
       true,
       &ErrSchema},
      {"a routine that fails",
       items,
       {{"fail", {{"ITEMS", true}}}},
       false,
       false,
       true,
       nullptr,
       "Could not rebuild ITEMS / CODE"},
      {"a second Maintain", items, {}, true, false, true, &ErrSchema},
      {"a context ended by the end", items, {}, false, true, true, &ErrCanceled},
      {"a table without its entity", {{"NONE", {}}}, {}, false, false, true, &ErrSchema},
      {"no tables", {}, {}, false, false, true, &ErrSchema},
      {"no Notify", items, {}, false, false, false, &ErrSchema},
  };
  const tree before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = WithCancel(ctx_);
    MaintenancePlan p = plan(c.tables);
    p.Repair = {"ITEMS"};
    // A case with {} holds a null value, not an object, and has no options to copy.
    if (c.options.is_object()) {
      for (const auto& [key, value] : c.options.items()) p.Options[key] = value;
    }
    if (c.cancel) {
      // Cancels at the last progress call, when all the work is done, so only the final check of
      // the context can notice it.
      p.Notify = [cancel](std::string_view text, std::int64_t, std::int64_t) {
        if (text == "Committing maintenance") cancel();
      };
    }
    if (!c.notify) p.Notify = nullptr;
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    // The first call leaves its stage directory and images in the unit, so the second no longer
    // finds it fresh.
    if (c.twice) {
      ASSERT_TRUE(Maintain(ctx, *tx, p));
    }
    // Without another name, the second call could also fail because the first one's archive
    // exists, and the test would not show which check refused it.
    p.Archive += ".again";
    Status failed = Maintain(ctx, *tx, p);
    ASSERT_FALSE(failed);
    if (c.want != nullptr) {
      EXPECT_TRUE(failed.error().Is(*c.want)) << failed.error().message();
    }
    EXPECT_NE(failed.error().message().find(c.text), std::string::npos) << failed.error().message();
    Status committed = tx->Commit();
    ASSERT_FALSE(committed);
    // The unit keeps the first failure, so Commit reports the same text instead of a general one.
    EXPECT_EQ(committed.error().message(), failed.error().message());
    // Holds for the stage folder as well, which must be gone after the refused commit.
    EXPECT_EQ(files(), before);
    // A failure before the decision concerns this unit alone, and the next case begins a new write
    // on the same database.
    EXPECT_FALSE(db_->maintenance);
  }
  EXPECT_EQ(records("ITEMS").size(), 5u);
}

TEST_P(MaintainTest, StagingCopiesEachTableOnce) {
  const tree before = files();
  auto tx = begin();
  auto* s = dynamic_cast<snapshot*>(tx.get());
  {
    // stageMaintenance is called directly here, so the test does what Maintain would have done
    // before: it holds the mutex and makes the unit's directory. The block ends the lock before
    // the rollback.
    std::lock_guard lock(db_->mu);
    s->unit->dir = makeTempDir(db_->workspace->privateDir, "unit-").value();
    area& live = s->areas->at("PARTS");
    // Copied now because staging puts another area under this name.
    const std::string alias = live.alias;
    Result<area*> staged = s->stageMaintenance(ctx_, live);
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_NE((*staged)->alias, alias);
    EXPECT_EQ((*staged)->binding->dbf, s->unit->dir + "/PARTS.DBF");
    EXPECT_EQ((*staged)->binding->cdx, s->unit->dir + "/PARTS.CDX");
    EXPECT_EQ((*staged)->count, 3);
    EXPECT_EQ(s->unit->originals.at("PARTS").alias, alias);
    Result<area*> again = s->stageMaintenance(ctx_, s->areas->at("PARTS"));
    ASSERT_TRUE(again);
    // Asking again with the area that is already staged gives back the same one, and the two
    // images below show that no file was copied or listed twice.
    EXPECT_EQ(*again, *staged);
    ASSERT_EQ(s->unit->images.size(), 2u);
    for (const image& file : s->unit->images) {
      // Before is the digest of the live file, taken while staging.
      EXPECT_EQ(file.Before, digest(folder_.File(file.Name), false).value()) << file.Name;
    }

    // A missing table file, and a copy that holds another number of
    // records than the table.
    std::filesystem::rename(folder_.File("ITEMS.DBF"), folder_.File("ITEMS.OLD"));
    Result<area*> missing = s->stageMaintenance(ctx_, s->areas->at("ITEMS"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(ErrSchema)) << missing.error().message();
    std::filesystem::rename(folder_.File("ITEMS.OLD"), folder_.File("ITEMS.DBF"));
    // The file holds five records, so the copy's count no longer agrees with the area's.
    s->areas->at("ITEMS").count = 4;
    Result<area*> counted = s->stageMaintenance(ctx_, s->areas->at("ITEMS"));
    ASSERT_FALSE(counted);
    EXPECT_TRUE(counted.error().Is(ErrSchema)) << counted.error().message();
  }
  // Both refused attempts on ITEMS must leave nothing behind either, and the renamed file is back
  // under its name.
  EXPECT_TRUE(tx->Rollback());
  EXPECT_EQ(files(), before);
}

INSTANTIATE_TEST_SUITE_P(Access, MaintainTest, ::testing::Values("exclusive", "shared"));

using SharedMaintainTest = MaintainTest;

TEST_P(SharedMaintainTest, AnotherProcessOrAnEditLockKeepsMaintenanceOut) {
  const tree before = files();
  // Begins a new transaction for each attempt, since a failed unit can only be given up. The
  // reason for the refusal is set up by the caller and must still hold during the call.
  auto refused = [&](const char* what) {
    SCOPED_TRACE(what);
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    Status failed = Maintain(ctx_, *tx, plan({{"ITEMS", {}}}));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Is(ErrMaintenance)) << failed.error().message();
    EXPECT_FALSE(tx->Commit());
    EXPECT_EQ(files(), before);
  };
  {
    // The peer lives only in this block, so that in the second half the edit lock is the one thing
    // in the way.
    testing::Peer peer(TY_ZARERID_WORKSPACE_PEER);
    ASSERT_EQ(peer.Ask("database " + folder_.path() + " " + folder_.File("dict.json")), "ok");
    refused("another process");
    // Both stay admitted: each begins a write in turn.
    EXPECT_EQ(peer.Ask("begin write"), "ok");
    EXPECT_EQ(peer.Ask("end"), "ok");
    // The refused attempt must not keep the exclusive access it asked for, or neither process
    // could write again.
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    EXPECT_TRUE(tx->Rollback());
  }
  const std::vector<record::Record> items = records("ITEMS");
  ASSERT_FALSE(items.empty());
  // A lock held through this same database is enough; it need not come from another process.
  ASSERT_TRUE(db_->LockEdit(ctx_, "ann", items[0]));
  refused("an edit lock");
  db_->ReleaseEdit("ann");
}

// The alias gives the test a suite name of its own, so it runs in shared access only, where a
// second process is admitted.
INSTANTIATE_TEST_SUITE_P(Access, SharedMaintainTest, ::testing::Values("shared"));

TEST(MaintainChainTest, ARepairedChildForgetsItsRemovedLinksAndKeepsItsChains) {
  testing::Folder folder;
  testing::chainTables::Example().Write(folder);
  // Maintenance names tables by entity: each entity takes its table's name.
  const std::map<std::string, std::string> names = {
      {"orders", "ORDERS"}, {"or_lines", "OR_LINES"}, {"notes", "NOTES"}};
  dict::Dictionary d = testing::chainTables::Dictionary();
  // Entities, relations and the driver's tables refer to each other by name, so all three are
  // renamed from the same map; at would throw for a name missing from it.
  for (dict::Entity& e : d.entities) e.name = names.at(e.name);
  for (dict::Relation& r : d.relations) {
    r.from = names.at(r.from);
    r.to = names.at(r.to);
  }
  Driver driver = testing::chainTables::Configured();
  std::map<std::string, Table> tables;
  for (auto& [entity, table] : driver.Tables) tables[names.at(entity)] = std::move(table);
  driver.Tables = std::move(tables);
  const Context ctx = Context::Background();
  auto opened = testing::OpenDatabase(ctx, "exclusive-workspace", folder.path(), d, driver);
  ASSERT_TRUE(opened) << opened.error().message();
  std::unique_ptr<database> db = std::move(*opened);
  // Reads the saved metadata from disk, so the checks below see what a commit really wrote and not
  // the state in memory.
  auto saved = [&] {
    return decodeMetadata(testing::ReadBytes(folder.File(".tessaly/state.json"))).value();
  };
  // The last of order 7's lines 12, 15 and 20.
  const record::ID line20{value::NewInteger(20)};
  {
    auto tx = db->Begin(ctx, TxMode::Write, {.Actor = "ann", .Now = {}}).value();
    ASSERT_TRUE(tx->SoftDelete(ctx, "OR_LINES", line20, tx->Get(ctx, "OR_LINES", line20)->Version));
    // And the last note of orders 4 and 5, notes 1 and 2.
    const record::ID note2{value::NewInteger(2)};
    ASSERT_TRUE(tx->SoftDelete(ctx, "NOTES", note2, tx->Get(ctx, "NOTES", note2)->Version));
    Status deleted = tx->Commit();
    ASSERT_TRUE(deleted) << deleted.error().message();
  }
  // Each removed link is kept under its relation by the number of the deleted record: 20 for the
  // line, 2 for the note.
  ASSERT_TRUE(saved().Removed->at("order_services").contains(20));
  ASSERT_TRUE(saved().Removed->at("orders_notes").contains(2));

  auto tx = db->Begin(ctx, TxMode::Write, {.Actor = "maint", .Now = {}}).value();
  Status done = Maintain(ctx, *tx,
                         {.Tables = {{"OR_LINES", {}}},
                          .Repair = {"OR_LINES"},
                          .Options = {},
                          .Archive = folder.File("backup.zip"),
                          .Progress = "",
                          .Notify = [](std::string_view, std::int64_t, std::int64_t) {}});
  ASSERT_TRUE(done) << done.error().message();
  Status committed = tx->Commit();
  ASSERT_TRUE(committed) << committed.error().message();
  // Only OR_LINES was repaired, so the relation in which it is the child is forgotten, while the
  // one of NOTES must stay.
  EXPECT_FALSE(saved().Removed->contains("order_services"));
  EXPECT_TRUE(saved().Removed->contains("orders_notes"));

  auto read = db->Begin(ctx, TxMode::ReadSnapshot, {}).value();
  Result<record::Record> line = read->Get(ctx, "OR_LINES", {value::NewInteger(15)});
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line->Values->at("qs_order_id"), value::NewInteger(7));
  EXPECT_EQ(line->Values->at("qs_line_position"), value::NewInteger(1));
  EXPECT_TRUE(read->Rollback());
  EXPECT_TRUE(db->Close());
}

}  // namespace
}  // namespace tessaly::store::zarerid
