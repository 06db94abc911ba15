// Restores of a copy of the legacy workspace from its own archive, in an
// exclusive and in a shared workspace, and of a small workspace from a
// second process killed at each step of the restore.
#include "tessaly/store/zarerid/restore.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/backup.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/results.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/cdx/bag.h"

namespace tessaly::store::zarerid {
namespace {

namespace fs = std::filesystem;
using testing::Folder;
using testing::ReadBytes;

using annotations = std::map<std::string, std::map<std::string, std::string>>;

// The legacy entities whose tags need only runtime functions: all but
// ORDERS, CUSTOMER and CONTRACT.
bool restorable(const std::string& entity) {
  return entity != "orders" && entity != "customer" && entity != "contract";
}

// Filtered by the same predicate as restoredDriver, so that the dictionary and the driver's tables
// name the same entities. Opening a workspace takes both.
dict::Dictionary restoredDictionary() {
  dict::Dictionary d = testing::legacyDictionary();
  std::erase_if(d.entities, [](const dict::Entity& e) { return !restorable(e.name); });
  return d;
}

Driver restoredDriver() {
  Driver driver = testing::legacyDriver();
  std::erase_if(driver.Tables, [](const auto& entry) { return !restorable(entry.first); });
  // The tests overwrite SCHEDULE.INI after archiving. A full restore must bring its archived bytes
  // back, while a restore with DBFOnly must leave the changed text in place.
  driver.BackupFiles = {"SCHEDULE.INI", "COMPLOGO.BMP"};
  return driver;
}

// The declared tags of every table, by physical name, as a restore plans
// them.
std::map<std::string, std::vector<Index>> declaredTags() {
  std::map<std::string, std::vector<Index>> out;
  for (const auto& [entity, table] : restoredDriver().Tables) {
    std::string name = entity;
    // Dictionary names are lower case and the names of files in an archive upper case: "person"
    // becomes "PERSON", the stem of PERSON.DBF and PERSON.CDX.
    std::ranges::transform(name, name.begin(), ::toupper);
    // The map entry comes into being with the first index, so a table that declares none is absent
    // from the result rather than present with an empty list. The size of the map is therefore the
    // number of tables with planned tags, which the progress check relies on.
    for (const auto& [key, index] : table.Indexes) out[name].push_back(index);
  }
  return out;
}

// Every entry of a ZIP file, by name.
std::map<std::string, std::string> zipEntries(const std::string& path) {
  int failed = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &failed);
  EXPECT_NE(z, nullptr) << path;
  std::map<std::string, std::string> out;
  // EXPECT_NE does not end the function, so a failed open has to return here before the handle is
  // used.
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // Sized from the uncompressed size of the entry, so that one read takes the whole of it. A
    // short or failed read shows as a count that differs from the size.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), bytes.size()), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out[st.name] = std::move(bytes);
  }
  // Closes the archive without writing to it. The names and bytes were copied into the map before,
  // as the names in zip_stat_t belong to the archive.
  zip_discard(z);
  return out;
}

// Rewrites the ZIP file at `path` with `entries`: an empty text removes the
// entry, any other replaces or adds it.
void editZip(const std::string& path, const std::map<std::string, std::string>& entries) {
  int failed = 0;
  zip_t* z = zip_open(path.c_str(), 0, &failed);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    // For example, {"ZIP.CDX", ""} deletes that entry, so this helper cannot store an empty file.
    if (bytes.empty()) {
      ASSERT_EQ(zip_delete(z, zip_name_locate(z, name.c_str(), 0)), 0) << name;
      continue;
    }
    // The last argument, 0, leaves the buffer with the caller, and libzip reads it only in
    // zip_close. The bytes must live until then, which they do because `entries` is a reference to
    // the caller's map.
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << name;
  }
  // The deletions and additions are only noted until this call, which writes the changed file.
  ASSERT_EQ(zip_close(z), 0);
}

