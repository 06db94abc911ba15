#include "tessaly/store/zarerid/statements.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/stored.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using rowList = std::vector<std::vector<value::Value>>;

value::Value integer(std::int64_t n) { return value::NewInteger(n); }
value::Value text(std::string_view t) { return value::NewText(t).value(); }

template <class T>
Status statusOf(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// A refusal a test expects: `got` fails with `fails`, and with exactly
// `message` when one is given.
struct refusal {
  std::string name;
  Status got;
  const ErrorKind* fails;
  std::string message{};
};

void expectRefusals(std::span<const refusal> cases) {
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_TRUE(c.got.error().Is(*c.fails)) << c.got.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(c.got.error().message(), c.message);
    }
  }
}

Result<rowList> noRows(const Context&, Reader&, const std::vector<value::Value>&) {
  return rowList{};
}
Result<std::int64_t> noCount(const Context&, Writer&, const std::vector<value::Value>&) {
  return 0;
}

TEST(BindTest, Refusals) {
  struct Case {
    std::string name;
    Statements table;
    std::vector<store::Statement> declared{};
    const ErrorKind* fails = nullptr;
    std::string message{};  // the whole text, when given
  };
  const Case cases[] = {
      {"a read without a name", {.Reads = {{"", noRows}}}, {}, &ErrSchema},
      {"a read without a function", {.Reads = {{"a.read", nullptr}}}, {}, &ErrSchema},
      {"a write without a name", {.Writes = {{"", noCount}}}, {}, &ErrSchema},
      {"a write without a function", {.Writes = {{"a.write", nullptr}}}, {}, &ErrSchema},
      {"a name in both tables that nothing declares",
       {.Reads = {{"a.both", noRows}}, .Writes = {{"a.both", noCount}}},
       {},
       &ErrSchema},
      {"a declared read found only among the writes",
       {.Writes = {{"a.count", noCount}}},
       {{.Name = "a.count"}},
       &ErrUnsupported,
       "zarerid: unsupported DBFCDX operation: missing native statement a.count"},
      {"the first missing statement ends the check",
       {.Reads = {{"a.read", noRows}}},
       {{.Name = "a.read"}, {.Name = "a.first", .Writes = true}, {.Name = "a.second"}},
       &ErrUnsupported,
       "zarerid: unsupported DBFCDX operation: missing native statement a.first"},
      {"a write that declares columns",
       {.Writes = {{"a.post", noCount}}},
       {{.Name = "a.post", .Writes = true, .Results = {{value::Integer}}}},
       nullptr,
       "store: statement a.post: Exec does not return columns"},
      {"a tally without its table",
       {.Tallied = {{"a.tally", {.Row = [](const record::Record&) {
                                   return Result<std::optional<std::vector<value::Value>>>();
                                 }}}}},
       {},
       &ErrSchema},
      {"a tally without its row", {.Tallied = {{"a.tally", {.Table = "items"}}}}, {}, &ErrSchema},
      {"a name both read and tallied",
       {.Reads = {{"a.both", noRows}},
        .Tallied = {{"a.both", {.Table = "items", .Row = [](const record::Record&) {
                                  return Result<std::optional<std::vector<value::Value>>>();
                                }}}}},
       {},
       &ErrSchema},
      {"a streamed read without a function", {.Streamed = {{"a.each", nullptr}}}, {}, &ErrSchema},
      {"a name both read and streamed",
       {.Reads = {{"a.both", noRows}},
        .Streamed = {{"a.both", [](const Context&, Reader&, const std::vector<value::Value>&) {
                        return Result<RowBatches>();
                      }}}},
       {},
       &ErrSchema},
      {"a result scale on a text",
       {.Reads = {{"a.list", noRows}}},
       {{.Name = "a.list", .Results = {{value::Integer}, {value::Text, 2}}}},
       nullptr,
       "store: statement a.list result 2 has invalid type/scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Statements> bound = c.table.bind(c.declared);
    ASSERT_FALSE(bound);
    if (c.fails != nullptr) {
      EXPECT_TRUE(bound.error().Is(*c.fails)) << bound.error().message();
    }
    if (!c.message.empty()) {
      EXPECT_EQ(bound.error().message(), c.message);
    }
  }

  Statements table{.Reads = {{"a.read", noRows}, {"a.spare", noRows}},
                   .Writes = {{"a.write", noCount}}};
  std::vector<store::Statement> declared = {{.Name = "a.read"},
                                            {.Name = "a.write", .Writes = true}};
  Result<Statements> bound = table.bind(declared);
  ASSERT_TRUE(bound) << bound.error().message();
  EXPECT_TRUE(bound->Reads.contains("a.spare"));
  EXPECT_EQ(bound->Writes.size(), 1u);
}

// ITEMS (NAME C6, QTY N5) of Ann 3, Bob 1 and Cid 2, opened with natives
// of the test's own: besides the fixed statements, "look" and "probe" run
// whatever the test puts into look_ and probe_ on their views.
class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteTable(
        folder_.File("ITEMS.DBF"),
        {{.name = "NAME", .type = 'C', .length = 6}, {.name = "QTY", .type = 'N', .length = 5}},
        {" Ann       3", " Bob       1", " Cid       2"});
  }

  void TearDown() override {
    if (db_ != nullptr) (void)db_->Close();
  }

  void open(const std::string& access = "exclusive-workspace") {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close());
    }
    Driver driver;
    driver.Statements = natives();
    std::vector<store::Statement> declared = {{.Name = "items.last", .Results = {{value::Text}}},
                                              {.Name = "items.quantities",
                                               .Results = {{value::Integer}}},
                                              {.Name = "items.names", .Results = {{value::Text}}},
                                              {.Name = "items.each",
                                               .Results = {{value::Text}, {value::Integer}}},
                                              {.Name = "items.bump", .Writes = true}};
    auto opened = testing::OpenDatabase(Context::Background(), access, folder_.path(), dictionary(),
                                        std::move(driver), declared);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  static dict::Dictionary dictionary() {
    dict::Entity items{
        .name = "items",
        .table = "ITEMS",
        .key = {"id"},
        .fields = {{.name = "id", .column = "RECNO", .type = value::Integer},
                   {.name = "name", .column = "NAME", .type = value::Text, .width = 6},
                   {.name = "qty", .column = "QTY", .type = value::Integer}},
        .exposure = "read",
    };
    return {.format = 1, .app = "test", .entities = {items}};
  }

  // "items.last": the names of the last `n` items in record order, or
  // none for an n of 0. "items.names": every item's name, kept; counts its
  // reads in names_read_. "items.quantities": the distinct quantities but
  // 0, tallied; counts the records it looks at in tallied_. "items.bump":
  // adds 1 to the QTY of item `id`.
  // "items.broken": runs probe_, then fails. "items.each": every item's
  // name and quantity in record order, streamed a record a batch; counts
  // the batches it reads in batches_.
  Statements natives() {
    Statements out;
    out.Streamed["items.each"] = [this](const Context&, Reader&,
                                        const std::vector<value::Value>&) -> Result<RowBatches> {
      return [this, at = store::Cursor{}, done = false](const Context& ctx,
                                                        Reader& r) mutable -> Result<rowList> {
        if (done) return rowList{};
        const store::Select one{.Entity = "items",
                                .Key = "by_recno",
                                .From = at.empty() ? store::Position::First : store::Position::After,
                                .At = at,
                                .Limit = 1};
        TY_ASSIGN_OR_RETURN(store::Page page, r.Select(ctx, one));
        ++batches_;
        done = !page.HasNext;
        if (!page.Cursors.empty()) at = page.Cursors.back();
        rowList out;
        for (const record::Record& row : page.Rows) {
          out.push_back({row.Values->at("name"), row.Values->at("qty")});
        }
        return out;
      };
    };
    out.Reads["items.names"] = [this](const Context& ctx, Reader& r,
                                      const std::vector<value::Value>&) -> Result<rowList> {
      ++names_read_;
      store::Select all{
          .Entity = "items", .Key = "by_recno", .From = store::Position::First, .Limit = 100};
      TY_ASSIGN_OR_RETURN(store::Page page, r.Select(ctx, all));
      rowList out;
      for (const record::Record& row : page.Rows) out.push_back({row.Values->at("name")});
      return out;
    };
    out.Kept["items.names"] = {"items"};
    out.Tallied["items.quantities"] = {
        .Table = "items",
        .Fields = {"qty"},
        .Row = [this](const record::Record& row)
            -> Result<std::optional<std::vector<value::Value>>> {
          ++tallied_;
          const value::Value& qty = row.Values->at("qty");
          if (qty.Integer().value() == 0) return std::nullopt;
          return std::vector<value::Value>{qty};
        }};
    out.Reads["items.last"] = [](const Context& ctx, Reader& r,
                                 const std::vector<value::Value>& args) -> Result<rowList> {
      std::int64_t n = args.at(0).Integer().value();
      if (n == 0) return rowList{};
      store::Select last{
          .Entity = "items", .Key = "by_recno", .From = store::Position::Last, .Limit = n};
      TY_ASSIGN_OR_RETURN(store::Page page, r.Select(ctx, last));
      rowList out;
      for (const record::Record& row : page.Rows) out.push_back({row.Values->at("name")});
      return out;
    };
    out.Reads["look"] = [this](const Context&, Reader& r,
                               const std::vector<value::Value>&) -> Result<rowList> {
      look_(r);
      return rowList{};
    };
    out.Writes["items.bump"] = [](const Context& ctx, Writer& w,
                                  const std::vector<value::Value>& args) -> Result<std::int64_t> {
      record::ID id{args.at(0)};
      TY_ASSIGN_OR_RETURN(record::Record row, w.Get(ctx, "items", id));
      std::int64_t qty = row.Values->at("qty").Integer().value();
      TY_TRY(w.Update(ctx, "items", id, row.Version, {{"qty", integer(qty + 1)}}));
      return 1;
    };
    out.Writes["probe"] = [this](const Context& ctx, Writer& w,
                                 const std::vector<value::Value>&) -> Result<std::int64_t> {
      probe_(ctx, w);
      return 0;
    };
    out.Writes["items.broken"] = [this](const Context& ctx, Writer& w,
                                        const std::vector<value::Value>&) -> Result<std::int64_t> {
      probe_(ctx, w);
      return std::unexpected(Error::New("test: broken statement"));
    };
    return out;
  }

  std::unique_ptr<store::Tx> begin(TxMode mode = TxMode::Write) {
    return testing::BeginOrNull(*db_, mode, {.Actor = "ann", .Now = Instant{}});
  }

  // A close of the shared workspace that stores the tally, asked with the
  // files quiet.
  void closeWithTheTally() {
    open("shared-workspace");
    testing::AgeFiles(folder_.path());
    (void)readTexts("items.quantities");
    ASSERT_TRUE(db_->Close());
  }

  // A run of the shared workspace that commits `work` and is killed before
  // its close stores anything: the stored tallies stay as the close before
  // it left them.
  void killedAfter(const std::function<void(store::Tx&)>& work) {
    const std::string stored = folder_.path() + "/.tessaly/tallies.bin";
    const std::string before = readAll(stored).value_or("");
    open("shared-workspace");
    auto tx = begin();
    work(*tx);
    ASSERT_TRUE(tx->Commit());
    ASSERT_TRUE(db_->Close());
    std::ofstream(stored, std::ios::binary | std::ios::trunc) << before;
  }

  // The texts of the rows of a query.
  static std::vector<std::string> texts(store::Rows& rows) {
    std::vector<std::string> out;
    while (rows.Next()) out.push_back(rows.Values().at(0).String());
    return out;
  }

  // The texts of the rows of the query `name` in a read snapshot of its
  // own.
  std::vector<std::string> readTexts(std::string_view name) {
    auto tx = begin(TxMode::ReadSnapshot);
    Result<std::unique_ptr<store::Rows>> rows = tx->Query(ctx_, name, {});
    EXPECT_TRUE(rows) << rows.error().message();
    (void)tx->Rollback();
    return rows ? texts(**rows) : std::vector<std::string>{};
  }

  std::int64_t qty(std::int64_t id) {
    auto tx = begin(TxMode::ReadSnapshot);
    Result<record::Record> r = tx->Get(ctx_, "items", {integer(id)});
    (void)tx->Rollback();
    return r ? r->Values->at("qty").Integer().value() : -1;
  }

  // The bucket as a writer sees it in a new write snapshot, which it rolls
  // back.
  std::optional<Bucket> bucketLater(std::string_view bucket) {
    std::optional<Bucket> seen;
    auto probe = std::exchange(
        probe_, [&](const Context&, Writer& w) { seen = w.Annotations(bucket).value(); });
    auto tx = begin();
    EXPECT_TRUE(tx->Exec(ctx_, "probe", {}));
    (void)tx->Rollback();
    probe_ = std::move(probe);
    return seen;
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::unique_ptr<database> db_;
  int names_read_ = 0;
  int tallied_ = 0;
  int batches_ = 0;
  std::function<void(Reader&)> look_ = [](Reader&) {};
  std::function<void(const Context&, Writer&)> probe_ = [](const Context&, Writer&) {};
};

