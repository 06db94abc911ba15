/*
 * Runs the driver against real table files in scratch folders and checks how opening, start-up,
 * checking and closing behave under the shared, exclusive and read-only accesses. The legacy tests
 * take a copied workspace through the whole start-up sequence, while the OpenTest fixture writes a
 * two-field table and varies one thing at a time: configuration, dictionary, driver settings or
 * files on disk. Failures are matched by error kind, and by message text where the wording
 * matters. Some tests cast the opened store to the concrete database to set or read its state.
 * Since several opens often follow each other on one folder, each has to let go of it before the
 * next writable one.
 */
#include "tessaly/store/zarerid/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::ReadBytes;
using testing::TestData;

const std::vector<std::string> kAccesses = {"shared-workspace", "exclusive-workspace",
                                            "exclusive-readonly"};

using testing::legacyDictionary;
using testing::legacyDriver;

// These two entries are the whole configuration; Refusals shows that a third, or a missing dir,
// fails with ErrUnsupported.
store::Config config(const std::string& access, const std::string& dir) {
  return {{"access", access}, {"dir", dir}};
}

// Opens, then runs what the framework runs at start-up, expecting success
// all the way and a Check that lists nothing.
void startUp(Driver& driver, const store::Config& cfg, const dict::Dictionary& dictionary) {
  // A failed ASSERT returns from this helper only, not from the test that called it, so the
  // caller's loop goes on with its next access.
  const Context ctx = Context::Background();
  Result<std::unique_ptr<store::DB>> db = driver.Open(ctx, cfg, dictionary, {});
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ((*db)->Migrator().Current(ctx), 0);
  ASSERT_TRUE((*db)->Migrator().Apply(ctx, {}));
  // Applying an empty list must leave the version where it was, at 0.
  EXPECT_EQ((*db)->Migrator().Current(ctx), 0);
  Result<std::vector<Error>> problems = (*db)->Inspector().Check(ctx, dictionary);
  ASSERT_TRUE(problems);
  for (const Error& e : *problems) ADD_FAILURE() << e.message();
  // The caller opens the same folder again under the next access, so the workspace has to be given
  // up here.
  EXPECT_TRUE((*db)->Close());
}

TEST(LegacyWorkspaceTest, StartsUpInEveryAccess) {
  const dict::Dictionary dictionary = legacyDictionary();
  // Stops early if the dictionary is not the one expected; with fewer entities the start-ups below
  // would pass while covering less.
  ASSERT_EQ(dictionary.entities.size(), 20u);
  for (bool mixed : {false, true}) {
    // A fresh copy for each spelling, so the renames of the mixed pass never meet the upper-case
    // pass.
    Folder folder;
    std::string dir = folder.Copy("workspace");
    if (mixed) {
      // "orders.dbf" beside "ORDERS.cdx", as a folder copied from Windows
      // may hold them.
      std::vector<std::string> tables;
      // The names are gathered first and renamed afterwards, because changing a folder while a
      // directory_iterator walks it leaves unspecified which entries it still reports.
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // Cuts the four characters of the extension: "ORDERS.DBF" has 10, so the first 6,
        // "ORDERS", remain.
        if (name.ends_with(".DBF")) tables.push_back(name.substr(0, name.size() - 4));
      }
      for (const std::string& table : tables) {
        std::string lower = table;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::filesystem::rename(dir + "/" + table + ".DBF", dir + "/" + lower + ".dbf");
        // A table may have no index file, and rename would throw on a missing source.
        if (std::filesystem::exists(dir + "/" + table + ".CDX")) {
          std::filesystem::rename(dir + "/" + table + ".CDX", dir + "/" + table + ".cdx");
        }
      }
      // Guards against a mixed pass that renamed nothing and so repeated the first one.
      ASSERT_TRUE(std::filesystem::exists(dir + "/orders.dbf"));
      ASSERT_TRUE(std::filesystem::exists(dir + "/ORDERS.cdx"));
    }
    // The accesses take turns on one copy, so whatever one start-up leaves in the folder the next
    // must accept.
    for (const std::string& access : kAccesses) {
      SCOPED_TRACE(access + (mixed ? " mixed case" : ""));
      Driver driver = legacyDriver();
      startUp(driver, config(access, dir), dictionary);
    }
  }
}

