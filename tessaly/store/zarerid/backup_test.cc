// Backup copies and the inspector's listings over a copy of the legacy
// workspace.
#include "tessaly/store/zarerid/backup.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

namespace fs = std::filesystem;
using testing::Folder;
using testing::ReadBytes;

// Runs its tests once for each access name given at the instantiation below. Each test works on
// its own copy of the workspace, so the tests may write to it, lock it or close it without
// touching one another.
class BackupTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The folder is copied before the database opens on it. A failed assertion here keeps the test
  // body from running, so the bodies use db_ without checking it for null.
  void SetUp() override {
    dir_ = folder_.Copy("workspace");
    Driver driver = testing::legacyDriver();
    // One listed file lies in the folder and the other does not, so the tests see both what is
    // copied and what is passed over.
    driver.BackupFiles = {"SCHEDULE.INI", "FOOTER.BMP"};
    auto db = testing::OpenDatabase(ctx_, GetParam(), dir_, testing::legacyDictionary(), driver);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }

  // The entries of a folder, by their paths in it.
  static std::set<std::string> listing(const std::string& dir) {
    // The walk is recursive and keeps folders as well as files, so a copy also lists ".tessaly"
    // itself, and an empty folder left behind would show up in a comparison.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      names.insert(fs::relative(entry.path(), dir).string());
    }
    return names;
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::string dir_;
  // Declared after folder_, so it is destroyed first and the database goes while its folder object
  // still exists.
  std::unique_ptr<store::DB> db_;
};

// The inspector lists tables in sorted order, finds a table by name and describes its columns. It
// refuses to describe them while a transaction is open, and fails with ErrClosedPipe once the
// database is closed.
TEST_P(BackupTest, TablesAndColumns) {
  Result<std::vector<std::string>> tables = db_->Inspector().Tables(ctx_);
  ASSERT_TRUE(tables) << tables.error().message();
  EXPECT_EQ(tables->size(), 20u);
  EXPECT_TRUE(std::ranges::is_sorted(*tables));
  EXPECT_NE(std::ranges::find(*tables, "ORDERS"), tables->end());

  // The pooled area of a shared workspace and a fresh area elsewhere answer
  // alike, and a table is found whatever the letter case asked.
  struct want {
    std::string table, column, type;
    bool nullable;
  };
  // The cases cover the types C, D, L and N. Of these the date and the logical column are reported
  // as nullable, the character and numeric ones are not.
  for (const want& w : std::vector<want>{{"orders", "STREET", "C(30)", false},
                                         {"ORDERS", "ORDER_DATE", "D", true},
                                         {"ORDERS", "POSTED", "L", true},
                                         {"ORDERS", "BASE_PRICE", "N(9,2)", false},
                                         {"Register", "AMOUNT", "N(10,2)", false}}) {
    SCOPED_TRACE(w.table + "." + w.column);
    Result<std::vector<store::Column>> columns = db_->Inspector().Columns(ctx_, w.table);
    ASSERT_TRUE(columns) << columns.error().message();
    auto found = std::ranges::find(*columns, w.column, &store::Column::Name);
    ASSERT_NE(found, columns->end());
    EXPECT_EQ(found->Type, w.type);
    EXPECT_EQ(found->Nullable, w.nullable);
  }
  EXPECT_EQ(db_->Inspector().Columns(ctx_, "ORDERS")->size(), 63u);

  // An unknown table is an error of its own, not an empty list of columns.
  Result<std::vector<store::Column>> unknown = db_->Inspector().Columns(ctx_, "NOSUCH");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrUnknown));

  {
    // Columns has to wait for the end of the running snapshot. The rollback must come before the
    // Close below, which expects to succeed.
    auto tx = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx) << tx.error().message();
    Result<std::vector<store::Column>> busy = db_->Inspector().Columns(ctx_, "ORDERS");
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().Is(ErrMaintenance));
    ASSERT_TRUE((*tx)->Rollback());
  }
  ASSERT_TRUE(db_->Close());
  // The object outlives its Close, so the inspector can still be asked and has to answer with an
  // error.
  EXPECT_TRUE(db_->Inspector().Tables(ctx_).error().Is(ErrClosedPipe));
  EXPECT_TRUE(db_->Inspector().Columns(ctx_, "ORDERS").error().Is(ErrClosedPipe));
}

