/*
 * Builds the database that the suite's tests run against and the helpers they use to write to it
 * and read it back. SetUp makes the subject, and Reopen opens a database through it with the
 * native bodies from DefaultSettings. The fixture's Begin stamps a transaction with the next
 * second of clock_, so a test can work out the time a write must carry. Write commits or rolls
 * back around a function, while Read, Fetch and FetchAll go through InSnapshot. Walking a select
 * to its end is left to SelectAll, which the native queries share.
 */
#include "tessaly/store/storetest/storetest.h"

#include <chrono>
#include <limits>
#include <utility>

namespace tessaly::store::storetest {
namespace {

dict::Field field(std::string name, value::Kind kind, int scale = 0) {
  // Copied before name is moved from: the initializers below run in order, so .name may already
  // have emptied the parameter when .column is set.
  std::string column = name;
  return dict::Field{.name = std::move(name),
                     .column = std::move(column),
                     .label = "",
                     .type = kind,
                     .scale = scale,
                     .blank = "null"};
}

dict::System systemColumns() {
  return dict::System{.version = "VERSION",
                      .deleted_at = "DELETED",
                      .updated_at = "UPDATED",
                      .updated_by = "UPDATER"};
}

Result<std::vector<std::vector<value::Value>>> countItems(const Context& ctx, Reader& reader,
                                                          const std::vector<value::Value>& args) {
  if (!args.empty())
    return std::unexpected(Errorf("{}: test.count takes no arguments", ErrUnknown));
  // Pages of two make the count cross page borders: the five items of InsertFive come as 2, 2 and
  // 1 rows and give 5.
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> rows,
                      SelectAll(ctx, reader, {.Entity = "items", .Key = "name", .Limit = 2}));
  return std::vector<std::vector<value::Value>>{
      {value::NewInteger(static_cast<std::int64_t>(rows.size()))}};
}

Result<std::vector<std::vector<value::Value>>> listPrices(const Context& ctx, Reader& reader,
                                                          const std::vector<value::Value>& args) {
  if (!args.empty())
    return std::unexpected(Errorf("{}: test.prices takes no arguments", ErrUnknown));
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> rows,
                      SelectAll(ctx, reader, {.Entity = "items", .Key = "name", .Limit = 10}));
  std::vector<std::vector<value::Value>> result;
  for (const record::Record& row : rows) {
    // The two values follow the order of Results in test.prices. at() throws on a missing field,
    // so a record must carry PRICE even when it was inserted without one, as the items of
    // InsertFive are.
    result.push_back({row.Values->at("NAME"), row.Values->at("PRICE")});
  }
  return result;
}

Result<std::int64_t> renameItem(const Context& ctx, Writer& writer,
                                const std::vector<value::Value>& args) {
  if (args.size() != 2 || args[0].Kind() != value::Integer || args[1].Kind() != value::Text) {
    return std::unexpected(Errorf("{}: test.rename takes an identity and a name", ErrUnknown));
  }
  record::ID id{args[0]};
  // Update needs the version it replaces and the caller gives none, so the record is read first in
  // the same transaction. The 1 returned is the number of items changed.
  TY_ASSIGN_OR_RETURN(record::Record row, writer.Get(ctx, "items", id));
  TY_TRY(writer.Update(ctx, "items", id, row.Version, {{"NAME", args[1]}}));
  return 1;
}

Result<std::int64_t> breakAfterWriting(const Context& ctx, Writer& writer,
                                       const std::vector<value::Value>&) {
  TY_TRY(writer.Insert(ctx, "items", {{"NAME", Text("half done")}}));
  return std::unexpected(Error::New("test: broken statement"));
}

}  // namespace

std::string TargetName(const ::testing::TestParamInfo<Target>& info) { return info.param.name; }