TEST(LegacyWorkspaceTest, TwoFilesOfOneTableAreRefused) {
  Folder folder;
  std::string dir = folder.Copy("workspace");
  // Gives the table two files that differ only in case, which needs a file system that tells case
  // apart. The driver must refuse rather than pick one, and does so even for the read-only access.
  std::filesystem::copy_file(dir + "/ORDERS.DBF", dir + "/orders.dbf");
  for (const std::string& access : kAccesses) {
    SCOPED_TRACE(access);
    Driver driver = legacyDriver();
    Result<std::unique_ptr<store::DB>> db =
        driver.Open(Context::Background(), config(access, dir), legacyDictionary(), {});
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().Is(ErrSchema)) << db.error().message();
    EXPECT_TRUE(db.error().message().starts_with("zarerid: orders: ")) << db.error().message();
  }
}

// A small workspace: the table PEOPLE of two fields and its index.
void writePeople(const Folder& folder) {
  // Each record is 12 bytes: the deletion flag, a space for a live record, then 8 for NAME and 3
  // for AGE. " Ada      36" thus splits into " ", "Ada     " and " 36". A changed field length
  // needs the record strings padded to match.
  testing::WriteTable(
      folder.File("PEOPLE.DBF"),
      {{.name = "NAME", .type = 'C', .length = 8}, {.name = "AGE", .type = 'N', .length = 3}},
      {" Ada      36", " Bob      41"});
  // Comes after the table is written, since the tag is built from that table's NAME field.
  testing::CreateTags(folder.File("PEOPLE.DBF"),
                      {{.bag = folder.File("PEOPLE.CDX"), .tag = "BYNAME", .key = "NAME"}});
}

// The test framework builds a new fixture object for each test, so each starts with its own folder
// holding an unchanged PEOPLE table.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override { writePeople(folder_); }

  // Describes the table writePeople makes; the widths 8 and 3 repeat its field lengths. RECNO is
  // no field of that file, yet serves as the key column. The parameters let a test point at an
  // absent file ("FOLK"), at the same file in another case ("people"), or at the same file under
  // another entity name.
  static dict::Entity people(std::string name = "people", std::string table = "PEOPLE") {
    return dict::Entity{
        .name = std::move(name),
        .table = std::move(table),
        .key = {"id"},
        .fields = {{.name = "id", .column = "RECNO", .type = value::Integer},
                   {.name = "name", .column = "NAME", .type = value::Text, .width = 8},
                   {.name = "age", .column = "AGE", .type = value::Integer, .width = 3}},
        .exposure = "read",
    };
  }

  static dict::Dictionary dictionary(std::vector<dict::Entity> entities = {people()}) {
    return dict::Dictionary{.format = 1, .app = "test", .entities = std::move(entities)};
  }

  // Uses a context that never ends; the canceled open in Refusals therefore calls the driver
  // directly.
  Result<std::unique_ptr<store::DB>> open(Driver& driver, const store::Config& cfg,
                                          const dict::Dictionary& d,
                                          std::span<const store::Statement> statements = {}) {
    return driver.Open(Context::Background(), cfg, d, statements);
  }

  std::string dir() const { return folder_.path(); }

  Folder folder_;
};

