// The conformance suite of the storage contracts over new DBF tables, in an
// exclusive and in a shared workspace.
//
// The subject binds the suite's dictionary as a legacy application would
// declare it: the key becomes the record number, every other field a
// column of a table made afresh for each database, each search key a tag of
// a CDX file made beside it, and the lines of an item a linked-record chain
// whose pointer and identity fields the subject adds. Fields of kinds
// without a DBF type (floats, timestamps, bytes) are left out, and the
// suite skips what needs them or null texts and numbers, which DBF fields
// cannot tell from blanks. A tag cannot collate, so the case-blind key is
// served by a tag of the upper-cased name holding the keys of the "fold"
// normalizer, which orders and compares as the "nocase" collation does.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/store/storetest/storetest.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;

// The chain of the lines of an item: the item's head field, each line's
// next field and the identity text both repeat.
constexpr std::string_view kHead = "LINE_HEAD";
constexpr std::string_view kNext = "NEXT_LINE";
constexpr std::string_view kIdentity = "CHAIN_ID";

// The DBF column of each field the tables hold; none for the owner and the
// position of a line, which the chain shows and no column holds.
const std::map<std::string, std::optional<xbase::Field>, std::less<>> kColumns = {
    {"NAME", xbase::Field{.name = "NAME", .type = 'C', .length = 20}},
    {"CODE", xbase::Field{.name = "CODE", .type = 'C', .length = 10}},
    {"QTY", xbase::Field{.name = "QTY", .type = 'N', .length = 10}},
    {"PRICE", xbase::Field{.name = "PRICE", .type = 'N', .length = 12, .decimals = 2}},
    {"DAY", xbase::Field{.name = "DAY", .type = 'D', .length = 8}},
    {"OK", xbase::Field{.name = "OK", .type = 'L', .length = 1}},
    {"NOTE", xbase::Field{.name = "NOTE", .type = 'C', .length = 20}},
    {"ITEM", std::nullopt},
    {"POS", std::nullopt},
    {"TEXT", xbase::Field{.name = "TEXT", .type = 'C', .length = 20}},
    {std::string(kHead), xbase::Field{.name = std::string(kHead), .type = 'N', .length = 10}},
    {std::string(kNext), xbase::Field{.name = std::string(kNext), .type = 'N', .length = 10}},
    {std::string(kIdentity),
     xbase::Field{.name = std::string(kIdentity), .type = 'C', .length = 8}},
};

// The tag of each search key of the items; the lines' key is the chain's.
const std::map<std::string, Index> kItemTags = {
    {"name", {.Tag = "NAME", .Expression = "NAME"}},
    {"name_nocase", {.Tag = "NAME_NC", .Expression = "UPPER(NAME)", .Normalizer = "fold"}},
    {"code", {.Tag = "CODE", .Expression = "CODE"}},
    {"qty_desc", {.Tag = "QTY_DESC", .Expression = "DESCEND(QTY)"}},
};

dict::Field chainField(std::string_view name, value::Kind kind) {
  return dict::Field{.name = std::string(name), .column = std::string(name), .type = kind};
}

// The suite's dictionary as DBF tables hold it.
dict::Dictionary tableDictionary(dict::Dictionary d) {
  for (dict::Entity& entity : d.entities) {
    if (entity.name == "items") {
      entity.fields.push_back(chainField(kHead, value::Integer));
    } else {
      entity.fields.push_back(chainField(kNext, value::Integer));
    }
    entity.fields.push_back(chainField(kIdentity, value::Text));
    std::vector<dict::Field> kept;
    for (dict::Field field : entity.fields) {
      if (field.name == entity.key.front()) {
        field.column = "RECNO";
      } else if (auto column = kColumns.find(field.name); column == kColumns.end()) {
        continue;
      } else if (column->second) {
        field.width = column->second->length;
      }
      kept.push_back(std::move(field));
    }
    entity.fields = std::move(kept);
    for (dict::SearchKey& key : entity.search_keys) {
      for (dict::KeyPart& part : key.parts) {
        if (part.collation == keycodec::CollationNocase) {
          part.collation.clear();
          part.normalize = keycodec::NormalizeFold;
        }
      }
    }
  }
  return d;
}

// The driver of the subject's tables, with the suite's `settings`.
Driver tableDriver(const storetest::Settings& settings) {
  Driver driver;
  driver.Sequences = settings.sequences;
  driver.QueueRequests = true;
  driver.Tables["items"].Indexes = kItemTags;
  driver.Chains = {{.Relation = "item_lines",
                    .Head = std::string(kHead),
                    .Next = std::string(kNext),
                    .ParentIdentity = std::string(kIdentity),
                    .ChildIdentity = std::string(kIdentity),
                    .Key = "item",
                    .Position = "POS"}};
  for (const auto& [name, query] : settings.queries) driver.Statements.Reads[name] = query;
  for (const auto& [name, exec] : settings.execs) driver.Statements.Writes[name] = exec;
  return driver;
}

// Writes the empty tables of `tables` into `folder`, and the CDX file of
// the items' tags.
Status makeTables(const Folder& folder, const dict::Dictionary& tables) {
  for (const dict::Entity& entity : tables.entities) {
    std::vector<xbase::Field> columns;
    for (const dict::Field& field : entity.fields) {
      if (auto column = kColumns.find(field.name); column != kColumns.end() && column->second) {
        columns.push_back(*column->second);
      }
    }
    TY_TRY(
        xbase::Table::Create(xbase::Env::Default(), folder.File(entity.table + ".DBF"), columns));
  }
  xbase::Session session;
  TY_TRY(session.UseArea(folder.File("ITEMS.DBF"), "ITEMS", {.shared = false}));
  for (const auto& [key, index] : kItemTags) {
    TY_TRY(session.Current()->OrdCreate(
        {.bag = folder.File("ITEMS.CDX"), .tag = index.Tag, .key = index.Expression}));
  }
  return session.CloseArea();
}

// Makes each database's tables afresh in a folder of its own.
class tablesDriver final : public store::Driver {
 public:
  tablesDriver(const storetest::Settings& settings, std::string access)
      : driver_(tableDriver(settings)), access_(std::move(access)) {}

  std::string Name() const override { return driver_.Name(); }

  Result<std::unique_ptr<store::DB>> Open(const Context& ctx, const store::Config&,
                                          const dict::Dictionary& dictionary,
                                          std::span<const store::Statement> statements) override {
    folders_.push_back(std::make_unique<Folder>());
    const Folder& folder = *folders_.back();
    dict::Dictionary tables = tableDictionary(dictionary);
    TY_TRY(makeTables(folder, tables));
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
    return std::make_unique<tablesDriver>(settings, settings.shared ? "shared-workspace" : access_);
  }
  storetest::Faults* FaultsOf(store::DB&) override { return nullptr; }
  storetest::Holds Holds() const override { return {.rich_kinds = false, .nulls = false}; }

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
  dict::Dictionary d = tableDictionary(storetest::Dictionary());
  ASSERT_TRUE(makeTables(folder, d));
  d.entities.front().fields.push_back(storetest::Dictionary().entities.front().fields.at(5));
  ASSERT_EQ(d.entities.front().fields.back().type, value::Float);
  Result<std::unique_ptr<store::DB>> opened = tableDriver({}).Open(
      Context::Background(), {{"access", "exclusive-readonly"}, {"dir", folder.path()}}, d, {});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrUnsupported)) << opened.error().message();
}

}  // namespace
}  // namespace tessaly::store::zarerid