// The search keys use ID as their tie breaker, so items with equal or null names still have one
// definite order, and a cursor of the key's value and the ID marks one place in it.
dict::Dictionary Dictionary() {
  dict::Entity items{
      .record_order = "ID",
      .name = "items",
      .table = "ITEMS",
      .label = "Items",
      .key = {"ID"},
      .fields = {field("ID", value::Integer), field("NAME", value::Text),
                 field("CODE", value::Text), field("QTY", value::Integer),
                 field("PRICE", value::Decimal, 2), field("RATE", value::Float),
                 field("DAY", value::Date), field("AT", value::Timestamp), field("OK", value::Bool),
                 field("DATA", value::Bytes), field("NOTE", value::Text)},
      .search_keys =
          {
              {.name = "name",
               .parts = {{.field = "NAME"}},
               .nulls = "first",
               .tie_breaker = {"ID"}},
              {.name = "name_nocase",
               .parts = {{.field = "NAME", .collation = "nocase"}},
               .nulls = "first",
               .tie_breaker = {"ID"}},
              {.name = "code",
               .parts = {{.field = "CODE"}},
               .nulls = "last",
               .tie_breaker = {"ID"},
               .unique = true,
               .indexed = true},
              {.name = "qty_desc",
               .parts = {{.field = "QTY", .descending = true}},
               .nulls = "last",
               .tie_breaker = {"ID"}},
          },
      .exposure = "crud",
      .system = systemColumns(),
      .delete_mode = "soft",
  };
  dict::Entity lines{
      .record_order = "ID",
      .name = "lines",
      .table = "LINES",
      .label = "Lines",
      .key = {"ID"},
      .fields = {field("ID", value::Integer), field("ITEM", value::Integer),
                 field("POS", value::Integer), field("TEXT", value::Text)},
      .search_keys = {{.name = "item",
                       .parts = {{.field = "ITEM"}, {.field = "POS"}},
                       .nulls = "first",
                       .tie_breaker = {"ID"}}},
      .exposure = "crud",
      .system = systemColumns(),
      .delete_mode = "soft",
  };
  dict::Relation item_lines{.name = "item_lines",
                            .from = "items",
                            .from_keys = {"ID"},
                            .to = "lines",
                            .to_keys = {"ITEM"},
                            .many = true,
                            .missing = "blank"};
  return dict::Dictionary{.format = dict::FormatVersion,
                          .app = "storetest",
                          .entities = {std::move(items), std::move(lines)},
                          .relations = {std::move(item_lines)}};
}

std::vector<Statement> Statements() {
  return {
      {.Name = "test.count", .Results = {{value::Integer}}},
      {.Name = "test.prices", .Results = {{value::Text}, {value::Decimal, 2}}},
      {.Name = "test.rename", .Writes = true},
      {.Name = "test.broken", .Writes = true},
  };
}

Settings DefaultSettings() {
  // A sequence holds its last value, so test.counter at 41 gives 42 next. test.full is already at
  // the largest 64-bit integer, so its next value must overflow.
  return Settings{
      .sequences = {{"test.counter", 41}, {"test.full", std::numeric_limits<std::int64_t>::max()}},
      .queries = {{"test.count", countItems}, {"test.prices", listPrices}},
      .execs = {{"test.rename", renameItem}, {"test.broken", breakAfterWriting}},
  };
}

Result<std::vector<record::Record>> SelectAll(const Context& ctx, Reader& reader,
                                              store::Select select) {
  std::vector<record::Record> rows;
  select.From = Position::First;
  select.At.clear();
  while (true) {
    TY_ASSIGN_OR_RETURN(Page page, reader.Select(ctx, select));
    for (record::Record& row : page.Rows) rows.push_back(std::move(row));
    // Tested after the rows are kept, so the last page is not lost. The check for cursors also
    // guards back() below, which is undefined on an empty vector. Five names at Limit 2 go Ada and
    // Bea, then Cy and Dot after Bea, then Eve after Dot, where HasNext is false.
    if (!page.HasNext || page.Cursors.empty()) return rows;
    select.From = Position::After;
    select.At = std::move(page.Cursors.back());
  }
}

// Each driver's test instantiates the suite with its own target.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StoreTest);

// When an assertion in Reopen fails, GoogleTest skips the test body but still runs TearDown, which
// is why TearDown tests db_ for null.
void StoreTest::SetUp() {
  subject_ = GetParam().make();
  Reopen(DefaultSettings());
}

void StoreTest::TearDown() {
  if (db_) (void)db_->Close();
}

Result<std::unique_ptr<DB>> StoreTest::Open(const Settings& settings) {
  driver_ = subject_->NewDriver(settings);
  std::vector<Statement> statements = Statements();
  return driver_->Open(ctx_, {}, Dictionary(), statements);
}

void StoreTest::Reopen(const Settings& settings) {
  // The old database is closed and destroyed before Open replaces driver_, so it goes before its
  // driver does. A failure further down leaves db_ null.
  if (db_) (void)db_->Close();
  db_.reset();
  Result<std::unique_ptr<DB>> db = Open(settings);
  ASSERT_TRUE(db) << db.error().message();
  // Needed even with nothing to migrate: a database refuses Begin until Apply has run.
  Status applied = (*db)->Migrator().Apply(ctx_, {});
  ASSERT_TRUE(applied) << applied.error().message();
  db_ = std::move(*db);
}