TEST_F(OpenTest, Refusals) {
  struct Case {
    std::string name;
    // Spoils one part of an otherwise valid setup just before the open. It gets the folder too, so
    // that a case can alter files.
    std::function<void(Driver&, store::Config&, dict::Dictionary&, std::vector<store::Statement>&,
                       const std::string& dir)>
        change;
    const ErrorKind* fails;
    std::string text{};  // a part of the message
  };
  auto [ended, cancel] = WithCancel(Context::Background());
  // Canceled before any open, so the last check of this test meets a context that has already
  // ended.
  cancel();
  const std::vector<Case> cases = {
      {"a third configuration entry",
       [](Driver&, store::Config& c, auto&, auto&, auto&) { c["mode"] = "x"; }, &ErrUnsupported},
      {"no dir", [](Driver&, store::Config& c, auto&, auto&, auto&) { c.erase("dir"); },
       &ErrUnsupported},
      {"an empty dir", [](Driver&, store::Config& c, auto&, auto&, auto&) { c["dir"] = ""; },
       &ErrUnsupported},
      {"an unknown access",
       [](Driver&, store::Config& c, auto&, auto&, auto&) { c["access"] = "exclusive"; },
       &ErrUnsupported},
      {"no entities", [](Driver&, auto&, dict::Dictionary& d, auto&, auto&) { d.entities.clear(); },
       &ErrUnsupported},
      {"a chain of no relation",
       [](Driver& drv, auto&, auto&, auto&, auto&) { drv.Chains.push_back({}); }, &ErrSchema},
      {"a backup file in a folder",
       [](Driver& drv, auto&, auto&, auto&, auto&) { drv.BackupFiles = {"a/B.INI"}; }, &ErrSchema},
      {"a backup file above the folder",
       [](Driver& drv, auto&, auto&, auto&, auto&) { drv.BackupFiles = {"../B.INI"}; }, &ErrSchema},
      {"a hidden backup file",
       [](Driver& drv, auto&, auto&, auto&, auto&) { drv.BackupFiles = {".B.INI"}; }, &ErrSchema},
      {"a device name as backup file",
       [](Driver& drv, auto&, auto&, auto&, auto&) { drv.BackupFiles = {"com1.txt"}; }, &ErrSchema},
      {"a statement without its function",
       [](Driver&, auto&, auto&, std::vector<store::Statement>& s, auto&) {
         // Only a name is given, and the driver made for this case has no native function
         // registered under it. The message must say which one is missing.
         s.push_back({.Name = "app.count"});
       },
       &ErrUnsupported, "missing native statement app.count"},
      {"two entities of one name",
       [](Driver&, auto&, dict::Dictionary& d, auto&, auto&) { d.entities.push_back(people()); },
       &ErrSchema},
      {"a binding error names the entity",
       [](Driver&, auto&, dict::Dictionary& d, auto&, auto&) {
         // No FOLK.DBF was written, so binding fails on the missing file, and the prefix has to
         // carry the entity name "folk".
         d.entities = {people("folk", "FOLK")};
       },
       &ErrNotExist, "zarerid: folk: "},
      {"two entities on one table file",
       [](Driver&, auto&, dict::Dictionary& d, auto&, auto&) {
         // The entity names differ but "people" and "PEOPLE" lead to one file. ReadOnlyOpens shows
         // the read-only access accepting this.
         d.entities.push_back(people("again", "people"));
       },
       &ErrSchema},
      {"a production index that is a folder",
       [](Driver&, auto&, dict::Dictionary& d, auto&, const std::string& dir) {
         // The index file must go first, as a folder cannot be created under a name already taken
         // by a file.
         std::filesystem::remove(dir + "/PEOPLE.CDX");
         std::filesystem::create_directory(dir + "/PEOPLE.CDX");
         d.entities = {people()};
       },
       &ErrSchema},
  };
  for (const Case& c : cases) {
    // The read-only access is left out because it does not refuse all of these cases.
    for (const std::string access : {"exclusive-workspace", "shared-workspace"}) {
      SCOPED_TRACE(c.name + " " + access);
      // Each run gets its own folder, since a case may damage the files in it; the fixture's
      // folder stays intact for the final open.
      Folder folder;
      writePeople(folder);
      const std::string dir = folder.path();
      Driver driver;
      store::Config cfg = config(access, dir);
      dict::Dictionary d = dictionary();
      std::vector<store::Statement> statements;
      c.change(driver, cfg, d, statements, dir);
      Result<std::unique_ptr<store::DB>> db = open(driver, cfg, d, statements);
      ASSERT_FALSE(db);
      EXPECT_TRUE(db.error().Is(*c.fails)) << db.error().message();
      // A case that gives no text is judged by its error kind alone, as find then succeeds at
      // position 0.
      EXPECT_NE(db.error().message().find(c.text), std::string::npos) << db.error().message();
    }
  }
  Driver driver;
  Result<std::unique_ptr<store::DB>> db =
      driver.Open(ended, config("exclusive-workspace", dir()), dictionary(), {});
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Is(ErrCanceled));
}

