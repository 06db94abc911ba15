// The fixture of the native statement tests: a copy of the legacy
// workspace opened with its driver configuration and the statements a
// test declares, one write transaction at a time, and the value makers
// the tests' tables use.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_NATIVES_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_NATIVES_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/bookings.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/fixed_clock.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs::testing {

using Rows = std::vector<std::vector<tessaly::value::Value>>;

inline tessaly::value::Value text(std::string_view s) { return tessaly::value::NewText(s).value(); }
inline tessaly::value::Value integer(std::int64_t n) { return tessaly::value::NewInteger(n); }
inline tessaly::value::Value date(std::string_view s) {
  return tessaly::value::ParseDate(s).value();
}
inline tessaly::value::Value money(std::int64_t cents) {
  return tessaly::value::NewDecimal(cents, 2).value();
}
inline tessaly::value::Value boolean(bool b) { return tessaly::value::NewBool(b); }
inline tessaly::value::Value nullText() { return tessaly::value::Null(tessaly::value::Text); }
inline tessaly::value::Value nullInteger() { return tessaly::value::Null(tessaly::value::Integer); }

// One row of one integer per record number.
inline Rows ids(std::initializer_list<std::int64_t> numbers) {
  Rows out;
  for (std::int64_t n : numbers) out.push_back({integer(n)});
  return out;
}

inline constexpr std::string_view kUnknown = "store: unknown entity, field, statement or sequence";
inline constexpr std::string_view kSchema =
    "store: database schema version does not match this program";

// A read statement of `columns` result kinds, or a write statement.
inline tessaly::store::Statement reads(std::string name,
                                       std::vector<tessaly::value::Kind> columns) {
  tessaly::store::Statement out{.Name = std::move(name)};
  for (tessaly::value::Kind kind : columns) out.Results.push_back({.Type = kind});
  return out;
}
inline tessaly::store::Statement writes(std::string name) {
  return {.Name = std::move(name), .Writes = true};
}
// The reads of the calendar configuration in force that every workspace
// answers: the stored configuration and the imported slot file.
inline std::vector<tessaly::store::Statement> calendarSettingReads() {
  return {reads("qs.report.calendar", {tessaly::value::Text}),
          reads("qs.report.importedSlots", {tessaly::value::Text, tessaly::value::Text})};
}

// The message of a failed result, empty on success.
template <class T>
std::string failure(const tessaly::Result<T>& result) {
  return result ? std::string() : result.error().message();
}

using StillClock = tessaly::FixedClock;