Stamp StoreTest::NextStamp(std::string actor) {
  // The clock moves before it is read, so right after a Begin of the fixture At(clock_) is the
  // time of that transaction. Reads move it as well, so a test must note the time before its next
  // Read.
  return Stamp{.Actor = std::move(actor), .Now = At(++clock_)};
}

Result<std::unique_ptr<Tx>> StoreTest::Begin(TxMode mode, const Context& ctx) {
  return db_->Begin(ctx, mode, NextStamp());
}

Status StoreTest::Write(const std::function<Status(Tx&)>& fn) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, Begin(TxMode::Write));
  Status result = fn(*tx);
  // A failed commit is returned as it is. When fn fails, the result of Rollback is dropped so that
  // the caller sees the error of fn.
  if (result) return tx->Commit();
  (void)tx->Rollback();
  return result;
}

record::ID StoreTest::InsertItem(const record::ValueMap& values) {
  record::ID id;
  Status written = Write([&](Tx& tx) -> Status {
    TY_ASSIGN_OR_RETURN(id, tx.Insert(ctx_, "items", values));
    return {};
  });
  EXPECT_TRUE(written) << written.error().message();
  return id;
}

Result<record::Record> StoreTest::Read(std::string_view entity, const record::ID& id) {
  return InSnapshot<record::Record>([&](Tx& tx) { return tx.Get(ctx_, entity, id); });
}

Result<Page> StoreTest::Fetch(const store::Select& select) {
  return InSnapshot<Page>([&](Tx& tx) { return tx.Select(ctx_, select); });
}

Result<std::vector<record::Record>> StoreTest::FetchAll(const store::Select& select) {
  return InSnapshot<std::vector<record::Record>>(
      [&](Tx& tx) { return SelectAll(ctx_, tx, select); });
}

void StoreTest::InsertFive() {
  for (std::string_view name : {"Dot", "Ada", "Eve", "Bea", "Cy"}) {
    ids_[std::string(name)] = InsertItem({{"NAME", Text(name)}});
  }
}

// Gives the key's value and then its tie breaker, the ID. The name must be one that InsertFive
// inserted: for another, ids_ would make an empty identity, and front() on that is undefined.
Cursor StoreTest::CursorOf(const std::string& name) { return {Text(name), ids_[name].front()}; }

Page StoreTest::MustFetch(const store::Select& select) {
  Result<Page> page = Fetch(select);
  EXPECT_TRUE(page) << page.error().message();
  return page.value_or(Page{});
}

std::vector<std::string> StoreTest::MustFetchNames(const store::Select& select) {
  Result<std::vector<record::Record>> rows = FetchAll(select);
  EXPECT_TRUE(rows) << rows.error().message();
  return Names(rows.value_or(std::vector<record::Record>{}));
}

void StoreTest::ExpectSelected(const std::vector<SelectCase>& cases) {
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MustFetchNames({.Entity = "items", .Where = c.filter, .Key = c.key, .Limit = 2}),
              c.want);
  }
}

std::vector<std::string> StoreTest::Names(const std::vector<record::Record>& rows) {
  std::vector<std::string> names;
  for (const record::Record& row : rows) {
    auto it = row.Values->find("NAME");
    names.push_back(it == row.Values->end() ? "<none>" : it->second.String());
  }
  return names;
}

void ExpectRefusals(const std::vector<Refusal>& refusals) {
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // The statuses were gathered before this call, so the calls have already run. A status that
    // succeeded has no error to look at; it ends the loop, and the cases after it go unchecked.
    ASSERT_FALSE(refusal.status);
    if (refusal.want != nullptr) {
      EXPECT_TRUE(refusal.status.error().Is(*refusal.want)) << refusal.status.error().message();
    }
  }
}

// Text, Decimal, Float and Date take the value out of a result without testing it, so they must be
// given input that the constructors accept.
value::Value Text(std::string_view text) { return *value::NewText(text); }
value::Value Decimal(std::int64_t units, int scale) { return *value::NewDecimal(units, scale); }
value::Value Float(double number) { return *value::NewFloat(number); }
value::Value Bytes(std::vector<std::uint8_t> bytes) { return value::NewBytes(bytes); }
value::Value Date(std::string_view text) { return *value::ParseDate(text); }

// Counts from a fixed midnight in UTC, so At(1) is one second past it and the times do not depend
// on the system clock.
Instant At(int second) {
  return Instant{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}} +
         std::chrono::seconds{second};
}

}  // namespace tessaly::store::storetest