// The entries of every tag of a CDX file, by tag name, each tag in its
// order.
std::map<std::string, std::vector<xbase::cdx::Entry>> cdxKeys(const std::string& bytes) {
  auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(bytes), {});
  EXPECT_TRUE(bag) << bag.error().message();
  std::map<std::string, std::vector<xbase::cdx::Entry>> out;
  if (!bag) return out;
  for (std::size_t i = 0; i < (*bag)->tag_count(); ++i) {
    xbase::cdx::Tag& tag = (*bag)->tag(i);
    // Creates the list even when the tag has no keys, so that an empty tag still counts when the
    // tests compare which tags a file holds.
    std::vector<xbase::cdx::Entry>& keys = out[tag.name()];
    std::unique_ptr<xbase::cdx::Cursor> cursor = tag.NewCursor();
    EXPECT_TRUE(cursor->Top());
    while (cursor->Valid()) {
      keys.push_back({std::string(cursor->key()), cursor->recno()});
      if (!cursor->Next()) break;
    }
  }
  return out;
}

// The files of a folder, not descending into subfolders, with their bytes.
std::map<std::string, std::string> files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The private directory .tessaly is a subfolder and so is left out; a test that wants its
    // files as well calls this again with its path.
    if (entry.is_regular_file()) out[entry.path().filename().string()] = ReadBytes(entry.path());
  }
  return out;
}

// The stage directories left in a private directory.
std::vector<std::string> stages(const std::string& private_dir) {
  // The order is that of the directory and so unspecified. The tests only ask whether the list is
  // empty.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(private_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("unit-")) out.push_back(name);
  }
  return out;
}

// One call of the plan's Notify, with its text copied. The defaulted equality lets a test compare
// a whole run of notes at once.
struct note {
  std::string text;
  std::int64_t position = 0;
  std::int64_t total = 0;

  friend bool operator==(const note&, const note&) = default;
};

// GoogleTest finds this by the type of its argument and prints a note as text, such as "Restore
// complete" 7/7, instead of as raw bytes.
void PrintTo(const note& n, std::ostream* os) {
  *os << '"' << n.text << "\" " << n.position << "/" << n.total;
}