class NativesTest : public ::testing::Test {
 public:
  // Opens the copy with `statements` declared, after `bind` (when given)
  // has added its natives to the workspace's table, and begins a write
  // transaction.
  void open(std::vector<tessaly::store::Statement> statements,
            const std::function<void(tessaly::store::zarerid::Statements&)>& bind = {}) {
    legacy::Register();
    auto built = ZareridDefinition(copy_.path(), {.Currency = "$"}, true, false);
    ASSERT_TRUE(built) << built.error().message();
    ws_ = std::move(*built);
    if (bind) bind(ws_.Driver.Statements);
    ws_.Driver.Statements.Writes["test.annotate"] =
        [](const tessaly::Context&, tessaly::store::zarerid::Writer& writer,
           const std::vector<tessaly::value::Value>& args) -> tessaly::Result<std::int64_t> {
      TY_TRY(writer.Annotate(args[0].String(), args[1].String(), args[2].String()));
      return 1;
    };
    ws_.Driver.Statements.Reads["test.bucket"] =
        [](const tessaly::Context&, tessaly::store::zarerid::Reader& reader,
           const std::vector<tessaly::value::Value>& args) -> tessaly::Result<Rows> {
      TY_ASSIGN_OR_RETURN(auto bucket, reader.Annotations(args[0].String()));
      Rows rows;
      for (const auto& [key, entry] : bucket.value_or(tessaly::store::zarerid::Bucket{})) {
        rows.push_back({text(key), text(entry)});
      }
      return rows;
    };
    ws_.Driver.Statements.Writes["test.save_json"] =
        [](const tessaly::Context&, tessaly::store::zarerid::Writer& writer,
           const std::vector<tessaly::value::Value>& args) -> tessaly::Result<std::int64_t> {
      return saveZareridJSON(writer, args[0].String(), args[1].String(),
                             zareridReservation{.Minutes = 5, .Basis = "x"});
    };
    statements.push_back(writes("test.annotate"));
    statements.push_back(writes("test.save_json"));
    statements.push_back(reads("test.bucket", {tessaly::value::Text, tessaly::value::Text}));
    // The calendar configuration every workspace answers, in whose zone
    // new records are stamped.
    for (tessaly::store::Statement& calendar : calendarSettingReads()) {
      if (std::ranges::none_of(statements, [&](const tessaly::store::Statement& declared) {
            return declared.Name == calendar.Name;
          })) {
        statements.push_back(std::move(calendar));
      }
    }
    auto db = openWorkspace(ws_.Driver, copy_.path(), dictionaryOf(ws_.Definition), statements);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    begin();
  }
  void TearDown() override {
    if (tx_) (void)tx_->Rollback();
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  void begin() {
    auto tx = db_->Begin(tessaly::Context::Background(), tessaly::store::TxMode::Write,
                         {.Actor = "test"});
    ASSERT_TRUE(tx) << tx.error().message();
    tx_ = std::move(*tx);
  }
  // Commits and begins the next transaction.
  void commit() {
    auto done = tx_->Commit();
    ASSERT_TRUE(done) << done.error().message();
    begin();
  }
  // Ends the transaction, failed or not (whose rollback error callers
  // ignore), and begins the next.
  void rollback() {
    (void)tx_->Rollback();
    begin();
  }

  tessaly::Result<Rows> query(std::string_view name,
                              const std::vector<tessaly::value::Value>& args) {
    return queryRows(*tx_, name, args);
  }
  tessaly::Result<std::int64_t> exec(std::string_view name,
                                     const std::vector<tessaly::value::Value>& args) {
    return tx_->Exec(tessaly::Context::Background(), name, args);
  }

  // The error of a write that must fail, after which the failed unit is
  // rolled back and the next begun; empty when the write succeeded.
  std::string refused(std::string_view name, const std::vector<tessaly::value::Value>& args) {
    const std::string error = failure(exec(name, args));
    rollback();
    return error;
  }

  // Sets `key` of `bucket` to `entry`.
  void annotate(std::string_view bucket, std::string_view key, std::string_view entry) {
    auto done = exec("test.annotate", {text(bucket), text(key), text(entry)});
    EXPECT_TRUE(done) << done.error().message();
  }
  // Every entry of `bucket` as key and text.
  Rows bucket(std::string_view name) {
    auto rows = query("test.bucket", {text(name)});
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : Rows{};
  }

  // One read and what it must give: its rows, or the error's text.
  struct QueryCase {
    std::string name, statement;
    std::vector<tessaly::value::Value> args;
    Rows rows;
    std::string error;
  };
  void expectQueries(std::span<const QueryCase> cases) {
    for (const QueryCase& c : cases) {
      SCOPED_TRACE(c.name);
      auto rows = query(c.statement, c.args);
      EXPECT_EQ(failure(rows), c.error);
      if (rows) {
        EXPECT_EQ(*rows, c.rows);
      }
    }
  }

  // A new CUSTOMER record; gives its record number.
  std::int64_t customer(std::string_view phone, std::string_view name, std::string_view kind) {
    return insert("CUSTOMER",
                  {{"PHONE", text(phone)}, {"ACCT_NAME", text(name)}, {"SITE_BILL", text(kind)}});
  }

  // A new record of `entity` with `values`; gives its record number.
  std::int64_t insert(std::string_view entity, tessaly::record::ValueMap values) {
    auto id = tx_->Insert(tessaly::Context::Background(), entity, values);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id->front().Integer() : 0;
  }
  tessaly::record::Record get(std::string_view entity, std::int64_t id) {
    auto record = tx_->Get(tessaly::Context::Background(), entity, {integer(id)});
    EXPECT_TRUE(record) << record.error().message();
    return record ? *record : tessaly::record::Record{};
  }
  void update(std::string_view entity, std::int64_t id, tessaly::record::ValueMap values) {
    const tessaly::record::Record record = get(entity, id);
    EXPECT_TRUE(
        tx_->Update(tessaly::Context::Background(), entity, {integer(id)}, record.Version, values));
  }
  void softDelete(std::string_view entity, std::int64_t id) {
    const tessaly::record::Record record = get(entity, id);
    EXPECT_TRUE(
        tx_->SoftDelete(tessaly::Context::Background(), entity, {integer(id)}, record.Version));
  }

  WorkspaceCopy copy_;
  WorkspaceDefinition ws_;
  std::unique_ptr<tessaly::store::DB> db_;
  std::unique_ptr<tessaly::store::Tx> tx_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_NATIVES_TEST_UTIL_H_