TEST_F(OpenTest, ReadOnlyOpens) {
  Driver driver;
  // Two entities whose table names differ in case share one file, which
  // only a writable open refuses.
  dict::Dictionary twice = dictionary({people(), people("again", "people")});
  // The opened store is a temporary and is gone at the end of the statement, so it cannot be what
  // makes the next open fail.
  EXPECT_TRUE(open(driver, config("exclusive-readonly", dir()), twice));
  EXPECT_FALSE(open(driver, config("exclusive-workspace", dir()), twice));

  // A pending journal keeps a read-only open out; a writable open completes
  // it.
  std::filesystem::create_directory(dir() + "/.tessaly");
  // The stream is a temporary too: its destructor closes the file, so the journal is fully written
  // before the open below looks for it.
  std::ofstream(dir() + "/.tessaly/pending.json") << R"({"Stage":"unit-1","Files":[]})";
  Result<std::unique_ptr<store::DB>> db =
      open(driver, config("exclusive-readonly", dir()), dictionary());
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Is(ErrMaintenance));
  EXPECT_EQ(db.error().message(),
            std::string(ErrMaintenance.text()) + ": check pending workspace recovery");
}

TEST_F(OpenTest, AWritableOpenFindsTheProductionIndex) {
  Driver driver;
  for (const std::string& access : kAccesses) {
    SCOPED_TRACE(access);
    Result<std::unique_ptr<store::DB>> db = open(driver, config(access, dir()), dictionary());
    ASSERT_TRUE(db) << db.error().message();
    // The cast to a reference throws if the driver returned some other type, so a wrong type
    // cannot go unnoticed.
    const database& opened = dynamic_cast<const database&>(**db);
    std::string cdx = opened.tables.at("people")->cdx;
    if (access == "exclusive-readonly") {
      EXPECT_EQ(cdx, "");
    } else {
      // The expected path keeps the file name as it is spelled on disk.
      EXPECT_EQ(cdx, dir() + "/PEOPLE.CDX");
    }
  }
}