// Each test runs once for each workspace kind, on a copy of the legacy workspace of its own. The
// usual course is change, archiveTo, change again, then restore, so that archived and current
// content can be told apart. A restore that succeeds leaves db_ refusing new units, so the test
// must close and open it again before it reads through the store; after a refused restore db_ goes
// on working. The callbacks of plan fill notes_ and checked_.
class RestoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = folder_.Copy("workspace");
    db_ = open();
    ASSERT_NE(db_, nullptr);
  }

  // Gives null after a recorded failure, so callers check the result. In `db_ = open()` the new
  // database is opened while db_ still holds the old one, which is why the tests call Close first.
  std::unique_ptr<database> open() {
    auto opened =
        testing::OpenDatabase(ctx_, GetParam(), dir_, restoredDictionary(), restoredDriver());
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  // Commits a unit that renames person 1 to `name` and sets the workspace
  // annotations to `sets`.
  void change(const std::string& name, const annotations& sets) {
    auto tx = db_->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}});
    ASSERT_TRUE(tx) << tx.error().message();
    Result<record::Record> person = (*tx)->Get(ctx_, "person", {value::NewInteger(1)});
    ASSERT_TRUE(person) << person.error().message();
    // The version just read is the one the update expects to find.
    ASSERT_TRUE((*tx)->Update(ctx_, "person", *person->ID, person->Version,
                              {{"acct_name", value::NewText(name).value()}}));
    // Writes straight into the metadata of the unit, past the store's interfaces, and so must come
    // before Commit. It replaces all sets instead of merging them: a later call that leaves out
    // "signin.sessions" removes that set from the workspace.
    dynamic_cast<snapshot&>(**tx).meta->Annotations = sets;
    ASSERT_TRUE((*tx)->Commit());
  }

  void archiveTo(const std::string& path) {
    // The unit only gives Archive a snapshot to read; it is rolled back, so making a backup
    // commits nothing.
    auto tx = db_->Begin(ctx_, TxMode::Write, {});
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE(Archive(ctx_, **tx, path));
    ASSERT_TRUE((*tx)->Rollback());
  }

  // The workspace host's plan over the archive `source`.
  RestorePlan plan(zip_t* source) {
    // The plan borrows `source` and its callbacks hold `this`, so it must outlive neither the open
    // ZIP file nor the fixture.
    RestorePlan p;
    p.Tables = declaredTags();
    // Where Restore archives the workspace as it stands before replacing it. The file must not
    // exist yet: a restore that finds one there fails and leaves it untouched.
    p.Archive = folder_.File("mandatory.zip");
    p.Notify = [this](std::string_view text, std::int64_t position, std::int64_t total) {
      notes_.push_back({std::string(text), position, total});
    };
    p.Source = source;
    p.CheckFiles = [this](const std::string& stage, const std::vector<std::string>& tables) {
      // Kept for the test to check that every table was named, in sorted order. The loop below
      // shows that each file is already in the stage when this callback runs.
      checked_ = tables;
      for (const std::string& t : tables) EXPECT_TRUE(fs::exists(stage + "/" + t)) << t;
      return Status{};
    };
    // Opens the stage as a workspace of its own, so that the files are tried by the driver itself
    // before they are installed. A failed open or close becomes the error of the validation.
    p.Validate = [](const Context& ctx, const std::string& stage) -> Status {
      TY_ASSIGN_OR_RETURN(
          std::unique_ptr<store::DB> trial,
          restoredDriver().Open(ctx, {{"access", "exclusive-workspace"}, {"dir", stage}},
                                restoredDictionary(), {}));
      TY_TRY(trial->Close());
      // Comes after Close, when the trial database no longer uses the directory. Without it the
      // private directory of the trial would stay among the staged files.
      fs::remove_all(stage + "/.tessaly");
      return {};
    };
    // Annotations come from the archive, except that a dropped set is left out and a kept one is
    // taken from the workspace as it is now. With "archived" in all three sets of the archive and
    // "current" in the workspace, "signin.sessions" is gone, "qs.restore" reads "current" and
    // "other" reads "archived".
    p.DropAnnotations = {"signin.sessions"};
    p.KeepAnnotations = {"qs.restore"};
    return p;
  }

  // Restores from the archive at `path` with the plan that `edit` may
  // change, in a write snapshot of its own.
  Status restore(
      const std::string& path,
      const std::function<void(RestorePlan&)>& edit = [](RestorePlan&) {}) {
    int failed = 0;
    // Held until the function returns, since the plan carries the bare pointer through Restore.
    std::unique_ptr<zip_t, decltype(&zip_discard)> source(
        zip_open(path.c_str(), ZIP_RDONLY, &failed), zip_discard);
    EXPECT_NE(source, nullptr);
    RestorePlan p = plan(source.get());
    // Runs after the defaults are set, so it can override any of them, and before the unit begins.
    // One test also uses this moment to put a file where the mandatory archive is to go.
    edit(p);
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(ctx_, TxMode::Write, {.Actor = "bob", .Now = {}}));
    // The unit is rolled back whether the restore succeeded or not. The result of the rollback is
    // ignored, because the status of the restore is what the callers judge.
    Status restored = Restore(ctx_, *tx, p);
    (void)tx->Rollback();
    return restored;
  }

  // The workspace's metadata as a new snapshot loads it.
  metadata current() {
    auto tx = db_->Begin(ctx_, TxMode::Write, {});
    EXPECT_TRUE(tx) << tx.error().message();
    if (!tx) return {};
    // A copy, taken before the rollback ends the snapshot it comes from. Each call begins a new
    // unit and so sees what is committed at that time.
    metadata md = *dynamic_cast<snapshot&>(**tx).meta;
    EXPECT_TRUE((*tx)->Rollback());
    return md;
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::string dir_;
  // Declared after folder_, so it is destroyed before the folder is.
  std::unique_ptr<database> db_;
  std::vector<note> notes_;
  std::vector<std::string> checked_;
};

