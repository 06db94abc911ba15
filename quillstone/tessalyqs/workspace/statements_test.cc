/*
 * Checks the page-wise record walks and the service-basis statements by running them as natives
 * inside real workspace transactions. The walk tests build a small DBF table, register a native
 * that calls the walk through a counting view, and pass their input and outcome through fixture
 * members, since the native itself gives no rows. The basis tests open a copy of the legacy
 * workspace and save, read and list through declared statements, checking committed state from a
 * separate read transaction. In both fixtures the natives go into the driver's maps before the
 * workspace is opened with the matching declarations.
 */
#include "quillstone/tessalyqs/workspace/statements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/modules.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/store/forwarding.h"
#include "tessaly/store/store.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using testing::Folder;
using testing::queryRows;
using Rows = std::vector<std::vector<value::Value>>;

value::Value text(std::string_view s) { return value::NewText(s).value(); }
value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// A view that counts its selects and fails the one numbered `failAt`.
class countingView : public store::ForwardingReader<store::Reader, zarerid::Reader> {
 public:
  // A `failAt` of 0 never fails, because the count is raised before it is compared and so starts
  // at 1.
  countingView(zarerid::Reader& reader, int failAt) : ForwardingReader(reader), failAt_(failAt) {}

  Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    // The refused select is counted too, so failing the second one leaves `selects` at 2.
    if (++selects == failAt_) return std::unexpected(tessaly::Error::New("page refused"));
    // Every page the walk asks for must carry the page size and the practically unlimited
    // examination bound, the largest 64-bit signed integer less one; a select with other limits
    // fails the test here.
    EXPECT_EQ(select.Limit, 256);
    EXPECT_EQ(select.MaxExamined, 9223372036854775806);
    return target_.Select(ctx, select);
  }

  int selects = 0;

 private:
  int failAt_;
};

// One walk: the select and the visit to fail (0 for none), the key (none:
// record-number order), the deleted scope and the CODE to match.
struct walkSpec {
  int failSelect = 0;
  int failVisit = 0;
  std::string key{};
  store::DeletedScope deleted = store::DeletedScope::ActiveOnly;
  std::string code = "ABC";
};

// How one walk went: the selects, the records visited in order, the error.
struct walkResult {
  int selects = 0;
  std::vector<std::int64_t> visited;
  std::string error;
};