TEST_F(OpenTest, CheckApplyCurrentAndClose) {
  const Context ctx = Context::Background();
  auto [ended, cancel] = WithCancel(ctx);
  cancel();
  dict::Dictionary relabelled = dictionary();
  // Field 1 is "name". Only its label changes, which has no bearing on the table file, so the
  // error expected below comes from comparing dictionaries.
  relabelled.entities[0].fields[1].label = "Name";
  // Entity "folk" still uses the table PEOPLE, so its file exists and the difference lies in the
  // entity name.
  dict::Dictionary other = dictionary({people("folk")});
  const Migration migration{.Version = 1, .Name = "first"};

  // A case runs before, if given, then run, on a newly opened database. A null fails means success
  // is expected; ready is the flag's expected value afterwards, whatever the outcome.
  struct Case {
    std::string name;
    std::function<void(database&)> before{};
    std::function<Status(database&)> run{};
    const ErrorKind* fails = nullptr;
    bool ready = false;
  };
  const std::vector<Case> cases = {
      {.name = "check with the same dictionary lists nothing",
       .run = [&](database& db) -> Status {
         auto listed = db.Check(ctx, dictionary());
         if (!listed) return std::unexpected(listed.error());
         // Join folds the listed errors into one Status, and an empty list becomes success.
         return Join(*listed);
       }},
      {.name = "check with a changed label",
       .run = [&](database& db) { return Join(db.Check(ctx, relabelled).value()); },
       .fails = &ErrSchema},
      {.name = "check with another entity",
       .run = [&](database& db) { return Join(db.Check(ctx, other).value()); },
       .fails = &ErrSchema},
      {.name = "check with an entity more",
       .run =
           [&](database& db) {
             return Join(db.Check(ctx, dictionary({people(), people("folk")})).value());
           },
       .fails = &ErrSchema},
      {.name = "check in maintenance",
       .before = [](database& db) { db.maintenance = true; },
       .run = [&](database& db) { return Join(db.Check(ctx, dictionary()).value()); },
       .fails = &ErrMaintenance},
      {.name = "check of a broken shared workspace",
       .before =
           [](database& db) {
             // Only a shared workspace gets broken: the flag copies shared, and the pointer may be
             // null. The other accesses are put into maintenance instead, so one expected kind
             // serves them all.
             if (db.workspace != nullptr) db.workspace->broken = db.workspace->shared;
             if (!db.shared()) db.maintenance = true;  // the same answer elsewhere
           },
       .run = [&](database& db) { return Join(db.Check(ctx, dictionary()).value()); },
       .fails = &ErrMaintenance},
      {.name = "check after close",
       .before = [](database& db) { ASSERT_TRUE(db.Close()); },
       .run = [&](database& db) { return Join(db.Check(ctx, dictionary()).value()); },
       .fails = &ErrClosedPipe},
      {.name = "apply of nothing makes it ready",
       .run = [&](database& db) { return db.Apply(ctx, {}); },
       .ready = true},
      {.name = "apply of a migration",
       .run = [&](database& db) { return db.Apply(ctx, std::span(&migration, 1)); },
       .fails = &ErrReadOnly},
      {.name = "apply with an ended context",
       .run = [&](database& db) { return db.Apply(ended, {}); },
       .fails = &ErrCanceled},
      {.name = "apply after close",
       .before = [](database& db) { ASSERT_TRUE(db.Close()); },
       .run = [&](database& db) { return db.Apply(ctx, {}); },
       .fails = &ErrClosedPipe},
      {.name = "current is 0",
       .run = [&](database& db) -> Status {
         Result<std::int64_t> current = db.Current(ctx);
         if (!current) return std::unexpected(current.error());
         EXPECT_EQ(*current, 0);
         return {};
       }},
      {.name = "a second close does nothing",
       .before = [](database& db) { ASSERT_TRUE(db.Close()); },
       .run = [](database& db) { return db.Close(); }},
  };
  for (const Case& c : cases) {
    for (const std::string& access : kAccesses) {
      SCOPED_TRACE(c.name + " " + access);
      Driver driver;
      // The fixture's folder is reused for all runs. Cases that never call Close depend on opened
      // being destroyed at the end of the pass; otherwise a shared workspace would keep the next
      // open out.
      Result<std::unique_ptr<store::DB>> opened = open(driver, config(access, dir()), dictionary());
      ASSERT_TRUE(opened) << opened.error().message();
      database& db = dynamic_cast<database&>(**opened);
      if (c.before) c.before(db);
      Status result = c.run(db);
      if (c.fails == nullptr) {
        EXPECT_TRUE(result) << result.error().message();
      } else {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().Is(*c.fails)) << result.error().message();
      }
      // Checked after failures too: a refused or canceled Apply must not mark the database ready.
      EXPECT_EQ(db.ready, c.ready);
    }
  }
}