TEST_P(RestoreTest, AnArchiveRestoresTheWorkspaceAsArchived) {
  // The archive is taken between two changes that write different values to the same places, so
  // each value found after the restore tells whether it came from the archive or from the
  // workspace.
  change("ARCHIVED", {{"signin.sessions", {{"s", "archived"}}},
                      {"qs.restore", {{"k", "archived"}}},
                      {"other", {{"x", "archived"}}}});
  const std::string backup = folder_.File("backup.zip");
  archiveTo(backup);
  change("CURRENT", {{"qs.restore", {{"k", "current"}}}, {"other", {{"x", "current"}}}});
  std::ofstream(dir_ + "/SCHEDULE.INI") << "changed";
  // Read before the restore, as the expected content of the files.
  const std::map<std::string, std::string> archived = zipEntries(backup);

  Status restored = restore(backup);
  ASSERT_TRUE(restored) << restored.error().message();

  // Until the workspace is opened again, nothing begins.
  Result<std::unique_ptr<store::Tx>> refused = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaintenance)) << refused.error().message();
  EXPECT_TRUE(db_->Close());
  EXPECT_TRUE(stages(dir_ + "/.tessaly").empty());
  EXPECT_FALSE(fs::exists(dir_ + "/.tessaly/pending.json"));
  EXPECT_TRUE(fs::exists(folder_.File("mandatory.zip")));

  const std::map<std::string, std::string> now = files(dir_);
  const std::map<std::string, std::vector<Index>> tags = declaredTags();
  for (const auto& [name, bytes] : archived) {
    SCOPED_TRACE(name);
    // The metadata is not expected to match byte for byte, since the restore drops one set of
    // annotations and keeps another. It is compared in decoded form once the workspace is open
    // again.
    if (name == kStateEntry) continue;
    ASSERT_TRUE(now.contains(name));
    if (!name.ends_with(".CDX")) {
      // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, does not print whole binary files when it
      // fails.
      EXPECT_TRUE(now.at(name) == bytes);
      continue;
    }
    // Each rebuilt file holds the declared tags, and every tag the same
    // keys of the same records as the archived file's tag.
    const std::string table = name.substr(0, name.size() - 4);
    std::map<std::string, std::vector<xbase::cdx::Entry>> original = cdxKeys(bytes);
    std::map<std::string, std::vector<xbase::cdx::Entry>> rebuilt = cdxKeys(now.at(name));
    std::set<std::string> want, have;
    for (const Index& index : tags.at(table)) want.insert(index.Tag);
    for (const auto& [tag, keys] : rebuilt) {
      have.insert(tag);
      // A tag that the archived file lacks reads as an empty list here, so a rebuilt tag with keys
      // would fail. Only rebuilt tags are walked, which lets the archived file hold further tags
      // that are not declared.
      EXPECT_EQ(keys, original[tag]) << tag;
    }
    EXPECT_EQ(have, want);
    // Two empty lists would pass the comparison above, so the first tag by name must hold at least
    // one key.
    EXPECT_FALSE(rebuilt.begin()->second.empty());
  }
  // One table file for each entity of the dictionary, in sorted order.
  EXPECT_EQ(checked_.size(), restoredDictionary().entities.size());
  EXPECT_TRUE(std::ranges::is_sorted(checked_));

  // The archived metadata without the dropped set and with the kept one of
  // the workspace as it was.
  db_ = open();
  ASSERT_NE(db_, nullptr);
  // The expected metadata is the archived entry with only its annotations replaced, so the
  // comparison below also covers everything else the metadata holds.
  Result<metadata> want = decodeMetadata(archived.at(std::string(kStateEntry)));
  ASSERT_TRUE(want) << want.error().message();
  want->Annotations =
      annotations{{"qs.restore", {{"k", "current"}}}, {"other", {{"x", "archived"}}}};
  EXPECT_EQ(current(), *want);
  // The archived unit ran as ann and the restore as bob: the stamp must be the archived one, not
  // one made by restoring.
  EXPECT_EQ(current().Rows->at("person").at(1).UpdatedBy, "ann");

  // Notify: every extracted file, the mandatory archive's own steps, then
  // the rebuild, the check, the installation and the end.
  std::vector<note> reading;
  // After the loop `at` is the index of the first note that is not about reading; the checks below
  // go on from there.
  std::size_t at = 0;
  while (at < notes_.size() && notes_[at].text.starts_with("Reading "))
    reading.push_back(notes_[at++]);
  ASSERT_FALSE(reading.empty());
  for (std::size_t i = 0; i < reading.size(); ++i) {
    // The position counts the files finished before this one, so the first note of n files reads
    // 0/n and the last (n-1)/n.
    EXPECT_EQ(reading[i].position, static_cast<std::int64_t>(i));
    EXPECT_EQ(reading[i].total, static_cast<std::int64_t>(reading.size()));
  }
  EXPECT_EQ(reading.front().text, "Reading CATALOG.DBF");
  EXPECT_EQ(reading.back().text, "Reading state.json");
  // Keeps the subtraction of 4 below from wrapping round, as the size is unsigned, and the
  // iterators for the last four notes within the vector.
  ASSERT_GE(notes_.size(), at + 4);
  for (; at < notes_.size() - 4; ++at) {
    EXPECT_TRUE(notes_[at].text.starts_with("Backing up ") ||
                notes_[at].text.starts_with("Checking "))
        << notes_[at].text;
  }
  // The archive holds no events: an empty events file and a fresh change
  // log come with the files read.
  const auto installed = static_cast<std::int64_t>(reading.size() + tags.size() + 2);
  const std::vector<note> last(notes_.end() - 4, notes_.end());
  EXPECT_EQ(last,
            (std::vector<note>{{"Rebuilding indexes", 0, static_cast<std::int64_t>(tags.size())},
                               {"Checking restored workspace", 0, 0},
                               {"Installing verified files", 0, installed},
                               {"Restore complete", installed, installed}}));
}