// A table ITEMS of 650 records, CODE "ABC" but for every thirteenth,
// "XYZ", of which every second is deleted; walked inside the native
// "test.walk" as the test's walkSpec says.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<xbase::Field> fields = {{.name = "CODE", .type = 'C', .length = 3}};
    const std::string path = folder_.File("ITEMS.DBF");
    ASSERT_TRUE(xbase::Table::Create(xbase::Env::Default(), path, fields));
    auto table = xbase::Table::Open(xbase::Env::Default(), path, {.shared = false});
    ASSERT_TRUE(table) << table.error().message();
    // The first byte of each appended record is its deletion mark, '*' or a blank, and the next
    // three are CODE. Multiples of 26 are tested first because they are multiples of 13 as well:
    // record 13 becomes an active XYZ, record 26 a deleted one.
    for (int n = 1; n <= 650; ++n) {
      ASSERT_TRUE((*table)->Append(n % 26 == 0 ? "*XYZ" : n % 13 == 0 ? " XYZ" : " ABC"));
    }
    // Closed before walk() opens the same folder for exclusive access.
    ASSERT_TRUE((*table)->Close());

    // Many records share a CODE, so "by_code" breaks ties by id; records of equal code therefore
    // come in ascending record number, which the expected lists rely on.
    dictionary_ = dict::Dictionary{
        .format = 1,
        .app = "test",
        .entities = {
            {.record_order = "id",
             .name = "ITEMS",
             .table = "ITEMS",
             .key = {"id"},
             .fields = {{.name = "id", .column = "id", .type = value::Integer},
                        {.name = "CODE", .column = "CODE", .type = value::Text, .width = 3}},
             .search_keys = {{.name = "by_code",
                              .parts = {{.field = "CODE"}},
                              .nulls = "first",
                              .tie_breaker = {"id"}}},
             .exposure = "read"}}};
    driver_.TemporaryOrders = true;
    // The native captures the fixture and reads `spec_` when it runs, so one registration serves
    // every walk of a test.
    driver_.Statements.Reads["test.walk"] = [this](
                                                const Context& ctx, zarerid::Reader& reader,
                                                const std::vector<value::Value>&) -> Result<Rows> {
      countingView view(reader, spec_.failSelect);
      last_ = {};
      auto visit = [&](const tessaly::record::Record& r) -> Status {
        // The record is noted before the failure is decided, so a visit refused at 300 leaves 300
        // numbers in `visited`. A `failVisit` of 0 cannot match, as the list already holds one
        // entry by then.
        last_.visited.push_back(*r.ID->front().Integer());
        if (std::ssize(last_.visited) == spec_.failVisit) {
          return std::unexpected(tessaly::Error::New("visit refused"));
        }
        return {};
      };
      const std::vector<store::Condition> code = {
          {.Field = "CODE", .Op = std::string(store::OpEqual), .Value = text(spec_.code)}};
      Status walked =
          spec_.key.empty()
              ? visitZarerid(ctx, view, "ITEMS", spec_.deleted, visit, code)
              : visitZareridKey(ctx, view, "ITEMS", spec_.key, spec_.deleted, code, visit);
      last_.selects = view.selects;
      // The walk's error is kept as text and the native still succeeds, which lets walk() expect a
      // good query even where the walk was meant to fail.
      if (!walked) last_.error = walked.error().message();
      return Rows{};
    };
  }

  // Opens the workspace, runs the native once in a read snapshot and closes it again, so that a
  // test can walk several times over the same folder. The result comes back through `last_`, which
  // the native resets on each run.
  walkResult walk(walkSpec spec) {
    spec_ = std::move(spec);
    const store::Statement declared{.Name = "test.walk"};
    auto db = testing::openWorkspace(driver_, folder_.path(), dictionary_, {&declared, 1});
    EXPECT_TRUE(db) << db.error().message();
    if (!db) return {};
    auto tx = (*db)->Begin(Context::Background(), store::TxMode::ReadSnapshot, {});
    EXPECT_TRUE(tx) << tx.error().message();
    EXPECT_TRUE(queryRows(**tx, "test.walk", {}));
    EXPECT_TRUE((*tx)->Rollback());
    EXPECT_TRUE((*db)->Close());
    return last_;
  }

  Folder folder_;
  dict::Dictionary dictionary_;
  zarerid::Driver driver_;
  walkSpec spec_;
  walkResult last_;
};

// The record numbers from 1 to 650, ascending, that are multiples of `step` or are not multiples
// of `skip`; 0 turns either test off and also keeps it from dividing by zero. numbers(26) gives
// 26, 52 and so on to 650, 25 in all; numbers(0, 13) gives the 600 others than 13, 26, 39 and so
// on.
std::vector<std::int64_t> numbers(int step, int skip = 0) {
  std::vector<std::int64_t> out;
  for (std::int64_t n = 1; n <= 650; ++n) {
    if ((step > 0 && n % step == 0) || (skip > 0 && n % skip != 0)) out.push_back(n);
  }
  return out;
}

TEST_F(WalkTest, PagesThroughEveryMatchingRecord) {
  walkResult all = walk({});
  EXPECT_EQ(all.error, "");
  // The 600 matches fill pages of 256, 256 and 88. The short third page ends the walk without a
  // fourth select.
  EXPECT_EQ(all.selects, 3);
  EXPECT_EQ(all.visited.size(), 600u);
  EXPECT_EQ(all.visited, numbers(0, 13));
}