TEST_F(OpenTest, ASharedWorkspaceKeepsOtherOpensOfThisProcessOut) {
  Driver driver;
  Result<std::unique_ptr<store::DB>> first =
      open(driver, config("shared-workspace", dir()), dictionary());
  ASSERT_TRUE(first) << first.error().message();
  for (const std::string access : {"shared-workspace", "exclusive-workspace"}) {
    SCOPED_TRACE(access);
    Result<std::unique_ptr<store::DB>> second = open(driver, config(access, dir()), dictionary());
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(ErrMaintenance)) << second.error().message();
  }
  // Runs while first is still open, so reading is not kept out by a shared workspace.
  EXPECT_TRUE(open(driver, config("exclusive-readonly", dir()), dictionary()));
  // The object lives on until the test ends, so the open that follows shows that Close alone gives
  // up the folder.
  ASSERT_TRUE((*first)->Close());
  EXPECT_TRUE(open(driver, config("shared-workspace", dir()), dictionary()));
}

// A check whose trial open fails part-way closes what it opened: the
// guards of the tables before the failing one are gone, and a shared
// workspace keeps no pool.
TEST_F(OpenTest, AFailedCheckReleasesWhatItOpened) {
  testing::WriteTable(folder_.File("ZOO.DBF"), {{.name = "NAME", .type = 'C', .length = 8}}, {});
  // The order matters: people comes first and opens well, so the failure at zoo leaves something
  // to release.
  dict::Dictionary d = dictionary({people(), people("zoo", "ZOO")});
  // Keeps a table with both NAME and AGE, from which ZOO can be restored.
  std::filesystem::copy_file(folder_.File("PEOPLE.DBF"), folder_.File("KEEP.DBF"));
  for (const std::string& access : kAccesses) {
    SCOPED_TRACE(access);
    // The previous pass left ZOO without AGE, and the dictionary could not be opened on that.
    std::filesystem::copy_file(folder_.File("KEEP.DBF"), folder_.File("ZOO.DBF"),
                               std::filesystem::copy_options::overwrite_existing);
    Driver driver;
    Result<std::unique_ptr<store::DB>> opened = open(driver, config(access, dir()), d);
    ASSERT_TRUE(opened) << opened.error().message();
    // Takes AGE away only after the open succeeded, so the mismatch first shows in the trial open
    // made by Check.
    testing::WriteTable(folder_.File("ZOO.DBF"), {{.name = "NAME", .type = 'C', .length = 8}}, {});
    database& db = dynamic_cast<database&>(**opened);
    std::vector<Error> listed = db.Check(Context::Background(), d).value();
    // A single entry: people adds none, and the failure at zoo is listed instead of failing the
    // call.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].message(), "DBFCDX zoo open: DBF field mismatch: AGE");
    EXPECT_EQ(db.pool, nullptr);
    // The database itself is still open here, so this must succeed without closing it.
    EXPECT_TRUE(xbase::Table::Open(xbase::Env::Default(), folder_.File("PEOPLE.DBF"), {}));
  }
}

TEST_F(OpenTest, ACheckOfATableThatNoLongerMatchesListsItsError) {
  Driver driver;
  Result<std::unique_ptr<store::DB>> db =
      open(driver, config("exclusive-workspace", dir()), dictionary());
  ASSERT_TRUE(db);
  testing::WriteTable(folder_.File("OTHER.DBF"), {{.name = "NAME", .type = 'C', .length = 8}}, {});
  // The replacement is written under another name and then moved over PEOPLE.DBF, so the file the
  // database opened is swapped rather than rewritten. Check has to look at the path again to
  // notice.
  std::filesystem::rename(folder_.File("OTHER.DBF"), folder_.File("PEOPLE.DBF"));
  Result<std::vector<Error>> listed = (*db)->Inspector().Check(Context::Background(), dictionary());
  // The call succeeds although the table no longer fits; the mismatch is an entry in the list,
  // naming the entity and the missing column.
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].message(), "DBFCDX people open: DBF field mismatch: AGE");
}

}  // namespace
}  // namespace tessaly::store::zarerid