TEST_P(RestoreTest, TheResultFilesOfTheArchiveComeBackWithIt) {
  const store::OperationKey archived{.Principal = "ann", .Command = "report", .ID = "archived"};
  const store::OperationKey later{.Principal = "ann", .Command = "report", .ID = "later"};
  // Claims and completes an operation in one committed unit. An ASSERT in here leaves only the
  // lambda, so the test itself goes on after such a failure.
  const auto complete = [&](const store::OperationKey& key, const std::string& result) {
    auto tx = db_->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}});
    ASSERT_TRUE(tx) << tx.error().message();
    auto& effects = dynamic_cast<store::EffectsTx&>(**tx);
    ASSERT_TRUE(effects.ClaimOperation(ctx_, key, "f"));
    ASSERT_TRUE(effects.CompleteOperation(ctx_, key, result));
    ASSERT_TRUE((*tx)->Commit());
  };
  // Ten bytes past kResultSpill, so that the result is kept in a file of its own. The test shows
  // this by finding that file in the archive.
  const std::string rows(kResultSpill + 10, 'r');
  complete(archived, rows);
  const std::string backup = folder_.File("backup.zip");
  archiveTo(backup);
  const std::string packed = packResult(rows).value();
  // The name is derived from the hash of the packed bytes, so the test can compute it from the
  // result alone.
  EXPECT_EQ(zipEntries(backup).at(".tessaly/" + resultName(Sha256Hex(packed))), packed);
  // Completed after the archive was made, and with other bytes so that its file has another name.
  // The restored metadata must not know this operation, hence ErrNotFound below.
  complete(later, std::string(kResultSpill + 10, 'l'));

  Status restored = restore(backup);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_TRUE(db_->Close());
  db_ = open();
  ASSERT_NE(db_, nullptr);
  auto tx = db_->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}});
  ASSERT_TRUE(tx) << tx.error().message();
  auto& effects = dynamic_cast<store::EffectsTx&>(**tx);
  EXPECT_EQ(effects.ReadOperation(ctx_, archived), rows);
  Result<std::string> gone = effects.ReadOperation(ctx_, later);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrNotFound)) << gone.error().message();
  EXPECT_TRUE((*tx)->Rollback());
}