TEST_F(WalkTest, KeysAndDeletedScopes) {
  struct Case {
    std::string name;
    walkSpec spec;
    std::vector<std::int64_t> visited;
  } cases[] = {
      {"the deleted ones",
       {.deleted = store::DeletedScope::DeletedOnly, .code = "XYZ"},
       numbers(26)},
      {"the active ones",
       {.code = "XYZ"},
       [] {
         std::vector<std::int64_t> odd;
         // Of the 50 multiples of 13, those that are also multiples of 26 are deleted, which
         // leaves 13, 39, 65 and so on.
         for (std::int64_t n : numbers(13)) {
           if (n % 26 != 0) odd.push_back(n);
         }
         return odd;
       }()},
      {"all by a key",
       {.key = "by_code", .deleted = store::DeletedScope::ActiveAndDeleted, .code = "XYZ"},
       numbers(13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    walkResult got = walk(c.spec);
    EXPECT_EQ(got.error, "");
    // At most 50 records match in these cases, so one page holds them and no further select may
    // follow, although the table has more records than a page.
    EXPECT_EQ(got.selects, 1);
    EXPECT_EQ(got.visited, c.visited);
  }
}

// An error must end the walk at once and reach the caller unchanged, with the records visited
// before it left standing. Refusing the second select leaves the first page's 256 visits; refusing
// visit 300 stops at the 44th record of the second page, before a third select.
TEST_F(WalkTest, StopsAtTheFirstError) {
  struct Case {
    std::string name;
    int failSelect, failVisit;
    int selects;
    std::size_t visits;
    std::string error;
  } cases[] = {
      {"the second page", 2, 0, 2, 256, "page refused"},
      {"the first page", 1, 0, 1, 0, "page refused"},
      {"a visit on the second page", 0, 300, 2, 300, "visit refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    walkResult got = walk({.failSelect = c.failSelect, .failVisit = c.failVisit});
    EXPECT_EQ(got.selects, c.selects);
    EXPECT_EQ(got.visited.size(), c.visits);
    EXPECT_EQ(got.error, c.error);
  }
}

// A basis that the save accepts; the tests expect the very same text back from the read and the
// list.
const std::string kBasis = R"({"rate":"25","seconds":"600","name":"RUG"})";

// The legacy workspace with the service-basis statements declared, and a
// write native "test.annotate" (bucket, key, text) that stores an
// annotation as it is.
class ServiceBasisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    legacy::Register();
    auto definition = DefinitionForModules({.Currency = "$"}, true);
    ASSERT_TRUE(definition) << definition.error().message();
    auto built = zareridDefinitionFor(std::move(*definition), copy_.path(), true);
    ASSERT_TRUE(built) << built.error().message();
    ws_ = std::move(*built);
    // Writes straight to the annotation bucket, past the checks of the save statement, so that a
    // test can plant keys the save would not produce.
    ws_.Driver.Statements.Writes["test.annotate"] =
        [](const Context&, zarerid::Writer& writer,
           const std::vector<value::Value>& args) -> Result<std::int64_t> {
      TY_TRY(writer.Annotate(*args[0].Text(), *args[1].Text(), *args[2].Text()));
      return 1;
    };
    // A native is reached by its declaration here as well as its entry in the driver's maps; the
    // list declares the line number first and the basis text second.
    const std::vector<store::Statement> statements = {
        {.Name = "qs.service_basis.read", .Results = {{.Type = value::Text}}},
        {.Name = "qs.service_basis.all",
         .Results = {{.Type = value::Integer}, {.Type = value::Text}}},
        {.Name = "qs.service_basis.save", .Writes = true},
        {.Name = "test.annotate", .Writes = true},
    };
    auto db = testing::openWorkspace(ws_.Driver, copy_.path(),
                                     testing::dictionaryOf(ws_.Definition), statements);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and then `db_` may still be null.
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  std::unique_ptr<store::Tx> begin(store::TxMode mode) {
    auto tx = db_->Begin(Context::Background(), mode, {.Actor = "test"});
    EXPECT_TRUE(tx) << tx.error().message();
    return tx ? std::move(*tx) : nullptr;
  }
  Result<std::int64_t> exec(store::Tx& tx, std::string_view name,
                            const std::vector<value::Value>& args) {
    return tx.Exec(Context::Background(), name, args);
  }
  // What a fresh read transaction finds of every stored basis.
  Rows stored() {
    // A transaction of its own shows what was really committed, not what an open write transaction
    // has pending.
    auto tx = begin(store::TxMode::ReadSnapshot);
    auto rows = queryRows(*tx, "qs.service_basis.all", {});
    EXPECT_TRUE(rows) << rows.error().message();
    EXPECT_TRUE(tx->Rollback());
    return rows ? *rows : Rows{};
  }

  // Members are destroyed in reverse order: the database goes before the definition holding its
  // driver, and both before the folder with the files.
  testing::WorkspaceCopy copy_;
  WorkspaceDefinition ws_;
  std::unique_ptr<store::DB> db_;
};

TEST_F(ServiceBasisTest, SavedReadAndListedInRecordOrder) {
  EXPECT_EQ(stored(), Rows{});
  auto tx = begin(store::TxMode::Write);
  // Saved as 10 and then 2 but expected as 2 and then 10: neither the order of saving nor the
  // order of the keys as text, where "10" sorts before "2", will do.
  for (std::int64_t line : {10, 2}) {
    Result<std::int64_t> saved = exec(*tx, "qs.service_basis.save", {integer(line), text(kBasis)});
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, 1);
  }
  ASSERT_TRUE(tx->Commit());

  tx = begin(store::TxMode::ReadSnapshot);
  EXPECT_EQ(queryRows(*tx, "qs.service_basis.read", {integer(2)}).value(), Rows{{text(kBasis)}});
  // A line without a stored basis gives no rows and is not an error.
  EXPECT_EQ(queryRows(*tx, "qs.service_basis.read", {integer(3)}).value(), Rows{});
  EXPECT_EQ(queryRows(*tx, "qs.service_basis.all", {}).value(),
            (Rows{{integer(2), text(kBasis)}, {integer(10), text(kBasis)}}));
  struct Case {
    std::string name, statement;
    std::vector<value::Value> args;
  } refused[] = {
      {"a decimal line", "qs.service_basis.read", {value::NewDecimal(200, 2).value()}},
      {"a text line", "qs.service_basis.read", {text("2")}},
      {"a null line", "qs.service_basis.read", {value::Null(value::Integer)}},
      {"no line", "qs.service_basis.read", {}},
      {"arguments to the list", "qs.service_basis.all", {integer(2)}},
  };
  // The read takes exactly one integer that is not null, and the list takes no arguments. The
  // cases share one snapshot, so a refused query must leave it usable for the next.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto rows = queryRows(*tx, c.statement, c.args);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().Is(store::ErrUnknown)) << rows.error().message();
  }
  EXPECT_TRUE(tx->Rollback());
}