// The legacy tables have no memo column and Table::Create makes none, so a
// character column of a fresh table is turned into a memo by hand. The
// store binds no memo column; the entity leaves it out, and Columns lists it
// all the same.
TEST(ColumnsTest, AMemoColumnIsNotNullable) {
  for (const std::string access : {"exclusive-workspace", "shared-workspace"}) {
    SCOPED_TRACE(access);
    Folder folder;
    const std::string memos = folder.File("MEMOS.DBF");
    testing::WriteTable(
        memos,
        {{.name = "TITLE", .type = 'C', .length = 10}, {.name = "NOTE", .type = 'C', .length = 10}},
        {});
    {
      // Opening for both reading and writing keeps the bytes already there; a plain output stream
      // would empty the file. The first put lands on byte 0.
      std::fstream f(memos, std::ios::in | std::ios::out | std::ios::binary);
      f.put('\x83');  // the version of a table with a DBT memo file
      // The file header and each column descriptor take 32 bytes, and a descriptor starts with an
      // 11-byte name followed by the type. Byte 32 + 32 + 11 = 75, counted from zero, is therefore
      // the type of the second column, NOTE.
      f.seekp(32 + 32 + 11);
      f.put('M');
    }
    // Only TITLE is bound as a column, and the key stands for the record number. NOTE can thus
    // reach the result below only from the table file itself.
    const dict::Dictionary dictionary{
        .format = 1,
        .app = "test",
        .entities =
            {{.name = "memos",
              .table = "MEMOS",
              .key = {"id"},
              .fields = {{.name = "id", .column = "RECNO", .type = value::Integer},
                         {.name = "title", .column = "TITLE", .type = value::Text, .width = 10}},
              .exposure = "read"}},
    };
    const Context ctx = Context::Background();
    auto db = testing::OpenDatabase(ctx, access, folder.path(), dictionary);
    ASSERT_TRUE(db) << db.error().message();
    Result<std::vector<store::Column>> columns = (*db)->Inspector().Columns(ctx, "memos");
    ASSERT_TRUE(columns) << columns.error().message();
    // TITLE and NOTE, in the order of the file. The key's RECNO is no column of the table and is
    // not counted.
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ((*columns)[1].Name, "NOTE");
    EXPECT_EQ((*columns)[1].Type, "M");
    EXPECT_FALSE((*columns)[1].Nullable);
    EXPECT_TRUE((*db)->Close());
  }
}

// Replaces `from` by `to` in the manifest of a copy.
std::function<void(const std::string&)> editManifest(std::string from, std::string to) {
  // The strings are captured by value because the returned function runs after this call has
  // ended. If the manifest lacks the text, find gives npos and replace throws, so a changed
  // manifest layout fails the test instead of leaving the copy unspoilt.
  return [from, to](const std::string& dir) {
    const std::string path = dir + "/.tessaly/backup.json";
    std::string text = ReadBytes(path);
    text.replace(text.find(from), from.size(), to);
    std::ofstream(path, std::ios::trunc) << text;
  };
}