TEST_P(RestoreTest, DBFOnlyKeepsOtherBackupFilesAndArchivedIndexesAreNeverUsed) {
  const std::string backup = folder_.File("backup.zip");
  archiveTo(backup);
  const std::map<std::string, std::string> archived = zipEntries(backup);
  // One index is replaced by bytes that are no index and another is removed. The restore must
  // succeed all the same, as it builds indexes from the tables and never reads the archived ones.
  editZip(backup, {{"PERSON.CDX", "not an index"}, {"ZIP.CDX", ""}});
  std::ofstream(dir_ + "/SCHEDULE.INI") << "changed";

  // PERSON has no planned tags: the tags of its CDX file now are rebuilt.
  Status restored = restore(backup, [](RestorePlan& p) {
    p.DBFOnly = true;
    p.Tables.erase("PERSON");
  });
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(ReadBytes(dir_ + "/SCHEDULE.INI"), "changed");
  for (const std::string cdx : {"PERSON.CDX", "ZIP.CDX"}) {
    SCOPED_TRACE(cdx);
    // No record has changed since the archive was made, so the keys of the unedited archive are
    // the expected ones. Comparing the whole maps also demands the same set of tags.
    EXPECT_EQ(cdxKeys(ReadBytes(dir_ + "/" + cdx)), cdxKeys(archived.at(cdx)));
  }
}

TEST_P(RestoreTest, ARefusedRestoreLeavesTheWorkspaceAsItWas) {
  const std::string backup = folder_.File("backup.zip");
  archiveTo(backup);
  // Committed after the archive was made, so that any part of a refused restore that reached the
  // workspace would show as a difference.
  change("CURRENT", {{"other", {{"x", "current"}}}});
  // The same path as in the plan, so that the cases can look at the file or create it.
  const std::string mandatory = folder_.File("mandatory.zip");
  // One way to make a restore fail: `edits` changes a copy of the archive and `plan` changes the
  // plan. `error` is only a part of the expected message, since some messages go on with details.
  struct refusal {
    std::string name;
    std::string error;
    bool archived = false;  // the mandatory archive is written
    std::map<std::string, std::string> edits{};
    std::function<void(RestorePlan&)> plan = [](RestorePlan&) {};
  };
  // Only the last case gets past the mandatory archive. The others fail before that file is
  // written, or because the path is taken already.
  const std::vector<refusal> cases = {
      {.name = "a plan without Validate",
       .error = "zarerid: unsupported DBFCDX operation",
       .plan = [](RestorePlan& p) { p.Validate = nullptr; }},
      {.name = "a table missing from the archive",
       .error = "incomplete backup: missing PERSON.DBF",
       .edits = {{"PERSON.DBF", ""}}},
      {.name = "a failing file check",
       .error = "unreadable PERSON.DBF",
       .plan =
           [](RestorePlan& p) {
             p.CheckFiles = [](const std::string&, const std::vector<std::string>&) -> Status {
               return std::unexpected(Error::New("unreadable PERSON.DBF"));
             };
           }},
      {.name = "an existing mandatory archive",
       .error = "mandatory backup failed: ",
       .plan = [&](RestorePlan&) { std::ofstream(mandatory) << "kept"; }},
      {.name = "a failing validation",
       .error = "backup validation: trial open failed",
       .archived = true,
       .plan =
           [](RestorePlan& p) {
             p.Validate = [](const Context&, const std::string& stage) -> Status {
               // The indexes are rebuilt before validation, so the stage holds them by now.
               EXPECT_TRUE(fs::exists(stage + "/PERSON.CDX"));
               return std::unexpected(Error::New("trial open failed"));
             };
           }},
  };
  // Closed before the files are read, and closed again before they are compared at the end, so
  // that both readings are of a workspace nobody has open.
  EXPECT_TRUE(db_->Close());
  const std::map<std::string, std::string> workspace = files(dir_);
  const std::map<std::string, std::string> private_files = files(dir_ + "/.tessaly");
  db_ = open();
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = folder_.File("edited.zip");
    // Each case edits a fresh copy, so the edits of one do not reach the next.
    fs::copy_file(backup, edited, fs::copy_options::overwrite_existing);
    editZip(edited, c.edits);
    // A file left by an earlier case would make the next one fail for the wrong reason.
    fs::remove(mandatory);
    Status restored = restore(edited, c.plan);
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().message().find(c.error), std::string::npos)
        << restored.error().message();
    EXPECT_TRUE(stages(dir_ + "/.tessaly").empty());
    if (c.name == "an existing mandatory archive") {
      // The file that was in the way is neither overwritten nor deleted.
      EXPECT_EQ(ReadBytes(mandatory), "kept");
    } else {
      EXPECT_EQ(fs::exists(mandatory), c.archived);
    }
    // The database goes on as before.
    EXPECT_EQ(current().Annotations, (annotations{{"other", {{"x", "current"}}}}));
  }
  EXPECT_TRUE(db_->Close());
  EXPECT_TRUE(files(dir_) == workspace);
  EXPECT_TRUE(files(dir_ + "/.tessaly") == private_files);
  db_ = open();
}