TEST_F(StatementsTest, QueryAndExec) {
  open();
  auto tx = begin();
  Result<std::int64_t> bumped = tx->Exec(ctx_, "items.bump", {integer(2)});
  ASSERT_TRUE(bumped) << bumped.error().message();
  EXPECT_EQ(*bumped, 1);

  Result<std::unique_ptr<store::Rows>> rows = tx->Query(ctx_, "items.last", {integer(2)});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE((*rows)->Next());
  std::vector<value::Value> first = (*rows)->Values();
  first.clear();
  EXPECT_EQ((*rows)->Values(), std::vector<value::Value>{text("Bob")});
  EXPECT_EQ(texts(**rows), std::vector<std::string>{"Cid"});
  EXPECT_TRUE((*rows)->Values().empty());
  EXPECT_TRUE((*rows)->Err());
  EXPECT_TRUE((*rows)->Close());
  EXPECT_FALSE((*rows)->Next());

  Result<std::unique_ptr<store::Rows>> none = tx->Query(ctx_, "items.last", {integer(0)});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE((*none)->Next());
  EXPECT_TRUE((*none)->Values().empty());

  // Native orders are the statements' own.
  Result<store::Page> page = tx->Select(
      ctx_, {.Entity = "items", .Key = "by_recno", .From = store::Position::First, .Limit = 1});
  EXPECT_TRUE(!page && page.error().Is(ErrUnknown));
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(qty(2), 2);

  auto [ended, cancel] = WithCancel(ctx_);
  cancel();
  auto read = begin(TxMode::ReadSnapshot);
  expectRefusals(std::vector<refusal>{
      {"query of a write", statusOf(read->Query(ctx_, "items.bump", {})), &ErrUnknown,
       "store: unknown entity, field, statement or sequence: query items.bump"},
      {"query of no statement", statusOf(read->Query(ctx_, "nope", {})), &ErrUnknown},
      {"query with an ended context", statusOf(read->Query(ended, "items.last", {integer(1)})),
       &ErrCanceled},
      {"exec in a read snapshot", statusOf(read->Exec(ctx_, "items.bump", {integer(1)})),
       &ErrReadOnly},
  });
  (void)read->Rollback();

  tx = begin();
  expectRefusals(std::vector<refusal>{
      {"exec of a read", statusOf(tx->Exec(ctx_, "items.last", {})), &ErrUnknown,
       "store: unknown entity, field, statement or sequence: exec items.last"},
      {"exec with an ended context", statusOf(tx->Exec(ended, "items.bump", {integer(1)})),
       &ErrCanceled},
  });
  EXPECT_TRUE(tx->Commit()) << "refusals before a function runs leave the unit sound";
  EXPECT_TRUE(tx->Query(ctx_, "items.last", {integer(1)}).error().Is(ErrClosedPipe));
  EXPECT_TRUE(tx->Exec(ctx_, "items.bump", {integer(1)}).error().Is(ErrClosedPipe));
}