// Makes one good copy, checks its contents and manifest, then spoils duplicates of it one fault at
// a time. The steps in between check when a copy or its verification is refused.
TEST_P(BackupTest, ACopyVerifiesAndItsFaultsAreFound) {
  // Before the first verification the time is the zero Instant, not an error.
  Result<Instant> never = db_->Backup().LastVerified(ctx_);
  ASSERT_TRUE(never);
  EXPECT_EQ(*never, Instant{});

  const std::string copy = folder_.File("copy");
  ASSERT_TRUE(db_->Backup().Create(ctx_, copy))
      << db_->Backup().Create(ctx_, copy).error().message();
  const std::set<std::string> files = listing(copy);
  EXPECT_TRUE(files.contains("ORDERS.DBF"));
  EXPECT_TRUE(files.contains("ORDERS.CDX"));
  EXPECT_TRUE(files.contains("SCHEDULE.INI"));
  EXPECT_FALSE(files.contains("FOOTER.BMP"));  // listed, but not in the folder
  EXPECT_TRUE(files.contains(".tessaly/backup.json"));
  // A shared workspace always has metadata; a fresh exclusive one none.
  EXPECT_EQ(files.contains(".tessaly/state.json"), GetParam() == "shared-workspace");
  // Masking with perms::all leaves the nine access bits, so the comparison is exact: the owner may
  // read and write, and group and others have no access.
  EXPECT_EQ(fs::status(copy + "/ORDERS.DBF").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string manifest = ReadBytes(copy + "/.tessaly/backup.json");
  // Files are sorted by path, and "." sorts before the letters. The metadata comes first where
  // there is any, otherwise the first table's index does.
  EXPECT_TRUE(manifest.starts_with(R"({"Files":{".tessaly/state.json":)") ||
              manifest.starts_with(R"({"Files":{"CATALOG.CDX":)"))
      << manifest;
  // Pins the compact form without blanks and the order of the three members. The manifest faults
  // below search for text in just this form.
  EXPECT_NE(manifest.find(R"(,"Format":1,"Records":{"CATALOG":)"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"("ORDERS":985)"), std::string::npos);

  Status verified = db_->Backup().Verify(ctx_, copy);
  ASSERT_TRUE(verified) << verified.error().message();
  // A successful Verify sets the time that was zero at the start.
  EXPECT_NE(*db_->Backup().LastVerified(ctx_), Instant{});

  {
    // Verification is refused while a snapshot is open, though the copy it would check is sound.
    auto tx = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx);
    Status busy = db_->Backup().Verify(ctx_, copy);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().Is(ErrMaintenance));
    if (GetParam() == "shared-workspace") {
      // No copy while another edit may write beside it.
      Result<record::Record> held = (*tx)->Get(ctx_, "zip", {value::NewInteger(1)});
      // The record is read inside the snapshot but kept for LockEdit, which comes after the
      // rollback. With the snapshot ended, the edit lock is all that is left to stop the copy.
      ASSERT_TRUE(held) << held.error().message();
      ASSERT_TRUE((*tx)->Rollback());
      auto* locker = dynamic_cast<store::EditLocker*>(db_.get());
      ASSERT_TRUE(locker->LockEdit(ctx_, "ann", *held));
      Status locked = db_->Backup().Create(ctx_, folder_.File("locked"));
      // Released before the assertions, since a failed one leaves the test at once. A lock still
      // held would also refuse the next Create for the wrong reason.
      locker->ReleaseEdit("ann");
      ASSERT_FALSE(locked);
      EXPECT_TRUE(locked.error().Is(ErrRecordOpen)) << locked.error().message();
      EXPECT_FALSE(fs::exists(folder_.File("locked")));
    }
  }

  // An existing destination fails and leaves nothing of its own behind.
  const std::set<std::string> beside = listing(folder_.File(""));
  EXPECT_FALSE(db_->Backup().Create(ctx_, copy));
  EXPECT_EQ(listing(folder_.File("")), beside);

  // A way to spoil a copy, and the text the resulting error must contain to show that the right
  // check found it.
  struct fault {
    std::string name;
    std::function<void(const std::string&)> spoil;
    std::string text;
  };
  // The manifest holds no digest of itself, so the two edits of it pass the checksums and reach
  // the checks of count and format. The other faults leave the manifest alone and change the
  // folder around it.
  const std::vector<fault> faults = {
      {"a changed byte",
       [](const std::string& dir) {
         // Overwrites one byte in place. With 63 columns of 32 bytes each the header is over 2000
         // bytes long, so byte 600 lies among the column descriptors; the record count stays 985
         // and the digest has to find the change.
         std::fstream f(dir + "/ORDERS.DBF", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(600);
         f.put('#');
       },
       "backup checksum ORDERS.DBF"},
      {"a foreign file", [](const std::string& dir) { std::ofstream(dir + "/EXTRA.TXT") << "x"; },
       "EXTRA.TXT"},
      {"a foreign folder", [](const std::string& dir) { fs::create_directory(dir + "/sub"); },
       "sub"},
      {"a missing file", [](const std::string& dir) { fs::remove(dir + "/SCHEDULE.INI"); },
       "backup checksum SCHEDULE.INI"},
      {"another count", editManifest("\"ORDERS\":985", "\"ORDERS\":984"), "holds 985 records"},
      {"another format", editManifest("\"Format\":1", "\"Format\":2"), "manifest"},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.name);
    // The address difference is the fault's index, giving folders spoilt-0 to spoilt-5. This works
    // because f is a reference into the vector and not a copy.
    const std::string spoilt = folder_.File("spoilt-" + std::to_string(&f - faults.data()));
    // Recursive, so that ".tessaly" with the manifest comes along. The good copy stays as it was
    // for the next fault.
    fs::copy(copy, spoilt, fs::copy_options::recursive);
    f.spoil(spoilt);
    Status checked = db_->Backup().Verify(ctx_, spoilt);
    ASSERT_FALSE(checked);
    // Each fault gives the same error kind, so the text tells them apart.
    EXPECT_TRUE(checked.error().Is(ErrSchema)) << checked.error().message();
    EXPECT_NE(checked.error().message().find(f.text), std::string::npos)
        << checked.error().message();
  }
}