INSTANTIATE_TEST_SUITE_P(Access, RestoreTest,
                         ::testing::Values("exclusive-workspace", "shared-workspace"));

// Where a kill falls: before the journal's commit point, between it and
// the end of the installation, or after that.
enum class phase { before, pending, after };

using crashPoint = testing::CrashPoint<phase>;

// Each parameter names a workspace kind, a point in the restore, which passing of that point kills
// the process, and the phase it falls in. The test prepares the folder in this process, lets a
// second process restore and die there, then opens the folder to see what recovery makes of it.
class RestoreCrashTest : public ::testing::TestWithParam<crashPoint> {
 protected:
  // Takes the access as an argument because the test opens the same folder read-only first and
  // then with the access under test.
  Result<std::unique_ptr<database>> open(const std::string& access) {
    return testing::OpenDatabase(ctx_, access, folder_.path(), testing::itemsDictionary());
  }

  // The parameter holds "exclusive" or "shared"; the driver wants "exclusive-workspace" or
  // "shared-workspace", while the second process is given the short form.
  std::string access() const { return GetParam().access + "-workspace"; }

  // The code and version of every item.
  std::vector<std::pair<std::string, std::int64_t>> items(database& db) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    Result<std::vector<record::Record>> found = testing::ReadRecords(ctx_, db, "items");
    EXPECT_TRUE(found) << found.error().message();
    if (!found) return out;
    for (const record::Record& r : *found) {
      out.emplace_back(r.Values->at("code").Text().value_or("?"), r.Version);
    }
    return out;
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
};