TEST_F(StatementsTest, OnAReadOnlyDatabase) {
  open("exclusive-readonly");
  std::optional<Bucket> bucket{Bucket{}};
  look_ = [&](Reader& r) { bucket = r.Annotations("jobs").value(); };
  auto tx = begin(TxMode::ReadSnapshot);
  Result<std::unique_ptr<store::Rows>> rows = tx->Query(ctx_, "items.last", {integer(1)});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(texts(**rows), std::vector<std::string>{"Cid"});
  ASSERT_TRUE(tx->Query(ctx_, "look", {}));
  EXPECT_EQ(bucket, std::nullopt);
  EXPECT_TRUE(tx->Exec(ctx_, "items.bump", {integer(1)}).error().Is(ErrReadOnly));
  (void)tx->Rollback();
}

TEST_F(StatementsTest, AFailingWriteFailsTheUnit) {
  struct Case {
    std::string name;
    std::function<void(const Context&, Writer&)> before;  // what the statement does first
  };
  const Case cases[] = {
      {"after an annotation",
       [](const Context&, Writer& w) { EXPECT_TRUE(w.Annotate("jobs", "k", "v")); }},
      {"after a table write",
       [](const Context& ctx, Writer& w) {
         EXPECT_TRUE(w.Update(ctx, "items", {integer(1)}, 1, {{"qty", integer(9)}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    const std::int64_t first = qty(1);
    probe_ = c.before;
    auto tx = begin();
    Result<std::int64_t> broken = tx->Exec(ctx_, "items.broken", {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "test: broken statement");

    Result<std::int64_t> next = tx->Exec(ctx_, "items.bump", {integer(2)});
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().Is(broken.error()));
    Status update = tx->Update(ctx_, "items", {integer(3)}, 1, {});
    ASSERT_FALSE(update);
    EXPECT_TRUE(update.error().Is(broken.error()));
    Status commit = tx->Commit();
    ASSERT_FALSE(commit);
    EXPECT_TRUE(commit.error().Is(broken.error())) << commit.error().message();
    // The unit is rolled back whole, its table write among the rest.
    EXPECT_FALSE(commit.error().Is(ErrPartialWrite)) << commit.error().message();
    EXPECT_EQ(qty(1), first);
    EXPECT_EQ(qty(2), 1);
    EXPECT_EQ(bucketLater("jobs"), std::nullopt);
  }
}

TEST_F(StatementsTest, AnnotationsLiveInTheUnit) {
  open();
  probe_ = [](const Context&, Writer& w) {
    EXPECT_EQ(w.Annotations("jobs").value(), std::nullopt);
    EXPECT_TRUE(w.Annotate("jobs", "k", "v"));
    EXPECT_TRUE(w.Annotate("jobs", "empty", ""));
    EXPECT_TRUE(w.Annotate("jobs", "gone", "x"));
    EXPECT_TRUE(w.DeleteAnnotation("jobs", "gone"));
    EXPECT_TRUE(w.DeleteAnnotation("jobs", "never"));
    EXPECT_TRUE(w.DeleteAnnotation("nothing", "never"));
    EXPECT_TRUE(w.Annotate("jobs", "", "v").error().Is(ErrUnknown));
    EXPECT_TRUE(w.Annotate("", "k", "v").error().Is(ErrUnknown));
  };
  const Bucket written{{"empty", ""}, {"k", "v"}};
  std::optional<Bucket> seen;
  look_ = [&](Reader& r) { seen = r.Annotations("jobs").value(); };

  auto tx = begin();
  ASSERT_TRUE(tx->Exec(ctx_, "probe", {}));
  ASSERT_TRUE(tx->Query(ctx_, "look", {}));
  EXPECT_EQ(seen, written) << "a read statement of the unit sees them";
  ASSERT_TRUE(tx->Rollback());
  EXPECT_EQ(bucketLater("jobs"), std::nullopt);

  tx = begin();
  ASSERT_TRUE(tx->Exec(ctx_, "probe", {}));
  ASSERT_TRUE(tx->Commit());
  open();
  EXPECT_EQ(bucketLater("jobs"), written);
  seen.reset();
  tx = begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx->Query(ctx_, "look", {}));
  EXPECT_EQ(seen, written);
  (void)tx->Rollback();
}

// Every call of a function on its view takes the database mutex for
// itself alone, statements run through the view included.
TEST_F(StatementsTest, AStatementCallsAnother) {
  open();
  probe_ = [&](const Context& ctx, Writer& w) {
    ASSERT_TRUE(db_->mu.try_lock()) << "the function runs without the database mutex";
    db_->mu.unlock();
    Result<std::int64_t> bumped = w.Exec(ctx, "items.bump", {integer(3)});
    EXPECT_EQ(bumped.value_or(0), 1);
    EXPECT_TRUE(w.Annotate("jobs", "k", "v"));
    Result<std::unique_ptr<store::Rows>> rows = w.Query(ctx, "items.last", {integer(1)});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(texts(**rows), std::vector<std::string>{"Cid"});
    Result<record::Record> cid = w.Get(ctx, "items", {integer(3)});
    ASSERT_TRUE(cid) << cid.error().message();
    EXPECT_EQ(cid->Values->at("qty"), integer(3));
    EXPECT_TRUE(
        w.Reposition(ctx, "items", "by_recno", integer(3), integer(1), integer(0), integer(2))
            .error()
            .Is(ErrUnknown))
        << "no chain";
    EXPECT_TRUE(
        w.PositionHistory(ctx, "items", "by_recno", integer(1), integer(0)).error().Is(ErrUnknown));
  };
  auto tx = begin();
  Result<std::int64_t> count = tx->Exec(ctx_, "probe", {});
  ASSERT_TRUE(count) << count.error().message();
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(qty(3), 3);
}

// The rows of "items.each" as the rows of a query give them, a text of
// name and quantity each.
std::vector<std::string> namesAndQuantities(store::Rows& rows) {
  std::vector<std::string> out;
  while (rows.Next()) {
    const std::vector<value::Value> row = rows.Values();
    out.push_back(row.at(0).String() + " " + row.at(1).String());
  }
  return out;
}

// A streamed read reads a batch only when its rows are reached, and none
// after it was closed or its snapshot ended; in a write unit it reads
// every batch at the query, so that the unit's later writes do not show.
TEST_F(StatementsTest, AStreamedReadReadsAsItsRowsAreVisited) {
  open();
  const std::vector<std::string> all = {"Ann 3", "Bob 1", "Cid 2"};
  auto tx = begin(TxMode::ReadSnapshot);
  Result<std::unique_ptr<store::Rows>> rows = tx->Query(ctx_, "items.each", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(batches_, 0);
  ASSERT_TRUE((*rows)->Next());
  EXPECT_EQ(batches_, 1);
  EXPECT_EQ((*rows)->Values(), (std::vector<value::Value>{text("Ann"), integer(3)}));
  ASSERT_TRUE((*rows)->Next());
  EXPECT_EQ(batches_, 2);
  EXPECT_EQ(namesAndQuantities(**rows), std::vector<std::string>{"Cid 2"});
  EXPECT_TRUE((*rows)->Err());
  EXPECT_TRUE((*rows)->Values().empty());

  // A statement run between two batches, as a caller looks something up
  // while it goes through the rows.
  batches_ = 0;
  rows = tx->Query(ctx_, "items.each", {});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE((*rows)->Next());
  Result<std::unique_ptr<store::Rows>> last = tx->Query(ctx_, "items.last", {integer(1)});
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(texts(**last), std::vector<std::string>{"Cid"});
  EXPECT_EQ(namesAndQuantities(**rows), (std::vector<std::string>{"Bob 1", "Cid 2"}));
  EXPECT_EQ(batches_, 3);

  batches_ = 0;
  rows = tx->Query(ctx_, "items.each", {});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE((*rows)->Next());
  EXPECT_TRUE((*rows)->Close());
  EXPECT_FALSE((*rows)->Next());
  EXPECT_TRUE((*rows)->Err());
  EXPECT_TRUE((*rows)->Close()) << "a second close";
  EXPECT_EQ(batches_, 1);
  (void)tx->Rollback();

  // Rows that outlive their snapshot, ended or gone, read no further.
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "snapshot gone" : "snapshot ended");
    tx = begin(TxMode::ReadSnapshot);
    rows = tx->Query(ctx_, "items.each", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE((*rows)->Next());
    (void)tx->Rollback();
    if (gone) tx.reset();
    EXPECT_FALSE((*rows)->Next());
    EXPECT_TRUE((*rows)->Err().error().Is(ErrClosedPipe)) << (*rows)->Err().error().message();
  }

  tx = begin();
  batches_ = 0;
  rows = tx->Query(ctx_, "items.each", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(batches_, 3);
  ASSERT_TRUE(tx->Exec(ctx_, "items.bump", {integer(1)}));
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(namesAndQuantities(**rows), all) << "as the unit stood at the query";
  EXPECT_EQ(qty(1), 4);
}

// A value a batch cannot read ends the rows at the batch it is met in
// (a page read looks one record past its last), the rows of the batches
// before it given, with the driver's own naming of it.
TEST_F(StatementsTest, AStreamedReadEndsWithTheValueItCannotRead) {
  testing::WriteTable(
      folder_.File("ITEMS.DBF"),
      {{.name = "NAME", .type = 'C', .length = 6}, {.name = "QTY", .type = 'N', .length = 5}},
      {" Ann       3", " Bob       1", " Cid       2", " Dee      4x"});
  open();
  auto tx = begin(TxMode::ReadSnapshot);
  Result<std::unique_ptr<store::Rows>> rows = tx->Query(ctx_, "items.each", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(namesAndQuantities(**rows), (std::vector<std::string>{"Ann 3", "Bob 1"}));
  const Status err = (*rows)->Err();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Is(ErrDamaged)) << err.error().message();
  EXPECT_NE(err.error().message().find("Record 4 of the table ITEMS.DBF"), std::string::npos)
      << err.error().message();
  EXPECT_NE(err.error().message().find("field QTY"), std::string::npos) << err.error().message();
  EXPECT_FALSE((*rows)->Next()) << "an error ends the rows";
  EXPECT_EQ(batches_, 2);
  (void)tx->Rollback();
}

// A kept read answers later snapshots from what it read until its table
// changes: by a write of the unit, by a write of another process, or by
// nobody while the file is not yet quiet; other commits keep it, and a
// commit that wrote the table explains the file's new times.
TEST_F(StatementsTest, AKeptReadAnswersUntilItsTableChanges) {
  auto quiet = [&] {
    std::filesystem::last_write_time(
        folder_.File("ITEMS.DBF"),
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  auto names = [&](store::Tx& tx) {
    Result<std::unique_ptr<store::Rows>> rows = tx.Query(ctx_, "items.names", {});
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? texts(**rows) : std::vector<std::string>{};
  };
  auto read = [&] {
    auto tx = begin(TxMode::ReadSnapshot);
    std::vector<std::string> out = names(*tx);
    (void)tx->Rollback();
    return out;
  };
  const std::vector<std::string> all = {"Ann", "Bob", "Cid"};
  open("shared-workspace");
  quiet();
  EXPECT_EQ(read(), all);
  EXPECT_EQ(read(), all);
  EXPECT_EQ(names_read_, 1);

  // A unit that writes elsewhere is served, and its commit keeps the answer.
  probe_ = [](const Context&, Writer& w) { EXPECT_TRUE(w.Annotate("jobs", "k", "v")); };
  auto tx = begin();
  EXPECT_EQ(names(*tx), all);
  ASSERT_TRUE(tx->Exec(ctx_, "probe", {}));
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(read(), all);
  EXPECT_EQ(names_read_, 1);

  // The unit's own write.
  tx = begin();
  ASSERT_TRUE(tx->Exec(ctx_, "items.bump", {integer(2)}));
  EXPECT_EQ(names(*tx), all);
  EXPECT_EQ(names_read_, 2);
  ASSERT_TRUE(tx->Commit());
  // Just written by our own commit, the file need not stand a while.
  EXPECT_EQ(read(), all);
  EXPECT_EQ(read(), all);
  EXPECT_EQ(names_read_, 3);
  // Moved by nobody's commit, it must.
  std::filesystem::last_write_time(folder_.File("ITEMS.DBF"),
                                   std::filesystem::file_time_type::clock::now());
  EXPECT_EQ(read(), all);
  EXPECT_EQ(read(), all);
  EXPECT_EQ(names_read_, 5);
  quiet();
  EXPECT_EQ(read(), all);
  EXPECT_EQ(read(), all);
  EXPECT_EQ(names_read_, 6);

  // Another process's write.
  std::ofstream(folder_.File("dict.json")) << dictionary().ToJSON();
  testing::Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(peer.Ask("database " + folder_.path() + " " + folder_.File("dict.json") + " shared"),
            "ok");
  ASSERT_EQ(peer.Ask("delete items 2"), "ok");
  EXPECT_EQ(read(), (std::vector<std::string>{"Ann", "Cid"}));
  EXPECT_EQ(read(), (std::vector<std::string>{"Ann", "Cid"}));
  EXPECT_EQ(names_read_, 7);
}

// A kept read sees an edit of another xBase program, which moves no
// metadata of ours, at the next snapshot: one in place, and an appended
// record, which the pooled area's record count must learn of too.
TEST_F(StatementsTest, AKeptReadSeesAnotherProgramsEdit) {
  struct edit {
    std::string name;
    testing::foreignChange change;
    std::vector<std::string> want;
  };
  const std::vector<edit> edits = {
      {"in place", {.recno = 2, .fields = {{"NAME", xbase::Value::Character("Bea")}}},
       {"Ann", "Bea", "Cid"}},
      {"appended", {.fields = {{"NAME", xbase::Value::Character("Dan")}}},
       {"Ann", "Bea", "Cid", "Dan"}},
  };
  auto read = [&] { return readTexts("items.names"); };
  open("shared-workspace");
  for (const edit& e : edits) {
    SCOPED_TRACE(e.name);
    testing::AgeFiles(folder_.path());
    const std::vector<std::string> before = read();
    const int reads = names_read_;
    EXPECT_EQ(read(), before);
    EXPECT_EQ(names_read_, reads);
    testing::EditAsAnotherProgram(folder_.File("ITEMS.DBF"), "", {e.change});
    EXPECT_EQ(read(), e.want);
  }
}

// A tally is read whole once; a commit of ours that wrote its table has
// only the records it wrote read again, appended ones too, and what they
// no longer give leaves the answer. A write of a program that keeps no
// metadata of ours is read whole again: one between two snapshots, and
// one made just before our unit's own first write to the table, which the
// file as that unit leaves it would otherwise vouch for.
TEST_F(StatementsTest, ATallyReadsAgainOnlyWhatOurCommitsWrote) {
  auto quantities = [&] { return readTexts("items.quantities"); };
  auto commit = [&](const std::function<void(store::Tx&)>& work) {
    auto tx = begin();
    work(*tx);
    ASSERT_TRUE(tx->Commit());
  };
  open("shared-workspace");
  testing::AgeFiles(folder_.path());
  EXPECT_EQ(quantities(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(quantities(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(tallied_, 3);

  // Bob's 1 becomes 2, which Cid has too; Dan is appended with 7.
  commit([&](store::Tx& tx) {
    ASSERT_TRUE(tx.Exec(ctx_, "items.bump", {integer(2)}));
    ASSERT_TRUE(tx.Insert(ctx_, "items", {{"name", text("Dan")}, {"qty", integer(7)}}));
  });
  EXPECT_EQ(quantities(), (std::vector<std::string>{"2", "3", "7"}));
  EXPECT_EQ(tallied_, 5);
  // Ann's 3 goes to 0, which gives no row, and Bob's 2 to 3; Cid leaves
  // with his 2 (a deleted record is not shown to the row).
  commit([&](store::Tx& tx) {
    Result<record::Record> ann = tx.Get(ctx_, "items", {integer(1)});
    ASSERT_TRUE(ann);
    ASSERT_TRUE(tx.Update(ctx_, "items", {integer(1)}, ann->Version, {{"qty", integer(0)}}));
    ASSERT_TRUE(tx.Exec(ctx_, "items.bump", {integer(2)}));
    Result<record::Record> cid = tx.Get(ctx_, "items", {integer(3)});
    ASSERT_TRUE(cid);
    ASSERT_TRUE(tx.SoftDelete(ctx_, "items", {integer(3)}, cid->Version));
  });
  EXPECT_EQ(quantities(), (std::vector<std::string>{"3", "7"}));
  EXPECT_EQ(quantities(), (std::vector<std::string>{"3", "7"}));
  EXPECT_EQ(tallied_, 7);

  // Another program's edit between two snapshots.
  testing::AgeFiles(folder_.path());
  testing::EditAsAnotherProgram(folder_.File("ITEMS.DBF"), "",
                                {{.recno = 4, .fields = {{"QTY", xbase::Value::Numeric(9)}}}});
  EXPECT_EQ(quantities(), (std::vector<std::string>{"3", "9"}));
  testing::AgeFiles(folder_.path());
  const int whole = tallied_;
  EXPECT_EQ(quantities(), (std::vector<std::string>{"3", "9"}));
  EXPECT_LT(whole, tallied_);
  EXPECT_EQ(quantities(), (std::vector<std::string>{"3", "9"}));
  const int kept = tallied_;

  // Another program's edit just before our unit's first write, to Bob.
  commit([&](store::Tx& tx) {
    testing::EditAsAnotherProgram(folder_.File("ITEMS.DBF"), "",
                                  {{.recno = 4, .fields = {{"QTY", xbase::Value::Numeric(8)}}}});
    ASSERT_TRUE(tx.Exec(ctx_, "items.bump", {integer(2)}));
  });
  EXPECT_EQ(quantities(), (std::vector<std::string>{"4", "8"}));
  EXPECT_LT(kept + 1, tallied_);
}

// The reads of one request that each need a tally read its table once
// between them, though the files are too fresh for the database to keep
// what was read; the next snapshot reads it again.
TEST_F(StatementsTest, AReadSnapshotReadsATallyOnce) {
  open("shared-workspace");
  auto tx = begin(TxMode::ReadSnapshot);
  for (int i = 0; i < 2; ++i) {
    Result<std::unique_ptr<store::Rows>> rows = tx->Query(ctx_, "items.quantities", {});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(texts(**rows), (std::vector<std::string>{"1", "2", "3"}));
  }
  (void)tx->Rollback();
  EXPECT_EQ(tallied_, 3);
  EXPECT_EQ(readTexts("items.quantities"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(tallied_, 6);
}

// A tally outlives a clean close: the next open answers it without reading
// the table, and a close after commits that wrote the table first reads
// what they wrote, so that the next open needs nothing either.
TEST_F(StatementsTest, ATallyOutlivesACleanClose) {
  auto quantities = [&] { return readTexts("items.quantities"); };
  open("shared-workspace");
  testing::AgeFiles(folder_.path());
  EXPECT_EQ(quantities(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(tallied_, 3);
  open("shared-workspace");
  EXPECT_EQ(quantities(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(tallied_, 3);

  // Bob's 1 becomes 2 just before the close, after the last ask.
  auto tx = begin();
  ASSERT_TRUE(tx->Exec(ctx_, "items.bump", {integer(2)}));
  ASSERT_TRUE(tx->Commit());
  ASSERT_TRUE(db_->Close());
  EXPECT_EQ(tallied_, 4);
  open("shared-workspace");
  EXPECT_EQ(quantities(), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(tallied_, 4);
}

// What a close stored serves no open after anything it does not show: each
// case changes the workspace after a clean close, and the next open reads
// the table whole and answers as that read does.
TEST_F(StatementsTest, AStoredTallyGivesWayToAnyChange) {
  const std::string dbf = folder_.File("ITEMS.DBF");
  const std::string stored = folder_.path() + "/.tessaly/tallies.bin";
  auto quantities = [&] { return readTexts("items.quantities"); };
  auto bytes = [](const std::string& path) { return readAll(path).value_or(""); };
  auto put = [](const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  };
  struct change {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> want;
  };
  const std::vector<change> changes = {
      {"another program's edit",
       [&] {
         testing::EditAsAnotherProgram(dbf, "",
                                       {{.recno = 1, .fields = {{"QTY", xbase::Value::Numeric(4)}}}});
       },
       {"1", "2", "4"}},
      {"a file replaced by one of the same size and times",
       [&] {
         const std::string copy = folder_.path() + "/copy.dbf";
         std::filesystem::copy_file(dbf, copy);
         testing::EditAsAnotherProgram(copy, "",
                                       {{.recno = 2, .fields = {{"QTY", xbase::Value::Numeric(5)}}}});
         std::filesystem::last_write_time(copy, std::filesystem::last_write_time(dbf));
         std::filesystem::rename(copy, dbf);
       },
       {"2", "4", "5"}},
      {"a commit of another process",
       [&] {
         std::ofstream(folder_.File("dict.json")) << dictionary().ToJSON();
         testing::Peer peer(TY_ZARERID_WORKSPACE_PEER);
         ASSERT_EQ(peer.Ask("database " + folder_.path() + " " + folder_.File("dict.json") +
                            " shared"),
                   "ok");
         ASSERT_EQ(peer.Ask("delete items 3"), "ok");
       },
       {"4", "5"}},
      {"a killed run that wrote the table, then another program's append",
       [&] {
         ASSERT_NO_FATAL_FAILURE(killedAfter(
             [&](store::Tx& tx) { ASSERT_TRUE(tx.Exec(ctx_, "items.bump", {integer(1)})); }));
         testing::EditAsAnotherProgram(dbf, "",
                                       {{.fields = {{"NAME", xbase::Value::Character("Eve")},
                                                    {"QTY", xbase::Value::Numeric(6)}}}});
       },
       {"5", "6"}},
      {"a torn file",
       [&] { put(stored, bytes(stored).substr(0, bytes(stored).size() / 2)); },
       {"5", "6"}},
      {"a damaged file",
       [&] {
         std::string damaged = bytes(stored);
         damaged[damaged.size() - 4] ^= 1;
         put(stored, damaged);
       },
       {"5", "6"}},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(closeWithTheTally());
    ASSERT_TRUE(std::filesystem::exists(stored));
    c.make();
    open("shared-workspace");
    const int before = tallied_;
    EXPECT_EQ(quantities(), c.want);
    EXPECT_LT(before, tallied_);
  }
}

// A run that a kill ended before its close left the tally that the close
// before it stored: the next open takes it up and reads again only the
// records that run's commits wrote, as the change log tells them, and
// answers as a read of the whole table does. A table that another program
// wrote after those commits is read whole (AStoredTallyGivesWayToAnyChange).
TEST_F(StatementsTest, AStoredTallyIsMendedOverAKilledRunsCommits) {
  auto quantities = [&] { return readTexts("items.quantities"); };
  // The first commit writes the metadata's document, which the change log
  // of every later one follows: Cid's 2 becomes 3.
  open("shared-workspace");
  {
    auto tx = begin();
    ASSERT_TRUE(tx->Exec(ctx_, "items.bump", {integer(3)}));
    ASSERT_TRUE(tx->Commit());
  }
  struct run {
    std::string name;
    std::function<void(store::Tx&)> work;
    std::vector<std::string> want;
    int reads;
  };
  const std::vector<run> runs = {
      {"a killed run that wrote the table",
       [&](store::Tx& tx) { ASSERT_TRUE(tx.Exec(ctx_, "items.bump", {integer(2)})); },
       {"2", "3"},
       1},
      {"a killed run that appended",
       [&](store::Tx& tx) {
         ASSERT_TRUE(tx.Insert(ctx_, "items", {{"name", text("Dan")}, {"qty", integer(7)}}));
         ASSERT_TRUE(tx.Exec(ctx_, "items.bump", {integer(1)}));
       },
       {"2", "3", "4", "7"},
       2},
      {"a killed run that moved only the metadata",
       [&](store::Tx& tx) {
         probe_ = [](const Context&, Writer& w) { EXPECT_TRUE(w.Annotate("jobs", "k", "v")); };
         ASSERT_TRUE(tx.Exec(ctx_, "probe", {}));
       },
       {"2", "3", "4", "7"},
       0},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(closeWithTheTally());
    ASSERT_NO_FATAL_FAILURE(killedAfter(r.work));
    open("shared-workspace");
    const int before = tallied_;
    EXPECT_EQ(quantities(), r.want);
    EXPECT_EQ(tallied_ - before, r.reads);
  }
}

// A stored tally forged with a valid digest gives nothing that the table
// does not: places for more records than the table has, or a row for
// record 0, which no record has, pass the file over before anything is
// laid out for them, and the next open reads the table afresh.
TEST_F(StatementsTest, AForgedStoredTallyIsReadAfresh) {
  const std::string stored = folder_.path() + "/.tessaly/tallies.bin";
  // The tally's JSON and the places of its records, one 32-bit number each.
  using edit = std::function<void(nlohmann::json& tally, std::string& places)>;
  const auto number = [](std::uint32_t n) {
    std::string bytes;
    appendNumber(bytes, n);
    return bytes;
  };
  const std::vector<std::pair<std::string, edit>> cases = {
      {"Records 4294967295",
       [](nlohmann::json& tally, std::string&) { tally["Records"] = 4294967295LL; }},
      {"a place for a record beyond the table",
       [&](nlohmann::json& tally, std::string& places) {
         tally["Records"] = tally["Records"].get<std::int64_t>() + 1;
         places += number(1);
       }},
      {"a row for record 0",
       [&](nlohmann::json&, std::string& places) { places.replace(0, 4, number(1)); }},
  };
  for (const auto& [name, forge] : cases) {
    SCOPED_TRACE(name);
    // A close that stored the tally, with the files quiet.
    open("shared-workspace");
    testing::AgeFiles(folder_.path());
    const std::vector<std::string> want = readTexts("items.quantities");
    ASSERT_TRUE(db_->Close());
    const std::string file = readAll(stored).value();
    const std::size_t body = file.find('\n') + 1;
    const std::size_t places = file.find('\n', body) + 1;
    nlohmann::json head = nlohmann::json::parse(file.substr(body, places - 1 - body));
    ASSERT_EQ(head["Tallies"].size(), 1u);
    std::string numbers = file.substr(places);
    forge(head["Tallies"][0], numbers);
    const std::string forged = head.dump() + "\n" + numbers;
    std::ofstream(stored, std::ios::binary | std::ios::trunc)
        << file.substr(0, file.find(' ')) + " " + Sha256Hex(forged) + "\n" + forged;
    open("shared-workspace");
    const int before = tallied_;
    EXPECT_EQ(readTexts("items.quantities"), want);
    EXPECT_LT(before, tallied_) << "taken up from the forged file";
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