// A read-only database holds no workspace lock and loads no metadata: it
// copies a folder whose workspace has never had any, and refuses one whose
// metadata, in either stored form, the copy would leave out, leaving nothing
// beside the destination.
TEST(ReadOnlyCopyTest, CopiesOnlyAWorkspaceWithoutMetadata) {
  const Context ctx = Context::Background();
  Folder folder;
  const std::string dir = folder.File("workspace");
  fs::create_directory(dir);
  testing::WriteTable(dir + "/ITEMS.DBF", {{.name = "CODE", .type = 'C', .length = 3}},
                      {" I01", " I02"});
  const dict::Dictionary dictionary = testing::itemsDictionary();
  // Opens the database anew for each call, so that it sees what the last writer left on disk, and
  // closes it before the next writable open. If Create fails, Verify is skipped, but the database
  // is still closed and the error of Create is returned.
  const auto copyReadOnly = [&](const std::string& name) -> Status {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<database> db,
                        testing::OpenDatabase(ctx, "exclusive-readonly", dir, dictionary));
    Status made = db->Create(ctx, folder.File(name));
    if (made) made = db->Verify(ctx, folder.File(name));
    TY_TRY(db->Close());
    return made;
  };
  // Each commit changes item 1 once more.
  std::int64_t version = 1;
  // A failed assertion in this lambda ends only the lambda; the test goes on and meets the missing
  // metadata file in its next check.
  const auto commit = [&](const std::string& access) {
    auto db = testing::OpenDatabase(ctx, access, dir, dictionary);
    ASSERT_TRUE(db) << db.error().message();
    auto tx = (*db)->Begin(ctx, TxMode::Write, {.Actor = "ann", .Now = {}}).value();
    // Update names the version it expects to replace. The first commit passes 1 and leaves the
    // record at 2, which is what the second commit passes.
    ASSERT_TRUE(tx->Update(ctx, "items", {value::NewInteger(1)}, version++,
                           {{"code", value::NewText("NEW").value()}}));
    ASSERT_TRUE(tx->Commit());
    ASSERT_TRUE((*db)->Close());
  };
  // Looks only at the top level, where the destination and whatever a copy leaves beside it would
  // appear.
  const auto beside = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };

  Status fresh = copyReadOnly("fresh");
  ASSERT_TRUE(fresh) << fresh.error().message();
  // A writable open that never committed leaves its private directory, but
  // still no metadata.
  ASSERT_TRUE(testing::OpenDatabase(ctx, "exclusive-workspace", dir, dictionary).value()->Close());
  Status opened = copyReadOnly("opened");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(fs::exists(folder.File("opened/.tessaly/state.json")));

  struct stored {
    std::string access, file;
  };
  // The order matters: the exclusive commit creates "state.json", and the shared commit after it
  // replaces that with "STATE.DBF". Each round so finds one stored form.
  for (const stored& form : std::vector<stored>{{"exclusive-workspace", "state.json"},
                                                {"shared-workspace", "STATE.DBF"}}) {
    SCOPED_TRACE(form.access);
    commit(form.access);
    ASSERT_TRUE(fs::exists(dir + "/.tessaly/" + form.file));
    // A shared commit moves the metadata out of "state.json".
    EXPECT_EQ(fs::exists(dir + "/.tessaly/state.json"), form.file == "state.json");
    const std::set<std::string> before = beside();
    // Both rounds can use the same destination because a refused copy must not create it.
    Status refused = copyReadOnly("copy");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrUnsupported)) << refused.error().message();
    EXPECT_NE(refused.error().message().find(form.file), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(beside(), before);
  }
}