TEST_P(RestoreCrashTest, TheWorkspaceHoldsItsOldOrItsRestoredContent) {
  const crashPoint& c = GetParam();
  // The first byte of each record is the deletion flag of the DBF format, a space for a live
  // record; the three bytes after it are CODE.
  testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01", " I02", " I03"});
  // The second process gets the path of this file, so that it opens the workspace with the same
  // dictionary.
  std::ofstream(folder_.File("dict.json")) << testing::itemsDictionary().ToJSON();
  const std::string backup = folder_.File("backup.zip");
  {
    Result<std::unique_ptr<database>> db = open(access());
    ASSERT_TRUE(db) << db.error().message();
    auto tx = (*db)->Begin(ctx_, TxMode::Write, {.Actor = "ann", .Now = {}}).value();
    // Archived before the update: the archive holds "I02" at version 1, the workspace "OLD" at
    // version 2. Which of the two is found later tells whether the restore took effect.
    ASSERT_TRUE(Archive(ctx_, *tx, backup));
    ASSERT_TRUE(tx->Update(ctx_, "items", {value::NewInteger(2)}, 1,
                           {{"code", value::NewText("OLD").value()}}));
    ASSERT_TRUE(tx->Commit());
    // Closed here so that this process does not hold the workspace while the second one restores
    // it.
    ASSERT_TRUE((*db)->Close());
  }
  ASSERT_TRUE(testing::KilledAt(TY_ZARERID_WORKSPACE_PEER, folder_.path(),
                                folder_.File("dict.json"), c.access, c.point, c.n,
                                "restore " + backup + " " + folder_.File("mandatory.zip")));
  // The mandatory archive is under its name only when it was whole.
  const bool archiving = c.point.starts_with("archive:");
  // False while the tables and metadata are being extracted and while the archive is being
  // written; true from "restore:archived" on.
  const bool archived =
      !archiving && !c.point.starts_with("restore:extracted") && c.point != "restore:metadata";
  EXPECT_EQ(fs::exists(folder_.File("mandatory.zip")), archived);
  // An archive in the making has a temporary name, and a kill at that time leaves exactly one such
  // file. At other points it does not exist yet or has been renamed.
  EXPECT_EQ(testing::NamesStartingWith(folder_.path(), ".zarerid-archive-").size(),
            archiving ? 1u : 0u);
  // The stage outlives a kill at every point tested but the last, "restore:published", by which
  // time it has been removed.
  EXPECT_EQ(testing::NamesStartingWith(folder_.File(".tessaly"), "unit-").size(),
            c.point == "restore:published" ? 0u : 1u);

  // Tried before the writing open, which recovers the workspace and would hide the state the kill
  // left. Between commit and the end of the installation a read-only open is refused with
  // ErrMaintenance; before and after, it works.
  Result<std::unique_ptr<database>> read_only = open("exclusive-readonly");
  EXPECT_EQ(read_only.has_value(), c.when != phase::pending);
  if (!read_only) {
    EXPECT_TRUE(read_only.error().Is(ErrMaintenance)) << read_only.error().message();
  }
  // Lets go of the read-only database before the same folder is opened for writing.
  read_only = {};
  Result<std::unique_ptr<database>> db = open(access());
  ASSERT_TRUE(db) << db.error().message();
  using item = std::pair<std::string, std::int64_t>;
  // Not committed: the open discards the restore and the update stays. The table had no index at
  // first and only the restore builds one, so ITEMS.CDX must be absent.
  if (c.when == phase::before) {
    EXPECT_EQ(items(**db), (std::vector<item>{{"I01", 1}, {"OLD", 2}, {"I03", 1}}));
    EXPECT_FALSE(fs::exists(folder_.File("ITEMS.CDX")));
  } else {
    // Once committed, the restore holds even if the process died halfway through installing: the
    // open finishes it. All items are back at version 1, and the rebuilt index is there.
    EXPECT_EQ(items(**db), (std::vector<item>{{"I01", 1}, {"I02", 1}, {"I03", 1}}));
    EXPECT_TRUE(fs::exists(folder_.File("ITEMS.CDX")));
  }
  // The open, once it recovered, left nothing of the killed restore.
  EXPECT_EQ(testing::NamesStartingWith(folder_.File(".tessaly"), "unit-"), std::set<std::string>{});
  EXPECT_EQ(testing::NamesStartingWith(folder_.path(), ".zarerid-archive-"),
            std::set<std::string>{});
  EXPECT_TRUE((*db)->Close());
}

// The points in the order a restore passes them, for both workspace kinds: 14 for an exclusive one
// and 15 for a shared one, which has a second extracted file.
std::vector<crashPoint> crashPoints() {
  std::vector<crashPoint> out;
  for (std::string access : {"exclusive", "shared"}) {
    // An exclusive workspace that never committed has no metadata to
    // archive; a shared one exports its metadata whatever it holds.
    const int extracted = access == "shared" ? 2 : 1;
    for (int n = 1; n <= extracted; ++n) {
      out.push_back({access, "restore:extracted", n, phase::before});
    }
    for (const char* point :
         {"restore:metadata", "archive:created", "archive:closed", "restore:archived",
          "restore:indexed", "publish:flushed", "publish:written"}) {
      out.push_back({access, point, 1, phase::before});
    }
    // The first point at which the restore can no longer be undone. From here to the last move the
    // phase is pending, and the next writing open must complete the work.
    out.push_back({access, "publish:committed", 1, phase::pending});
    // A kill after each of three moves leaves the folder with a mix of old and restored files,
    // which recovery must be able to finish from.
    for (int n = 1; n <= 3; ++n) out.push_back({access, "install:moved", n, phase::pending});
    out.push_back({access, "install:removed", 1, phase::after});
    out.push_back({access, "restore:published", 1, phase::after});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Points, RestoreCrashTest, ::testing::ValuesIn(crashPoints()),
                         testing::CrashPointName<crashPoint>);

}  // namespace
}  // namespace tessaly::store::zarerid