TEST_F(ServiceBasisTest, NothingStoredOnFailureOrRollback) {
  struct Case {
    std::string name;
    std::vector<value::Value> args;
    const tessaly::ErrorKind* kind;  // null: any error
  } cases[] = {
      {"a line OR_LINES lacks", {integer(999999), text(kBasis)}, &store::ErrNotFound},
      {"a basis that does not decode",
       {integer(2), text(R"({"rate":"1/0","seconds":"0"})")},
       nullptr},
      {"a basis that is no JSON", {integer(2), text("{")}, nullptr},
      {"one argument", {integer(2)}, &store::ErrUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = begin(store::TxMode::Write);
    Result<std::int64_t> saved = exec(*tx, "qs.service_basis.save", c.args);
    ASSERT_FALSE(saved);
    if (c.kind != nullptr) {
      EXPECT_TRUE(saved.error().Is(*c.kind)) << saved.error().message();
    }
    // A failed save spoils its whole transaction: the commit must be refused as well, even when
    // only the argument count was wrong. Each case therefore begins a new one.
    EXPECT_FALSE(tx->Commit());
    EXPECT_EQ(stored(), Rows{});
  }
  auto tx = begin(store::TxMode::Write);
  ASSERT_TRUE(exec(*tx, "qs.service_basis.save", {integer(5), text(kBasis)}));
  // The writing transaction sees its own save before any commit; after the rollback a fresh one
  // must find nothing.
  EXPECT_EQ(queryRows(*tx, "qs.service_basis.read", {integer(5)}).value(), Rows{{text(kBasis)}});
  ASSERT_TRUE(tx->Rollback());
  EXPECT_EQ(stored(), Rows{});
}

TEST_F(ServiceBasisTest, AMalformedKeyFailsTheList) {
  for (const char* key : {"x1", "0", "-3", "+4", "12a"}) {
    SCOPED_TRACE(key);
    auto tx = begin(store::TxMode::Write);
    ASSERT_TRUE(exec(*tx, "qs.service_basis.save", {integer(2), text(kBasis)}));
    ASSERT_TRUE(exec(*tx, "test.annotate", {text("service_basis"), text(key), text(kBasis)}));
    auto rows = queryRows(*tx, "qs.service_basis.all", {});
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().Is(store::ErrSchema)) << rows.error().message();
    ASSERT_TRUE(tx->Rollback());
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
