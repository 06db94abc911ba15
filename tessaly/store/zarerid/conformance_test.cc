// The conformance suite of the storage contracts over new DBF tables, in an
// exclusive and in a shared workspace.
//
// The suite's dictionary asks for more than DBF tables hold: the kinds
// without a DBF type (floats, timestamps, bytes) and a case-blind or
// descending key order. The subject binds the rest: the key becomes the
// record number, every other field a column of a table made afresh for
// each database, and the keys it cannot serve are left out. Opening the
// suite's dictionary as it stands is refused, as the last test here shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessaly/store/storetest/storetest.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;

// The DBF column of each field the tables hold.
const std::map<std::string, xbase::Field> kColumns = {
    {"NAME", {.name = "NAME", .type = 'C', .length = 20}},
    {"CODE", {.name = "CODE", .type = 'C', .length = 10}},
    {"QTY", {.name = "QTY", .type = 'N', .length = 10}},
    {"PRICE", {.name = "PRICE", .type = 'N', .length = 12, .decimals = 2}},
    {"DAY", {.name = "DAY", .type = 'D', .length = 8}},
    {"OK", {.name = "OK", .type = 'L', .length = 1}},
    {"NOTE", {.name = "NOTE", .type = 'C', .length = 20}},
    {"ITEM", {.name = "ITEM", .type = 'N', .length = 10}},
    {"TEXT", {.name = "TEXT", .type = 'C', .length = 20}},
};

// The suite's dictionary as DBF tables can hold it.
dict::Dictionary tableDictionary(dict::Dictionary d) {
  for (dict::Entity& entity : d.entities) {
    std::vector<dict::Field> kept;
    for (dict::Field field : entity.fields) {
      if (field.name == entity.key.front()) {
        field.column = "RECNO";
      } else if (auto column = kColumns.find(field.name); column != kColumns.end()) {
        field.width = column->second.length;
      } else {
        continue;
      }
      kept.push_back(std::move(field));
    }
    entity.fields = std::move(kept);
    std::erase_if(entity.search_keys, [](const dict::SearchKey& key) {
      return key.name == "name_nocase" || key.name == "qty_desc";
    });
  }
  return d;
}

// Makes each database's tables afresh in a folder of its own.
class tableDriver final : public store::Driver {
 public:
  tableDriver(const storetest::Settings& settings, std::string access)
      : access_(std::move(access)) {
    driver_.Sequences = settings.sequences;
    driver_.QueueRequests = true;
    driver_.TemporaryOrders = true;
    for (const auto& [name, query] : settings.queries) driver_.Statements.Reads[name] = query;
    for (const auto& [name, exec] : settings.execs) driver_.Statements.Writes[name] = exec;
  }

  std::string Name() const override { return driver_.Name(); }

  Result<std::unique_ptr<store::DB>> Open(const Context& ctx, const store::Config&,
                                          const dict::Dictionary& dictionary,
                                          std::span<const store::Statement> statements) override {
    folders_.push_back(std::make_unique<Folder>());
    const Folder& folder = *folders_.back();
    dict::Dictionary tables = tableDictionary(dictionary);
    for (const dict::Entity& entity : tables.entities) {
      std::vector<xbase::Field> columns;
      for (const dict::Field& field : entity.fields) {
        if (auto column = kColumns.find(field.name); column != kColumns.end()) {
          columns.push_back(column->second);
        }
      }
      TY_TRY(
          xbase::Table::Create(xbase::Env::Default(), folder.File(entity.table + ".DBF"), columns));
    }
    return driver_.Open(ctx, {{"access", access_}, {"dir", folder.path()}}, tables, statements);
  }

 private:
  zarerid::Driver driver_;
  std::string access_;
  std::vector<std::unique_ptr<Folder>> folders_;
};

class subject final : public storetest::Subject {
 public:
  explicit subject(std::string access) : access_(std::move(access)) {}

  // A store the suite wants shared is a shared workspace on either target.
  std::unique_ptr<store::Driver> NewDriver(const storetest::Settings& settings) override {
    return std::make_unique<tableDriver>(settings, settings.shared ? "shared-workspace" : access_);
  }
  storetest::Faults* FaultsOf(store::DB&) override { return nullptr; }

 private:
  std::string access_;
};

storetest::Target target(std::string name, std::string access) {
  return {std::move(name), [access] { return std::make_unique<subject>(access); }};
}

using storetest::StoreTest;

INSTANTIATE_TEST_SUITE_P(Dbf, StoreTest,
                         ::testing::Values(target("exclusive", "exclusive-workspace"),
                                           target("shared", "shared-workspace")),
                         storetest::TargetName);

TEST(ConformanceTest, KindsWithoutADbfTypeAreRefused) {
  Folder folder;
  for (const char* table : {"ITEMS", "LINES"}) {
    testing::WriteTable(folder.File(std::string(table) + ".DBF"),
                        {{.name = "NAME", .type = 'C', .length = 20}}, {});
  }
  dict::Dictionary d = tableDictionary(storetest::Dictionary());
  d.entities.front().fields.push_back(storetest::Dictionary().entities.front().fields.at(5));
  ASSERT_EQ(d.entities.front().fields.back().type, value::Float);
  Result<std::unique_ptr<store::DB>> opened = Driver{}.Open(
      Context::Background(), {{"access", "exclusive-readonly"}, {"dir", folder.path()}}, d, {});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrUnsupported)) << opened.error().message();
}

}  // namespace
}  // namespace tessaly::store::zarerid