// The names of the entries of the ZIP file at `path`, in its order.
std::vector<std::string> entryNames(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  // An expectation and not an assertion, since a fatal assertion cannot be used in a function that
  // returns a value. The null check below then ends the function.
  EXPECT_NE(archive, nullptr) << code;
  std::vector<std::string> names;
  if (archive == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  return names;
}

// An archive can be made only from a transaction that is still active and, in a shared workspace,
// still holds the gate. The write transaction here meets both conditions; the later cases take
// away one of them each.
TEST_P(BackupTest, ArchivesTheActiveSnapshot) {
  const bool shared = GetParam() == "shared-workspace";
  const std::string path = folder_.File("backup.zip");
  {
    auto tx = db_->Begin(ctx_, TxMode::Write, {});
    ASSERT_TRUE(tx) << tx.error().message();
    Status archived = Archive(ctx_, **tx, path);
    ASSERT_TRUE(archived) << archived.error().message();
    const std::vector<std::string> names = entryNames(path);
    EXPECT_TRUE(std::ranges::is_sorted(names));
    // Since "." sorts before the letters, metadata must be the first entry. A fresh exclusive
    // workspace has none, so there the comparison must be false.
    EXPECT_EQ(names.front() == ".tessaly/state.json", shared);
    for (const char* name : {"ORDERS.DBF", "ORDERS.CDX", "SCHEDULE.INI"}) {
      EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
    }
    EXPECT_EQ(std::ranges::find(names, "FOOTER.BMP"), names.end());

    // An existing file is left as it is.
    Status again = Archive(ctx_, **tx, path);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(ErrExist)) << again.error().message();
    EXPECT_EQ(entryNames(path), names);

    // A metadata above the limit restore accepts is refused before any file
    // is made; one at the limit archives.
    if (shared) {
      const std::string big = folder_.File("big.zip");
      // The limit is a variable shared by the whole process. It is put back before the assertions,
      // so a failure cannot carry the limit of 1 byte into later tests.
      metadataLimit = 1;
      Status refused = Archive(ctx_, **tx, big);
      metadataLimit = kMetadataLimit;
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().Is(ErrMetadataTooLarge));
      EXPECT_FALSE(fs::exists(big));
    }
    ASSERT_TRUE((*tx)->Rollback());
    // The transaction object still exists after the rollback, but its snapshot has ended.
    Status ended = Archive(ctx_, **tx, folder_.File("late.zip"));
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().Is(ErrMaintenance));
  }
  if (shared) {
    // A read snapshot leaves the gate once it has begun.
    auto tx = db_->Begin(ctx_, TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx);
    Status ungated = Archive(ctx_, **tx, folder_.File("ungated.zip"));
    ASSERT_FALSE(ungated);
    EXPECT_TRUE(ungated.error().Is(ErrMaintenance));
    // The refusal comes before any file takes the destination name.
    EXPECT_FALSE(fs::exists(folder_.File("ungated.zip")));
  }
}

INSTANTIATE_TEST_SUITE_P(Accesses, BackupTest,
                         ::testing::Values("exclusive-workspace", "shared-workspace"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // access names with their hyphens cannot serve as they are.
                           return info.param == "shared-workspace" ? "Shared" : "Exclusive";
                         });

}  // namespace
}  // namespace tessaly::store::zarerid
