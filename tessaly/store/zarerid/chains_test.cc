#include "tessaly/store/zarerid/chains.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/chains_test_util.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/select.h"
#include "tessaly/store/zarerid/stored.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/names.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace tessaly::store::zarerid {
namespace {

using testing::chainTables;
using testing::Folder;
using testing::kLegacyChains;
using testing::legacyChain;
using testing::legacyChained;
using testing::Peer;
using testing::rawRow;
using testing::readRaw;

const std::string kSchema(ErrSchema.text());

std::vector<std::int64_t> numbers(std::initializer_list<std::int64_t> list) { return list; }

value::Value integer(std::int64_t n) { return value::NewInteger(n); }
value::Value nullInteger() { return value::Null(value::Integer); }

// The chain tables opened as a database with one snapshot's areas active.
class ChainTest : public ::testing::Test {
 protected:
  // Writes `tables`, opens them with `access` and begins a snapshot. A
  // failed open is kept in opened_.
  void open(const chainTables& tables, const std::string& access = "exclusive-readonly") {
    folder_ = std::make_unique<Folder>();
    tables.Write(*folder_);
    openWritten(access);
  }

  // Opens the tables written in folder_ with `access` and begins a
  // snapshot.
  void openWritten(const std::string& access = "exclusive-readonly") {
    auto opened = testing::OpenDatabase(Context::Background(), access, folder_->path(),
                                        chainTables::Dictionary(), chainTables::Configured());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    Result<std::unique_ptr<snapshot>> s = testing::ActiveSnapshot(*db_);
    ASSERT_TRUE(s) << s.error().message();
    snap_ = std::move(*s);
  }

  // Gives the snapshot a metadata whose row stamps the areas read.
  metadata& withMetadata() {
    snap_->meta = std::make_unique<metadata>();
    for (auto& [name, a] : *snap_->areas) a.stamps = &(*snap_->meta->Rows)[name];
    return *snap_->meta;
  }

  void TearDown() override { close(); }

  // The notes owner of every order of the snapshot open, each order read
  // on its own.
  std::vector<value::Value> noteOwners(std::int64_t orders) {
    std::vector<value::Value> out;
    for (std::int64_t n = 1; n <= orders; ++n) {
      Result<record::Record> order = get("orders", n);
      EXPECT_TRUE(order) << order.error().message();
      out.push_back(order ? order->Values->at("qs_note_owner") : value::Value());
    }
    return out;
  }

  // Closes the database, for a case of a table to open another.
  void close() {
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
    snap_.reset();
    db_.reset();
  }

  Status ensure(std::string_view entity) {
    std::lock_guard lock(db_->mu);
    return ensureLinks(*snap_, Context::Background(), entity);
  }

  Result<record::Record> get(std::string_view entity, std::int64_t n) {
    return snap_->Get(Context::Background(), entity, {integer(n)});
  }

  area& at(const std::string& entity) { return snap_->areas->at(entity); }
  chainIndex& services() { return *at("or_lines").chains.at("by_order"); }

  // What `read` gives in a snapshot of `tables`, with `remember` in its
  // metadata when given, and then once the lines' chains are built whole
  // ("error: " and the build's failure when they cannot be); and whether
  // the first reading left the lines' chain partial, with its owners read.
  struct readings {
    std::string alone{};
    std::string whole{};
    bool partial = false;
    std::set<std::int64_t> walked{};
  };
  readings readAloneAndWhole(const chainTables& tables,
                             const std::function<void(metadata&)>& remember,
                             const std::function<std::string(store::Tx&)>& read) {
    open(tables);
    if (remember) remember(withMetadata());
    readings out{.alone = read(*snap_)};
    const auto& chains = at("or_lines").chains;
    out.partial = !chains.empty() && services().partial;
    if (out.partial) out.walked = services().walked;
    at("or_lines").chains.clear();
    db_->keptLinks.clear();
    Status built = ensure("or_lines");
    out.whole = built ? read(*snap_) : "error: " + built.error().message();
    if (built) {
      EXPECT_FALSE(services().partial);
    }
    close();
    return out;
  }
  chainIndex& notes() { return *at("notes").chains.at("by_owner"); }

  std::unique_ptr<Folder> folder_;
  std::unique_ptr<database> db_;
  std::unique_ptr<snapshot> snap_;
};

TEST(LinksTest, BindsEachChainToItsRelation) {
  Result<std::vector<linkSpec>> got =
      links(chainTables::Configured().Chains, chainTables::Dictionary());
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  const linkSpec& services = (*got)[0];
  EXPECT_EQ(services.Relation, "order_services");
  EXPECT_EQ(services.parent, "orders");
  EXPECT_EQ(services.child, "or_lines");
  EXPECT_EQ(services.owner, "qs_order_id");
  EXPECT_EQ(services.parentKey, "id");
  EXPECT_FALSE(services.shared);
  const linkSpec& notes = (*got)[1];
  EXPECT_EQ(notes.parentKey, "qs_note_owner");
  EXPECT_TRUE(notes.shared);
}

TEST(LinksTest, RefusesWhatNoChainCanServe) {
  const struct {
    std::string name;
    std::function<void(Chain&, dict::Dictionary&)> change;
  } cases[] = {
      {"an unknown relation", [](Chain& c, auto&) { c.Relation = "nothing"; }},
      {"a one-to-one relation", [](Chain&, dict::Dictionary& d) { d.relations[0].many = false; }},
      {"two from-keys",
       [](Chain&, dict::Dictionary& d) { d.relations[0].from_keys.push_back("id"); }},
      {"no to-key", [](Chain&, dict::Dictionary& d) { d.relations[0].to_keys.clear(); }},
      {"an unnamed relation",
       [](Chain& c, dict::Dictionary& d) { c.Relation = d.relations[0].name = ""; }},
      {"no key", [](Chain& c, auto&) { c.Key = ""; }},
      {"no position", [](Chain& c, auto&) { c.Position = ""; }},
      {"an unknown parent", [](Chain&, dict::Dictionary& d) { d.relations[0].from = "nobody"; }},
      {"a parent of two key fields",
       [](Chain&, dict::Dictionary& d) { d.entities[0].key.push_back("work_order"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chain> chains = chainTables::Configured().Chains;
    dict::Dictionary d = chainTables::Dictionary();
    c.change(chains[0], d);
    Result<std::vector<linkSpec>> got = links(chains, d);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kSchema);
  }
}

// Misfits that only the bound tables show, each refused by the open.
TEST(ValidateTest, TheOpenRefusesALinkTheBindingsDoNotFit) {
  auto field = [](dict::Dictionary& d, std::size_t entity, std::string_view name) -> dict::Field& {
    return *std::ranges::find(d.entities[entity].fields, name, &dict::Field::name);
  };
  const struct {
    std::string name;
    std::function<void(Driver&, dict::Dictionary&)> change;
  } cases[] = {
      {"a text head", [&](auto&, auto& d) { field(d, 0, "order_link").type = value::Text; }},
      {"a text count", [&](auto&, auto& d) { field(d, 0, "orderlines").type = value::Text; }},
      {"an unknown next", [](Driver& drv, auto&) { drv.Chains[0].Next = "no_link"; }},
      {"an integer parent identity",
       [](Driver& drv, auto&) { drv.Chains[0].ParentIdentity = "order_link"; }},
      {"an integer child identity",
       [](Driver& drv, auto&) { drv.Chains[0].ChildIdentity = "chain_link"; }},
      {"a head in the child", [](Driver& drv, auto&) { drv.Chains[0].Head = "chain_link"; }},
      {"a key the child lacks",
       [](auto&, dict::Dictionary& d) { d.entities[1].search_keys.pop_back(); }},
      {"a key in another order",
       [](auto&, dict::Dictionary& d) {
         std::swap(d.entities[1].search_keys[1].parts[0], d.entities[1].search_keys[1].parts[1]);
       }},
      {"a key with another tie breaker",
       [](auto&, dict::Dictionary& d) {
         d.entities[1].search_keys[1].tie_breaker = {"line_of", "id"};
       }},
      {"a relation from the child to itself",
       [](auto&, dict::Dictionary& d) { d.relations[0].from = "or_lines"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    chainTables::Example().Write(folder);
    Driver driver = chainTables::Configured();
    dict::Dictionary d = chainTables::Dictionary();
    c.change(driver, d);
    Result<std::unique_ptr<store::DB>> db = driver.Open(
        Context::Background(), {{"access", "exclusive-readonly"}, {"dir", folder.path()}}, d, {});
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().Is(ErrSchema)) << db.error().message();
  }
}

TEST_F(ChainTest, TheExampleBuildsItsIndexes) {
  open(chainTables::Example());
  metadata& meta = withMetadata();
  (*meta.Removed)["order_services"][9] = removedLink{.Owner = 7, .Position = 1};
  (*meta.Shared)["orders_notes"][9] = 8;
  const stampTime deleted_at = *stampTime::Parse("2024-03-05T14:07:09.000120001+01:00");
  (*meta.Rows)["orders"].insert_or_assign(3, rowStamp{.Version = 2, .DeletedAt = deleted_at});
  ASSERT_TRUE(ensure("or_lines"));

  chainIndex& lines = services();
  EXPECT_EQ(lines.order,
            numbers({1, 3, 12, 9, 15, 20, 2, 4, 5, 6, 7, 8, 10, 11, 13, 14, 16, 17, 18, 19, 21}));
  using range = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(lines.ranges, (std::map<std::int64_t, range>{{2, {0, 1}}, {3, {1, 2}}, {7, {2, 6}}}));
  for (std::size_t i = 0; i < lines.order.size(); ++i) EXPECT_EQ(lines.rank.at(lines.order[i]), i);
  EXPECT_EQ(lines.deleted, (std::set<std::int64_t>{3, 6}));
  EXPECT_EQ(lines.stale, (std::set<std::int64_t>{6}));
  EXPECT_EQ(lines.removed, (std::set<std::int64_t>{9}));
  // Order 6 is stale and order 10 beyond the table: neither is in scope.
  std::vector<std::uint8_t> scopes;
  for (std::int64_t n = 0; n <= 10; ++n) scopes.push_back(lines.scopeOf(n));
  EXPECT_EQ(scopes, (std::vector<std::uint8_t>{0, 1, 1, 2, 1, 1, 0, 1, 1, 1, 0}));
  // Only the deleted and the stale orders take an entry.
  EXPECT_EQ(lines.scopes, (std::map<std::int64_t, std::uint8_t>{{3, 2}, {6, 0}}));
  EXPECT_EQ(lines.frozen, (std::map<std::int64_t, stampTime>{{3, deleted_at}}));
  EXPECT_TRUE(lines.parents.empty());
  // The child table of the notes is built only for its own entity.
  EXPECT_TRUE(at("notes").chains.empty());

  // The parents read the owners of their shared notes.
  ASSERT_TRUE(ensure("orders"));
  EXPECT_EQ(notes().order, numbers({1, 2, 3}));
  EXPECT_EQ(notes().parents, (std::map<std::int64_t, std::int64_t>{{4, 4}, {5, 4}, {9, 8}}));
  EXPECT_EQ(notes().parentsOf(4), numbers({4, 5}));
  EXPECT_EQ(notes().scopeOf(8), chainIndex::kLiveParent);
  ASSERT_EQ(at("orders").shared.size(), 1u);
}

TEST_F(ChainTest, RecordsReadWithTheirOwnersAndPositions) {
  open(chainTables::Example());
  metadata& meta = withMetadata();
  (*meta.Removed)["order_services"][9] = removedLink{.Owner = 7, .Position = 1};
  const Instant frozen_at = *ParseRFC3339("2024-03-05T13:07:09Z");
  (*meta.Rows)["orders"].insert_or_assign(
      3, rowStamp{.Version = 2, .DeletedAt = stampTime::FromInstant(frozen_at)});
  const struct {
    std::string entity;
    std::int64_t n;
    std::string owner_field, position_field;
    value::Value owner, position;
    std::optional<Instant> deleted_at;
  } cases[] = {
      {"or_lines", 12, "qs_order_id", "qs_line_position", integer(7), integer(0), {}},
      {"or_lines", 15, "qs_order_id", "qs_line_position", integer(7), integer(1), {}},
      {"or_lines", 20, "qs_order_id", "qs_line_position", integer(7), integer(2), {}},
      {"or_lines", 1, "qs_order_id", "qs_line_position", integer(2), integer(0), {}},
      // A line of a deleted order reads as deleted when the order was.
      {"or_lines", 3, "qs_order_id", "qs_line_position", integer(3), integer(0), frozen_at},
      // A removed line keeps its former place.
      {"or_lines", 9, "qs_order_id", "qs_line_position", integer(7), integer(1),
       stampTime{}.ToInstant()},
      {"or_lines", 21, "qs_order_id", "qs_line_position", nullInteger(), nullInteger(), {}},
      {"notes", 2, "qs_note_owner", "qs_note_position", integer(4), integer(1), {}},
      {"notes", 3, "qs_note_owner", "qs_note_position", nullInteger(), nullInteger(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.entity, c.n));
    Result<record::Record> got = get(c.entity, c.n);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Values->at(c.owner_field), c.owner);
    EXPECT_EQ(got->Values->at(c.position_field), c.position);
    EXPECT_EQ(got->DeletedAt, c.deleted_at);
  }
  // Orders read the owner of their notes: the first order of a shared
  // chain, or themselves.
  for (const auto& [order, owner] : std::map<std::int64_t, std::int64_t>{{4, 4}, {5, 4}, {7, 7}}) {
    Result<record::Record> got = get("orders", order);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Values->at("qs_note_owner"), integer(owner)) << order;
  }
}

// A line of a deleted order reads as deleted when the order was, in the
// form the earlier release and our flushes leave it (marked deleted, its
// pointer kept) and in the form earlier flushes of ours left (unmarked,
// its pointer negated).
TEST_F(ChainTest, ALineOfADeletedOrderReadsDeletedWithIt) {
  const Instant deleted_at = *ParseRFC3339("2024-03-05T13:07:09Z");
  const struct {
    std::string name;
    testing::chainRow line;
  } cases[] = {
      {"marked, its pointer kept", {"A0003", 3, true}},
      {"unmarked, its pointer negated", {"A0003", -3, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chainTables tables = chainTables::Example();
    tables.lines[2] = c.line;
    close();
    open(tables);
    (*withMetadata().Rows)["orders"].insert_or_assign(
        3, rowStamp{.Version = 2, .DeletedAt = stampTime::FromInstant(deleted_at)});
    ASSERT_TRUE(ensure("or_lines"));
    EXPECT_EQ(services().frozen,
              (std::map<std::int64_t, stampTime>{{3, stampTime::FromInstant(deleted_at)}}));
    Result<record::Record> line = get("or_lines", 3);
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_EQ(line->Values->at("qs_order_id"), integer(3));
    EXPECT_EQ(line->DeletedAt, deleted_at);
  }
}

TEST_F(ChainTest, ABrokenChainOfALiveOrderFailsTheBuild) {
  const std::string reused = "orders record 7 order_link: " + kSchema + ": invalid or reused ";
  const std::string inconsistent = "orders record 7 order_link: " + kSchema + ": inconsistent ";
  const struct {
    std::string name;
    std::function<void(chainTables&)> change;
    std::string entity, message;
  } cases[] = {
      {"a pointer back into its own list", [](chainTables& t) { t.lines[19].link = 12; },
       "or_lines", reused + "or_lines RECNO 12"},
      {"a line that two orders reach",
       [](chainTables& t) {
         t.orders[0] = {"A0007", 15};
       },
       "or_lines", reused + "or_lines RECNO 15"},
      {"a pointer beyond the table", [](chainTables& t) { t.lines[19].link = 22; }, "or_lines",
       reused + "or_lines RECNO 22"},
      {"a line of another order", [](chainTables& t) { t.lines[14].identity = "A0008"; },
       "or_lines", inconsistent + "or_lines RECNO 15"},
      {"a pointer of 0", [](chainTables& t) { t.lines[14].link = 0; }, "or_lines",
       inconsistent + "or_lines RECNO 15"},
      {"a negative pointer", [](chainTables& t) { t.lines[14].link = -20; }, "or_lines",
       inconsistent + "or_lines RECNO 15"},
      {"a deleted line", [](chainTables& t) { t.lines[14].deleted = true; }, "or_lines",
       inconsistent + "or_lines RECNO 15"},
      {"a negative head", [](chainTables& t) { t.orders[6].link = -12; }, "or_lines",
       "orders record 7 order_link: " + kSchema + ": negative head -12"},
      {"a shared head of another identity", [](chainTables& t) { t.orders[4].identity = "A0005"; },
       "notes",
       "orders record 5 note_link: " + kSchema +
           ": notes RECNO 1 heads a chain of another identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chainTables tables = chainTables::Example();
    c.change(tables);
    open(tables);
    Status built = ensure(c.entity);
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().Is(ErrSchema));
    EXPECT_EQ(built.error().message(), c.message);
    // Nothing is kept: the next use builds again, and fails again.
    EXPECT_TRUE(at(c.entity).chains.empty());
    EXPECT_FALSE(get(c.entity, 1));
    close();
  }
}

// The records of `entity` whose `field` is `v`, as a walk of its key `key`
// reads them, a row a word: "number:owner/position" of the fields named,
// with "d" for one that reads as deleted; or the failure's text.
std::string placesOf(store::Tx& tx, std::string_view entity, std::string_view key,
                     std::string_view field, value::Value v, std::string_view owner_field,
                     std::string_view position_field) {
  Result<store::Page> page = tx.Select(
      Context::Background(),
      store::Select{.Entity = std::string(entity),
                    .Where = store::Filter{.All = true,
                                           .Conditions = {{.Field = std::string(field),
                                                           .Op = "=",
                                                           .Value = std::move(v)}}},
                    .Key = std::string(key),
                    .From = store::Position::First,
                    .Limit = 50,
                    .Deleted = store::DeletedScope::ActiveAndDeleted});
  if (!page) return "error: " + page.error().message();
  std::string out;
  for (const record::Record& r : page->Rows) {
    out += fmt::format("{}:{}/{}{} ", r.ID->front().String(), r.Values->at(std::string(owner_field)).String(),
                       r.Values->at(std::string(position_field)).String(), r.DeletedAt ? "d" : "");
  }
  return out;
}

// The children of one owner as a walk of the chain `key` of `entity` reads
// them (placesOf).
std::string childrenOf(store::Tx& tx, std::string_view entity, std::string_view key,
                       std::string_view owner_field, std::string_view position_field,
                       std::int64_t owner) {
  return placesOf(tx, entity, key, owner_field, integer(owner), owner_field, position_field);
}

std::string linesOf(store::Tx& tx, std::int64_t order) {
  return childrenOf(tx, "or_lines", "by_order", "qs_order_id", "qs_line_position", order);
}

// The lines of one order, read by following its chain alone, are what a
// build of every chain gives for it; a chain that such a reading cannot
// vouch for is built whole instead, with the build's answer or failure.
TEST_F(ChainTest, OneOrdersLinesReadAloneAreWhatTheWholeBuildGives) {
  using tables = std::function<void(chainTables&)>;
  using meta = std::function<void(metadata&)>;
  const struct {
    std::string name;
    std::int64_t order;
    tables change;
    meta remember;
    // Read without building the chains whole.
    bool alone;
  } cases[] = {
      {"a chain of three lines", 7, nullptr, nullptr, true},
      {"an empty chain", 1, nullptr, nullptr, true},
      {"one line pointing at itself", 2, nullptr, nullptr, true},
      {"an order beyond the table", 10, nullptr, nullptr, false},
      {"a removed line",
       7,
       nullptr,
       [](metadata& m) { (*m.Removed)["order_services"][9] = {.Owner = 7, .Position = 1}; },
       true},
      {"a removed line of another order",
       7,
       nullptr,
       [](metadata& m) { (*m.Removed)["order_services"][9] = {.Owner = 1, .Position = 0}; },
       true},
      {"a removed line not deleted",
       7,
       nullptr,
       [](metadata& m) { (*m.Removed)["order_services"][2] = {.Owner = 7, .Position = 0}; },
       false},
      {"a removed line beyond the table",
       7,
       nullptr,
       [](metadata& m) { (*m.Removed)["order_services"][22] = {.Owner = 7, .Position = 0}; },
       false},
      {"a deleted order", 3, nullptr, nullptr, false},
      {"a deleted order whose line a live order holds", 6, nullptr, nullptr, false},
      {"a pointer beyond the table", 7, [](chainTables& t) { t.lines[19].link = 22; }, nullptr,
       false},
      {"a pointer back into its own list", 7, [](chainTables& t) { t.lines[19].link = 12; },
       nullptr, false},
      {"a line of another order", 7, [](chainTables& t) { t.lines[14].identity = "A0008"; },
       nullptr, false},
      {"a pointer of 0", 7, [](chainTables& t) { t.lines[14].link = 0; }, nullptr, false},
      {"a negative pointer", 7, [](chainTables& t) { t.lines[14].link = -20; }, nullptr, false},
      {"a deleted line", 7, [](chainTables& t) { t.lines[14].deleted = true; }, nullptr, false},
      {"a negative head", 7, [](chainTables& t) { t.orders[6].link = -12; }, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chainTables tables = chainTables::Example();
    if (c.change) c.change(tables);
    const readings got = readAloneAndWhole(tables, c.remember,
                                           [&](store::Tx& tx) { return linesOf(tx, c.order); });
    EXPECT_EQ(got.partial, c.alone);
    EXPECT_EQ(got.alone, got.whole);
  }
}

// The lines of one identity read through their own order, which is none
// of their chains (placesOf).
std::string linesOfIdentity(store::Tx& tx, std::string_view identity) {
  return placesOf(tx, "or_lines", "by_line_of", "line_of", value::NewText(identity).value(),
                  "qs_order_id", "qs_line_position");
}

// Lines read through another order than their chain's learn their places
// from the chains of the orders of their identity alone, and read as a
// build of every chain gives them; a line that such a reading cannot vouch
// for has the chains built whole instead, with the build's answer or
// failure.
TEST_F(ChainTest, LinesReadThroughAnotherOrderLearnTheirPlacesAlone) {
  using tables = std::function<void(chainTables&)>;
  using meta = std::function<void(metadata&)>;
  const struct {
    std::string name;
    std::string identity;
    tables change;
    meta remember;
    // Read without building the chains whole, with the chains of these
    // orders.
    bool alone;
    std::set<std::int64_t> walked;
  } cases[] = {
      {"a chain of three lines beside a deleted unlinked one", "A0007", nullptr, nullptr, true,
       {7}},
      {"one line pointing at itself", "A0002", nullptr, nullptr, true, {2}},
      {"lines in no chain", "", nullptr, nullptr, true, {}},
      {"an identity no line has", "A0004", nullptr, nullptr, true, {}},
      {"a removed line",
       "A0007",
       nullptr,
       [](metadata& m) { (*m.Removed)["order_services"][9] = {.Owner = 7, .Position = 1}; },
       true,
       {7}},
      {"a removed line of an order of another identity",
       "A0007",
       nullptr,
       [](metadata& m) { (*m.Removed)["order_services"][9] = {.Owner = 1, .Position = 0}; },
       true,
       {1, 7}},
      {"a line frozen under its deleted order", "A0003", nullptr, nullptr, false, {}},
      {"a line whose identity a deleted order shares", "A0008",
       [](chainTables& t) {
         t.orders[7] = {"A0008", 4, true};
         t.orders[8] = {"A0008", 4};
         t.lines[3] = {"A0008", 4};
       },
       nullptr, false, {}},
      {"a broken chain of its order", "A0007", [](chainTables& t) { t.lines[14].link = 0; },
       nullptr, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chainTables tables = chainTables::Example();
    if (c.change) c.change(tables);
    const readings got = readAloneAndWhole(
        tables, c.remember, [&](store::Tx& tx) { return linesOfIdentity(tx, c.identity); });
    EXPECT_EQ(got.partial, c.alone);
    if (c.alone) {
      EXPECT_EQ(got.walked, c.walked);
    }
    EXPECT_EQ(got.alone, got.whole);
  }
}

// What was read for some orders alone serves only a walk of those orders'
// lines: anything else reads every chain whole, and a shared chain is
// always read whole.
TEST_F(ChainTest, ChainsReadForSomeOrdersServeOnlyThoseOrders) {
  open(chainTables::Example());
  EXPECT_EQ(linesOf(*snap_, 7), "12:7/0 15:7/1 20:7/2 ");
  EXPECT_EQ(linesOf(*snap_, 2), "1:2/0 ");
  ASSERT_TRUE(services().partial);
  EXPECT_EQ(services().walked, (std::set<std::int64_t>{2, 7}));
  // A line read by its number needs to know every chain.
  Result<record::Record> line = get("or_lines", 3);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_FALSE(services().partial);
  EXPECT_EQ(line->Values->at("qs_order_id"), integer(3));
  close();

  open(chainTables::Example());
  EXPECT_EQ(linesOf(*snap_, 7), "12:7/0 15:7/1 20:7/2 ");
  Result<store::Page> all = snap_->Select(
      Context::Background(),
      store::Select{.Entity = "or_lines", .Key = "by_order", .From = store::Position::First,
                    .Limit = 3});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_FALSE(services().partial);
  close();

  open(chainTables::Example());
  EXPECT_EQ(childrenOf(*snap_, "notes", "by_owner", "qs_note_owner", "qs_note_position", 4),
            "1:4/0 2:4/1 ");
  EXPECT_FALSE(notes().partial);
}

// A walk of a chain that asks for some fields gives each of them as a
// read of every field does, also right after a walk of the same records
// that asked for others, whose rows the snapshot read ahead.
TEST_F(ChainTest, AChainWalkGivesTheFieldsAskedForAfterOneOfOthers) {
  open(chainTables::Example());
  ASSERT_TRUE(ensure("notes"));
  const auto walk = [&](std::vector<std::string> fields) {
    return snap_->Select(
        Context::Background(),
        store::Select{.Entity = "notes",
                      .Fields = std::move(fields),
                      .Where = store::Filter{.All = true,
                                             .Conditions = {{.Field = "qs_note_owner",
                                                             .Op = "=",
                                                             .Value = integer(4)}}},
                      .Key = "by_owner",
                      .From = store::Position::First,
                      .Limit = 50,
                      .Deleted = store::DeletedScope::ActiveAndDeleted});
  };
  Result<store::Page> whole = walk({});
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->Rows.size(), 2u);
  // Rows of every field serve any later walk; the walks below begin with
  // rows of one field only.
  snap_->ahead.clear();
  for (const std::string field : {"text", "work_order", "text"}) {
    SCOPED_TRACE(field);
    Result<store::Page> page = walk({field});
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Rows.size(), whole->Rows.size());
    for (std::size_t i = 0; i < page->Rows.size(); ++i) {
      EXPECT_EQ(page->Rows[i].ID, whole->Rows[i].ID);
      EXPECT_EQ(page->Rows[i].Values->at(field), whole->Rows[i].Values->at(field));
    }
  }
}

// Orders read one after another, each with its lines, as a report over
// the orders of a month reads them: each order's chain is read alone and
// placed once, so what the reading costs grows with the lines, not with
// the lines already read; past kMostOwnersRead orders the chains are read
// whole once instead.
TEST_F(ChainTest, OrdersReadOneByOneCostTheirLinesOnce) {
  // Order i holds lines 3i, 3i - 1 and 3i - 2, in that order.
  const auto tables = [](std::int64_t orders) {
    chainTables t;
    for (std::int64_t i = 1; i <= orders; ++i) {
      t.orders.push_back({fmt::format("B{:04}", i), 3 * i});
      t.lines.push_back({fmt::format("B{:04}", i), 3 * i - 2});
      t.lines.push_back({fmt::format("B{:04}", i), 3 * i - 2});
      t.lines.push_back({fmt::format("B{:04}", i), 3 * i - 1});
    }
    return t;
  };
  const auto lines = [](std::int64_t i) {
    return fmt::format("{}:{}/0 {}:{}/1 {}:{}/2 ", 3 * i, i, 3 * i - 1, i, 3 * i - 2, i);
  };
  for (const std::int64_t orders : {50, 100, 200}) {
    SCOPED_TRACE(orders);
    open(tables(orders));
    for (std::int64_t i = 1; i <= orders; ++i) {
      ASSERT_EQ(linesOf(*snap_, i), lines(i));
    }
    ASSERT_TRUE(services().partial);
    EXPECT_EQ(services().placed, static_cast<std::size_t>(3 * orders));
    // Read again, an order costs nothing more.
    EXPECT_EQ(linesOf(*snap_, 1), lines(1));
    EXPECT_EQ(services().placed, static_cast<std::size_t>(3 * orders));
    close();
  }
  const auto many = static_cast<std::int64_t>(chainIndex::kMostOwnersRead) + 1;
  open(tables(many));
  for (std::int64_t i = 1; i < many; ++i) ASSERT_EQ(linesOf(*snap_, i), lines(i));
  ASSERT_TRUE(services().partial);
  EXPECT_EQ(linesOf(*snap_, many), lines(many));
  EXPECT_FALSE(services().partial);
  EXPECT_EQ(linesOf(*snap_, 1), lines(1));
}

// The pages of the first lines of many orders, asked for at once as a
// report asks for them, are the pages each order's own select gives,
// whether the chains are still read an order at a time or already whole:
// lines of other orders between an order's lines, deleted lines in no
// chain, and orders of no lines, beyond the table or named by no number.
TEST_F(ChainTest, TheLinesOfManyOrdersAtOnceAreThoseOfEachOrdersSelect) {
  const auto orders = static_cast<std::int64_t>(chainIndex::kMostOwnersRead) + 40;
  // An odd order i holds lines i and orders + i, an even one two lines
  // side by side at the table's end; every fifth order has a deleted line
  // in no chain after them, every seventh order no lines.
  chainTables t;
  t.lines.resize(static_cast<std::size_t>(2 * orders));
  for (std::int64_t i = 1; i <= orders; ++i) {
    const std::string identity = fmt::format("C{:04}", i);
    const auto next = static_cast<std::int64_t>(t.lines.size()) + 1;
    const bool none = i % 7 == 0;
    t.orders.push_back({identity, none ? 0 : i % 2 == 1 ? i : next});
    if (none) continue;
    if (i % 2 == 1) {
      t.lines[static_cast<std::size_t>(i - 1)] = {identity, orders + i};
      t.lines[static_cast<std::size_t>(orders + i - 1)] = {identity, orders + i};
    } else {
      t.lines.push_back({identity, next + 1});
      t.lines.push_back({identity, next + 1});
    }
    if (i % 5 == 0) t.lines.push_back({identity, 0, true});
  }
  // Every eleventh order is deleted with its lines, their links kept, as
  // a deletion leaves them.
  for (std::int64_t i = 11; i <= orders; i += 11) {
    testing::chainRow& order = t.orders[static_cast<std::size_t>(i - 1)];
    order.deleted = true;
    for (std::int64_t line = order.link; line != 0;) {
      testing::chainRow& member = t.lines[static_cast<std::size_t>(line - 1)];
      member.deleted = true;
      line = member.link == line ? 0 : member.link;
    }
  }
  std::vector<value::Value> owners;
  for (std::int64_t i = orders; i >= 1; i -= 3) owners.push_back(integer(i));
  owners.insert(owners.begin() + 10, integer(orders + 5));
  owners.insert(owners.begin() + 20, value::Null(value::Integer));
  for (std::int64_t i = 2; i <= orders; i += 3) owners.push_back(integer(i));
  for (std::int64_t i = 2; i <= orders; i += 2) owners.push_back(integer(i));
  const auto text = [](const store::Page& page) {
    std::string out = page.HasNext ? "more:" : "";
    for (std::size_t i = 0; i < page.Rows.size(); ++i) {
      const record::Record& r = page.Rows[i];
      out += fmt::format("{} {} {} {} {};", r.ID->front().String(),
                         r.Values->at("descr").String(), r.Values->size(),
                         r.DeletedAt.has_value(), page.Cursors[i].size());
    }
    return out;
  };
  // The selects a report makes of the first lines, and others: of each
  // deleted scope, a page shorter and longer than an order's lines, every
  // field or some, and a condition besides the owner.
  for (const store::DeletedScope scope :
       {store::DeletedScope::ActiveAndDeleted, store::DeletedScope::ActiveOnly,
        store::DeletedScope::DeletedOnly}) {
    for (const std::int64_t limit : {1, 2, 3}) {
      for (const bool some : {true, false}) {
        store::Select first{.Entity = "or_lines",
                            .Key = "by_order",
                            .From = store::Position::First,
                            .Limit = limit,
                            .Deleted = scope};
        if (some) first.Fields = {"descr"};
        if (!some && limit == 3) {
          first.Where = store::Filter{
              .All = true,
              .Conditions = {{.Field = "descr", .Op = "=", .Value = *value::NewText("")}}};
        }
        SCOPED_TRACE(::testing::Message() << "scope " << static_cast<int>(scope) << " limit "
                                        << limit << (some ? " some fields" : ""));
        open(t);
        std::vector<std::string> each;
        for (const value::Value& owner : owners) {
          store::Select one = first;
          one.Where = store::Filter{
              .All = true,
              .Conditions = {{.Field = "qs_order_id", .Op = "=", .Value = owner}}};
          if (first.Where) one.Where->Groups.push_back(*first.Where);
          Result<store::Page> page = snap_->Select(Context::Background(), one);
          ASSERT_TRUE(page) << page.error().message();
          each.push_back(text(*page));
        }
        close();
        open(t);
        {
          std::lock_guard lock(db_->mu);
          Result<std::vector<store::Page>> pages =
              selectEach(*snap_, Context::Background(), first, "qs_order_id", owners);
          ASSERT_TRUE(pages) << pages.error().message();
          ASSERT_EQ(pages->size(), owners.size());
          for (std::size_t i = 0; i < owners.size(); ++i) {
            SCOPED_TRACE(owners[i].String());
            EXPECT_EQ(text((*pages)[i]), each[i]);
          }
        }
        EXPECT_FALSE(services().partial);
        close();
      }
    }
  }
}

TEST_F(ChainTest, MetadataThatNoTableBacksFailsTheBuild) {
  const struct {
    std::string name;
    std::function<void(metadata&)> change;
    std::string entity;
  } cases[] = {
      {"a removed line not deleted",
       [](metadata& m) { (*m.Removed)["order_services"][2] = {.Owner = 7, .Position = 0}; },
       "or_lines"},
      {"a removed line 0",
       [](metadata& m) { (*m.Removed)["order_services"][0] = {.Owner = 7, .Position = 0}; },
       "or_lines"},
      {"a removed line beyond the table",
       [](metadata& m) { (*m.Removed)["order_services"][22] = {.Owner = 7, .Position = 0}; },
       "or_lines"},
      {"a removed line of order 0",
       [](metadata& m) { (*m.Removed)["order_services"][9] = {.Owner = 0, .Position = 0}; },
       "or_lines"},
      {"a removed line of an order beyond the table",
       [](metadata& m) { (*m.Removed)["order_services"][9] = {.Owner = 10, .Position = 0}; },
       "or_lines"},
      {"a removed line at a negative position",
       [](metadata& m) { (*m.Removed)["order_services"][9] = {.Owner = 7, .Position = -1}; },
       "or_lines"},
      {"a sharer of another head", [](metadata& m) { (*m.Shared)["orders_notes"][7] = 4; },
       "notes"},
      {"a sharer of another identity", [](metadata& m) { (*m.Shared)["orders_notes"][8] = 1; },
       "notes"},
      {"a sharer beyond the table", [](metadata& m) { (*m.Shared)["orders_notes"][10] = 8; },
       "notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(chainTables::Example());
    c.change(withMetadata());
    Status built = ensure(c.entity);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), kSchema);
    EXPECT_TRUE(at(c.entity).chains.empty());
    close();
  }
}

// Live orders are attached before deleted ones, so a shared chain belongs
// to its first live order even when a deleted order comes before it.
TEST_F(ChainTest, SharedNotesBelongToTheirFirstLiveOrder) {
  chainTables tables = chainTables::Example();
  tables.orders[3].deleted = true;
  open(tables);
  ASSERT_TRUE(ensure("notes"));
  EXPECT_EQ(notes().parents, (std::map<std::int64_t, std::int64_t>{{4, 5}, {5, 5}}));
  EXPECT_EQ(notes().parentsOf(5), numbers({5, 4}));
  EXPECT_EQ(notes().scopeOf(5), chainIndex::kLiveParent | chainIndex::kDeletedParent);
  EXPECT_EQ(notes().scopeOf(4), 0);
  EXPECT_TRUE(notes().stale.empty());
  EXPECT_TRUE(notes().frozen.empty());
  Result<record::Record> note = get("notes", 1);
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->Values->at("qs_note_owner"), integer(5));
  Result<record::Record> order = get("orders", 4);
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(order->Values->at("qs_note_owner"), integer(5));
}

// A read of orders alone learns each order's notes owner from the orders
// of its identity and their notes, without reading the notes whole; the
// owners are those the whole build gives.
TEST_F(ChainTest, OrdersReadAloneTakeTheOwnersOfTheWholeBuild) {
  const struct {
    std::string name;
    std::function<void(chainTables&)> change;
    std::map<std::int64_t, std::int64_t> sharers;
  } cases[] = {
      {"the first of two orders heading one chain", [](chainTables&) {}, {}},
      {"a deleted order before the live one", [](chainTables& t) { t.orders[3].deleted = true; },
       {}},
      {"both orders deleted",
       [](chainTables& t) {
         t.orders[3].deleted = true;
         t.orders[4].deleted = true;
       },
       {}},
      {"a sharer of an empty chain the metadata remembers", [](chainTables&) {}, {{9, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chainTables tables = chainTables::Example();
    c.change(tables);
    const auto owners = [&](bool whole) {
      open(tables);
      (*withMetadata().Shared)["orders_notes"] = c.sharers;
      if (whole) {
        EXPECT_TRUE(ensure("notes"));
      }
      std::vector<value::Value> out = noteOwners(std::ssize(tables.orders));
      EXPECT_EQ(at("notes").chains.empty(), !whole);
      close();
      return out;
    };
    EXPECT_EQ(owners(false), owners(true));
  }
  // An order whose notes a build refuses reads as the build fails.
  chainTables broken = chainTables::Example();
  broken.orders[4].identity = "A0005";
  open(broken);
  Status built = ensure("notes");
  ASSERT_FALSE(built);
  close();
  open(broken);
  Result<record::Record> order = get("orders", 5);
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().message(), built.error().message());
}

// A read of more orders than are worth learning one by one, such as a
// report over every order, reads the notes whole and gives the owners the
// build gives.
TEST_F(ChainTest, AReadOfManyOrdersReadsTheNotesWhole) {
  chainTables tables = chainTables::Example();
  for (std::size_t i = 0; i < chainIndex::kMostOwnersRead; ++i) {
    tables.orders.push_back({fmt::format("B{:04}", i)});
  }
  const auto owners = [&](bool whole) {
    open(tables);
    if (whole) {
      EXPECT_TRUE(ensure("notes"));
    }
    std::vector<value::Value> out = noteOwners(std::ssize(tables.orders));
    const bool read_whole = !at("notes").chains.empty();
    close();
    return std::pair(out, read_whole);
  };
  const auto [alone, read_whole] = owners(false);
  EXPECT_TRUE(read_whole);
  EXPECT_EQ(alone, owners(true).first);
}

// A read of orders that neither asks for their notes owner nor filters or
// pages by it learns no owner and reads no notes; one that asks for it
// reads the owners it reads.
TEST_F(ChainTest, OrdersReadWithoutTheirNotesOwnerReadNoNotes) {
  const auto orders = [&](std::vector<std::string> fields) {
    return snap_->Select(Context::Background(),
                         store::Select{.Entity = "orders",
                                       .Fields = std::move(fields),
                                       .Key = "by_work_order",
                                       .From = store::Position::First,
                                       .Limit = 20});
  };
  open(chainTables::Example());
  Result<store::Page> plain = orders({"work_order"});
  ASSERT_TRUE(plain) << plain.error().message();
  // The live ones of the nine.
  EXPECT_EQ(plain->Rows.size(), 7u);
  EXPECT_TRUE(at("orders").shared.empty());
  EXPECT_TRUE(at("notes").chains.empty());
  Result<store::Page> owned = orders({"work_order", "qs_note_owner"});
  ASSERT_TRUE(owned) << owned.error().message();
  ASSERT_EQ(owned->Rows.size(), 7u);
  EXPECT_FALSE(at("orders").shared.empty());
  const std::vector<value::Value> read = noteOwners(std::ssize(chainTables::Example().orders));
  for (const record::Record& order : owned->Rows) {
    const std::int64_t n = *order.ID->front().Integer();
    EXPECT_EQ(order.Values->at("qs_note_owner"), read[static_cast<std::size_t>(n - 1)]) << n;
  }
}

TEST_F(ChainTest, ACancelledBuildKeepsNothing) {
  open(chainTables::Example());
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  std::lock_guard lock(db_->mu);
  Status built = ensureLinks(*snap_, ended, "or_lines");
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().Is(ErrCanceled)) << built.error().message();
  EXPECT_TRUE(at("or_lines").chains.empty());
}

// A table of no records is never asked for its pointers: the area's alias
// is made unknown to the request module, and the build still succeeds.
TEST_F(ChainTest, AnEmptyChildTableIsNotRead) {
  chainTables tables = chainTables::Example();
  tables.notes.clear();
  for (testing::chainRow& order : tables.orders) order.note = 0;
  open(tables);
  area& notes_area = at("notes");
  ASSERT_EQ(notes_area.count, 0);
  const std::string alias = notes_area.alias;
  notes_area.alias = "TYNONE";
  notes_area.count = 1;
  ASSERT_FALSE(pointers(notes_area, Context::Background(), "chain_link", "work_order"));
  notes_area.count = 0;
  ASSERT_TRUE(ensure("notes"));
  EXPECT_TRUE(notes().members.empty());
  EXPECT_TRUE(notes().order.empty());
  notes_area.alias = alias;
}

// A pointer's text as another program may leave it: blank reads as no
// pointer, as a zero does; leading zeros and signs read as numbers do; one
// that is not a number fails the build and names the record.
TEST_F(ChainTest, APointerTextThatIsBlankOrNotANumber) {
  const struct {
    std::string bytes;
    std::int64_t next;
    std::string message;
  } cases[] = {
      {"     ", 0, ""},
      {"-0007", -7, ""},
      {" +007", 7, ""},
      {"  1x2", 0,
       "Record 4 of the table OR_LINES.DBF cannot be read: its field CHAIN_LINK holds \"1x2\", "
       "which is not a number. Correct that record with the program that wrote it, or restore a "
       "backup."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    folder_ = std::make_unique<Folder>();
    chainTables::Example().Write(*folder_);
    {
      // Line 4, in no chain: its CHAIN_LINK follows the deletion mark and
      // LINE_OF.
      std::fstream dbf(folder_->File("OR_LINES.DBF"),
                       std::ios::in | std::ios::out | std::ios::binary);
      unsigned char header[12];
      dbf.read(reinterpret_cast<char*>(header), sizeof header);
      const int first = header[8] | header[9] << 8;
      const int length = header[10] | header[11] << 8;
      dbf.seekp(first + 3 * length + 1 + 5);
      dbf.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
      ASSERT_TRUE(dbf.good());
    }
    openWritten();
    Status built = ensure("or_lines");
    if (c.message.empty()) {
      ASSERT_TRUE(built) << built.error().message();
      Result<std::vector<pointerRow>> rows =
          pointers(at("or_lines"), Context::Background(), "chain_link", "line_of");
      ASSERT_TRUE(rows) << rows.error().message();
      EXPECT_EQ(rows->at(4).next, c.next);
      EXPECT_EQ(linesOf(*snap_, 7), "12:7/0 15:7/1 20:7/2 ");
    } else {
      ASSERT_FALSE(built);
      EXPECT_TRUE(built.error().Is(store::ErrDamaged));
      EXPECT_EQ(built.error().message(), c.message);
      EXPECT_TRUE(at("or_lines").chains.empty());
    }
    close();
  }
}

// Lines appended by another process while the snapshot reads are left out
// of the chain order, and are no error.
TEST_F(ChainTest, LinesAppendedByAnotherProcessAreLeftOut) {
  open(chainTables::Example(), "shared-workspace");
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(peer.Ask("append " + folder_->File("OR_LINES.DBF") + " 600"), "ok");
  ASSERT_TRUE(ensure("or_lines"));
  EXPECT_EQ(services().order.size(), 21u);
  at("or_lines").count = 15;
  at("or_lines").chains.clear();
  // Order 7's last line is beyond what the snapshot knows.
  Status built = ensure("or_lines");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(),
            "orders record 7 order_link: " + kSchema + ": invalid or reused or_lines RECNO 20");
}

using placed = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The lines of order 7 as (record, position) that the snapshot `tx` reads.
placed linesIn(store::Tx& tx) {
  const Context ctx = Context::Background();
  placed out;
  Result<store::Page> page = tx.Select(
      ctx, store::Select{
               .Entity = "or_lines",
               .Where =
                   store::Filter{
                       .All = true,
                       .Conditions = {{.Field = "qs_order_id", .Op = "=", .Value = integer(7)}}},
               .Key = "by_order",
               .From = store::Position::First,
               .Limit = 10});
  EXPECT_TRUE(page) << page.error().message();
  for (const record::Record& r : page ? page->Rows : std::vector<record::Record>{}) {
    out.emplace_back(*r.ID->front().Integer(), *r.Values->at("qs_line_position").Integer());
  }
  return out;
}

// The lines of order 7 in a read snapshot of their own, and the index that
// served them. A line read by its number first needs the chains whole,
// which is what the database keeps; the lines of one order alone would be
// read by following that order's chain.
std::pair<placed, const chainIndex*> linesOf7(store::DB& db) {
  auto tx = db.Begin(Context::Background(), TxMode::ReadSnapshot, {});
  EXPECT_TRUE(tx) << tx.error().message();
  if (!tx) return {};
  Result<record::Record> line = (*tx)->Get(Context::Background(), "or_lines", {integer(1)});
  EXPECT_TRUE(line) << line.error().message();
  placed out = linesIn(**tx);
  const chainIndex* served = nullptr;
  {
    auto& s = dynamic_cast<snapshot&>(**tx);
    std::lock_guard lock(s.db->mu);
    served = s.areas->at("or_lines").chains.at("by_order").get();
  }
  EXPECT_TRUE((*tx)->Rollback());
  return {out, served};
}

// The example's tables in `folder` opened as a shared workspace.
Result<std::unique_ptr<database>> reopened(const Folder& folder) {
  return testing::OpenDatabase(Context::Background(), "shared-workspace", folder.path(),
                               chainTables::Dictionary(), chainTables::Configured());
}

// The example's tables in `folder`, written a while ago as a shop's tables
// are between two saves, with the dictionary in "dict.json" for a peer,
// opened as a shared workspace.
Result<std::unique_ptr<database>> sharedExample(const Folder& folder) {
  chainTables::Example().Write(folder);
  testing::AgeFiles(folder.path());
  std::ofstream(folder.File("dict.json")) << chainTables::Dictionary().ToJSON();
  return reopened(folder);
}

// A chain index one snapshot built serves the snapshots after it until the
// chain changes: a line that another process removes is gone from the
// next snapshot.
TEST(KeptChainTest, ServesLaterSnapshotsUntilAnotherProcessChangesTheChain) {
  Folder folder;
  auto db = sharedExample(folder);
  ASSERT_TRUE(db) << db.error().message();
  auto [first, built] = linesOf7(**db);
  EXPECT_EQ(first, (placed{{12, 0}, {15, 1}, {20, 2}}));
  auto [again, kept] = linesOf7(**db);
  EXPECT_EQ(again, first);
  EXPECT_EQ(kept, built);

  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(
      peer.Ask("database " + folder.path() + " " + folder.File("dict.json") + " shared chains"),
      "ok");
  ASSERT_EQ(peer.Ask("delete or_lines 20"), "ok");
  auto [after, rebuilt] = linesOf7(**db);
  EXPECT_EQ(after, (placed{{12, 0}, {15, 1}}));
  EXPECT_NE(rebuilt, kept);
  EXPECT_TRUE((*db)->Close());
}

// Another process's commit says which tables it wrote: an index over
// tables it did not write serves on, and one rebuilt over a table it wrote
// is kept at once, the commit explaining the file's times. A change that
// no commit explains still waits for quiet files.
TEST(KeptChainTest, AnotherProcessesCommitCostsOnlyWhatItWrote) {
  Folder folder;
  auto db = sharedExample(folder);
  ASSERT_TRUE(db) << db.error().message();
  auto kept = [&] {
    std::lock_guard lock((*db)->mu);
    return (*db)->keptLinks.contains("or_lines");
  };
  Peer peer(TY_ZARERID_WORKSPACE_PEER);
  ASSERT_EQ(
      peer.Ask("database " + folder.path() + " " + folder.File("dict.json") + " shared chains"),
      "ok");
  // The first commit starts the change log, which no process can have
  // followed before.
  ASSERT_EQ(peer.Ask("update notes 1"), "ok");
  auto [first, built] = linesOf7(**db);
  ASSERT_TRUE(kept());

  ASSERT_EQ(peer.Ask("update notes 1"), "ok");
  auto [again, served] = linesOf7(**db);
  EXPECT_EQ(again, first);
  EXPECT_EQ(served, built);

  ASSERT_EQ(peer.Ask("delete or_lines 20"), "ok");
  EXPECT_EQ(linesOf7(**db).first, (placed{{12, 0}, {15, 1}}));
  EXPECT_TRUE(kept());

  testing::EditAsAnotherProgram(folder.File("OR_LINES.DBF"), folder.File("OR_LINES.CDX"),
                                {{.recno = 2, .fields = {{"DESCR", xbase::Value::Character("X")}}}});
  EXPECT_EQ(linesOf7(**db).first, (placed{{12, 0}, {15, 1}}));
  EXPECT_FALSE(kept());
  EXPECT_TRUE((*db)->Close());
}

// A write unit that reads the lines and then the notes of the orders reads
// the orders' pointer fields once for both chains: the build of the lines
// reads the notes' heads in the same pass. Unless the orders changed in
// between, as another program's edit does: the notes' build then reads
// them again, and shows the edit.
TEST(KeptChainTest, TheChainsOfOneParentReadItsPointersOnce) {
  const Context ctx = Context::Background();
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "the orders edited in between" : "the orders as they stood");
    Folder folder;
    auto db = sharedExample(folder);
    ASSERT_TRUE(db) << db.error().message();
    const auto reads = [&](const std::string& entity) {
      std::lock_guard lock((*db)->mu);
      return (*db)->wholeReads[entity];
    };
    auto tx = (*db)->Begin(ctx, TxMode::Write, {.Actor = "ann"});
    ASSERT_TRUE(tx) << tx.error().message();
    Result<record::Record> line = (*tx)->Get(ctx, "or_lines", {integer(12)});
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_EQ(reads("orders"), 1u);
    if (edited) {
      // Order 4 leaves the notes it shared with order 5 to it.
      testing::EditAsAnotherProgram(
          folder.File("ORDERS.DBF"), folder.File("ORDERS.CDX"),
          {{.recno = 4, .fields = {{"NOTE_LINK", xbase::Value::Numeric(0)}}}});
    }
    Result<record::Record> note = (*tx)->Get(ctx, "notes", {integer(1)});
    ASSERT_TRUE(note) << note.error().message();
    EXPECT_EQ(note->Values->at("qs_note_owner"), integer(edited ? 5 : 4));
    EXPECT_EQ(reads("orders"), edited ? 2u : 1u);
    EXPECT_EQ(reads("notes"), 1u);
    EXPECT_TRUE((*tx)->Rollback());
    EXPECT_TRUE((*db)->Close());
  }
}

// What a read answers from an index of the example, as a build from the
// tables would have it.
auto contents(const chainIndex& index) {
  std::vector<std::pair<std::int64_t, std::pair<std::int64_t, std::int64_t>>> members;
  for (const auto& [n, member] : index.members) {
    members.push_back({n, {member.owner, member.position}});
  }
  std::vector<std::pair<std::int64_t, stampTime>> frozen(index.frozen.begin(), index.frozen.end());
  std::vector<std::uint8_t> scopes;
  for (std::int64_t owner = 1; owner <= 12; ++owner) scopes.push_back(index.scopeOf(owner));
  return std::tuple{members, index.order, index.ranges, index.deleted, frozen, scopes,
                    index.stale, index.removed, index.parents, index.sharers, index.plainParents};
}

// A save of order 7's first line, as a clerk's.
void saveLine12(database& db, std::string_view descr) {
  const Context ctx = Context::Background();
  auto tx = db.Begin(ctx, TxMode::Write, {.Actor = "ann"});
  ASSERT_TRUE(tx) << tx.error().message();
  const record::Record line = (*tx)->Get(ctx, "or_lines", {integer(12)}).value();
  Status updated = (*tx)->Update(ctx, "or_lines", {integer(12)}, line.Version,
                                 {{"descr", value::NewText(descr).value()},
                                  {"qs_order_id", line.Values->at("qs_order_id")},
                                  {"qs_line_position", line.Values->at("qs_line_position")}});
  ASSERT_TRUE(updated) << updated.error().message();
  ASSERT_TRUE((*tx)->Commit());
}

// A restart right after this program's own last save: the change log says
// how that save left the tables it wrote, so an index read from them is
// kept at once, as one after another desk's save is, without waiting for
// the files to stand quiet. A table another program wrote after the save
// is not what the log says, and still waits.
TEST(KeptChainTest, ARestartRightAfterOurOwnSaveKeepsWhatItReads) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "another program's edit after the save" : "the save alone");
    Folder folder;
    auto db = sharedExample(folder);
    ASSERT_TRUE(db) << db.error().message();
    // The first commit writes the metadata's document, which every later
    // one's record in the change log follows.
    for (const char* descr : {"F", edited ? "E" : "S"}) {
      ASSERT_NO_FATAL_FAILURE(saveLine12(**db, descr));
    }
    ASSERT_TRUE((*db)->Close());
    // The restart reads the index from the tables, not from what the
    // close stored.
    std::filesystem::remove(folder.File(".tessaly/chains.bin"));
    if (edited) {
      testing::EditAsAnotherProgram(
          folder.File("OR_LINES.DBF"), folder.File("OR_LINES.CDX"),
          {{.recno = 3, .fields = {{"DESCR", xbase::Value::Character("X")}}}});
    }
    auto restarted = reopened(folder);
    ASSERT_TRUE(restarted) << restarted.error().message();
    EXPECT_EQ(linesOf7(**restarted).first, (placed{{12, 0}, {15, 1}, {20, 2}}));
    {
      std::lock_guard lock((*restarted)->mu);
      EXPECT_EQ((*restarted)->keptLinks.contains("or_lines"), !edited);
    }
    EXPECT_TRUE((*restarted)->Close());
  }
}

// Another process's commit that changes chains says which owners' chains
// it changed: the kept index reads those owners again, in place, and then
// holds what a build from the tables holds.
TEST(KeptChainTest, ARefreshByOwnersHoldsWhatARebuildHolds) {
  struct change {
    std::string name;
    std::vector<std::string> commands;
  };
  const std::vector<change> changes = {
      {"a line added and two swapped", {"addline 7 3", "swap 12 20"}},
      {"the order deleted", {"delete orders 7"}},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    Folder folder;
    auto db = sharedExample(folder);
    ASSERT_TRUE(db) << db.error().message();
    Peer peer(TY_ZARERID_WORKSPACE_PEER);
    ASSERT_EQ(
        peer.Ask("database " + folder.path() + " " + folder.File("dict.json") + " shared chains"),
        "ok");
    // The first commit starts the change log, which no process can have
    // followed before.
    ASSERT_EQ(peer.Ask("update notes 1"), "ok");
    auto [first, built] = linesOf7(**db);
    for (const std::string& command : c.commands) ASSERT_EQ(peer.Ask(command), "ok");
    auto [refreshed, served] = linesOf7(**db);
    EXPECT_EQ(served, built) << "read again whole rather than by owners";
    decltype(contents(*served)) patched;
    {
      std::lock_guard lock((*db)->mu);
      patched = contents(*(*db)->keptLinks.at("or_lines").indexes.front());
      forgetKept(**db);
    }
    auto [rebuiltLines, rebuilt] = linesOf7(**db);
    EXPECT_NE(refreshed, first);
    EXPECT_EQ(refreshed, rebuiltLines);
    {
      std::lock_guard lock((*db)->mu);
      ASSERT_TRUE((*db)->keptLinks.contains("or_lines"));
      EXPECT_EQ(patched, contents(*(*db)->keptLinks.at("or_lines").indexes.front()));
    }
    EXPECT_TRUE((*db)->Close());
  }
}

// What a write unit of `db` reads through every chain of the example: the
// lines of order 7, the owner of note 1 (order 4 shares its notes with
// order 5), and what the indexes of both chains hold; and whether their
// pointers were read whole for it.
struct chainReading {
  placed lines{};
  value::Value noteOwner{};
  decltype(contents(std::declval<chainIndex>())) lineIndex{};
  decltype(contents(std::declval<chainIndex>())) noteIndex{};
  bool built = false;

  bool operator==(const chainReading& other) const {
    return std::tie(lines, noteOwner, lineIndex, noteIndex) ==
           std::tie(other.lines, other.noteOwner, other.lineIndex, other.noteIndex);
  }
};

chainReading readChains(database& db) {
  const Context ctx = Context::Background();
  const auto reads = [&] {
    std::lock_guard lock(db.mu);
    return db.wholeReads["or_lines"] + db.wholeReads["notes"];
  };
  const std::size_t before = reads();
  chainReading out;
  auto tx = db.Begin(ctx, TxMode::Write, {.Actor = "ann"});
  EXPECT_TRUE(tx) << tx.error().message();
  if (!tx) return out;
  out.lines = linesIn(**tx);
  Result<record::Record> note = (*tx)->Get(ctx, "notes", {integer(1)});
  EXPECT_TRUE(note) << note.error().message();
  if (note) out.noteOwner = note->Values->at("qs_note_owner");
  {
    auto& s = dynamic_cast<snapshot&>(**tx);
    std::lock_guard lock(db.mu);
    out.lineIndex = contents(*s.areas->at("or_lines").chains.at("by_order"));
    out.noteIndex = contents(*s.areas->at("notes").chains.at("by_owner"));
  }
  EXPECT_TRUE((*tx)->Rollback());
  out.built = reads() > before;
  return out;
}

// A save of a fourth line of order 7 (record 22), as a clerk's; with
// `notes`, after a read of note 1, as the order's form reads the notes
// too, so that the save holds and tells of both chains over the orders.
void addLineTo7(database& db, bool notes = false) {
  const Context ctx = Context::Background();
  auto tx = db.Begin(ctx, TxMode::Write, {.Actor = "ann"});
  ASSERT_TRUE(tx) << tx.error().message();
  if (notes) {
    Result<record::Record> note = (*tx)->Get(ctx, "notes", {integer(1)});
    ASSERT_TRUE(note) << note.error().message();
  }
  Result<record::ID> added = (*tx)->Insert(ctx, "or_lines",
                                           {{"line_of", value::NewText("A0007").value()},
                                            {"descr", value::NewText("NEW").value()},
                                            {"qs_order_id", integer(7)},
                                            {"qs_line_position", integer(3)}});
  ASSERT_TRUE(added) << added.error().message();
  ASSERT_TRUE((*tx)->Commit());
}

// The chain indexes outlive a clean close, after saves of ours too, one
// that adds a line: the next start reads no pointer whole, and its indexes
// hold what a build from the tables holds. A start that does nothing
// stores them again.
TEST(KeptChainTest, TheIndexesOutliveACleanClose) {
  const Context ctx = Context::Background();
  Folder folder;
  auto db = sharedExample(folder);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(readChains(**db).built);
  // The first commit writes the metadata's document, which the change log
  // of every later one follows: that log tells the next start how our last
  // save left the lines, which had no time to stand quiet.
  ASSERT_NO_FATAL_FAILURE(saveLine12(**db, "F"));
  ASSERT_NO_FATAL_FAILURE(addLineTo7(**db));
  ASSERT_TRUE((*db)->Close());
  ASSERT_TRUE(std::filesystem::exists(folder.File(".tessaly/chains.bin")));

  std::optional<chainReading> first;
  for (const char* run : {"the next start", "a start after one that did nothing"}) {
    SCOPED_TRACE(run);
    auto again = reopened(folder);
    ASSERT_TRUE(again) << again.error().message();
    const chainReading served = readChains(**again);
    EXPECT_FALSE(served.built);
    EXPECT_EQ(served.lines, (placed{{12, 0}, {15, 1}, {20, 2}, {22, 3}}));
    if (first) {
      EXPECT_EQ(served, *first);
    }
    first = served;
    ASSERT_TRUE((*again)->Close());
    auto idle = reopened(folder);
    ASSERT_TRUE(idle) << idle.error().message();
    auto tx = (*idle)->Begin(ctx, TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx) << tx.error().message();
    EXPECT_TRUE((*tx)->Rollback());
    ASSERT_TRUE((*idle)->Close());
  }
  auto last = reopened(folder);
  ASSERT_TRUE(last) << last.error().message();
  const chainReading served = readChains(**last);
  {
    std::lock_guard lock((*last)->mu);
    forgetKept(**last);
  }
  const chainReading rebuilt = readChains(**last);
  EXPECT_TRUE(rebuilt.built);
  EXPECT_EQ(rebuilt, served);
  ASSERT_TRUE((*last)->Close());
}

// An order deleted with its lines leaves them marked deleted in the table,
// their pointers kept; the indexes the close stores serve the next start
// as a build from those tables would, and a restore of the order and its
// lines clears the marks and links them again.
TEST(KeptChainTest, ADeletedOrdersLinesOutliveACleanClose) {
  const Context ctx = Context::Background();
  Folder folder;
  auto db = sharedExample(folder);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_NO_FATAL_FAILURE(saveLine12(**db, "F"));
  // As a delete or restore command marks them: the lines, then the order.
  const auto mark = [&](store::DB& on, bool deleting) {
    auto tx = on.Begin(ctx, TxMode::Write, {.Actor = "ann"});
    ASSERT_TRUE(tx) << tx.error().message();
    for (const auto& [entity, n] : {std::pair{"or_lines", 12}, {"or_lines", 15},
                                    {"or_lines", 20}, {"orders", 7}}) {
      Result<record::Record> held = (*tx)->Get(ctx, entity, {integer(n)});
      ASSERT_TRUE(held) << held.error().message();
      Status done = deleting ? (*tx)->SoftDelete(ctx, entity, {integer(n)}, held->Version)
                             : (*tx)->Restore(ctx, entity, {integer(n)}, held->Version);
      ASSERT_TRUE(done) << done.error().message();
    }
    ASSERT_TRUE((*tx)->Commit());
  };
  const auto raw = [&] {
    std::vector<std::tuple<std::int64_t, std::int64_t, bool>> out;
    const std::vector<rawRow> rows = readRaw(folder.File("OR_LINES.DBF"), "CHAIN_LINK", "LINE_OF");
    for (std::int64_t n : {12, 15, 20}) out.emplace_back(n, rows[n].link, rows[n].deleted);
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(mark(**db, true));
  ASSERT_TRUE((*db)->Close());
  using marks = std::vector<std::tuple<std::int64_t, std::int64_t, bool>>;
  EXPECT_EQ(raw(), (marks{{12, 15, true}, {15, 20, true}, {20, 20, true}}));

  auto again = reopened(folder);
  ASSERT_TRUE(again) << again.error().message();
  const chainReading served = readChains(**again);
  EXPECT_FALSE(served.built);
  EXPECT_TRUE(served.lines.empty());
  {
    std::lock_guard lock((*again)->mu);
    forgetKept(**again);
  }
  const chainReading rebuilt = readChains(**again);
  EXPECT_TRUE(rebuilt.built);
  EXPECT_EQ(rebuilt, served);
  {
    auto tx = (*again)->Begin(ctx, TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx) << tx.error().message();
    const Result<record::Record> order = (*tx)->Get(ctx, "orders", {integer(7)});
    const Result<record::Record> line = (*tx)->Get(ctx, "or_lines", {integer(15)});
    ASSERT_TRUE(order && line);
    ASSERT_TRUE(order->DeletedAt.has_value());
    EXPECT_EQ(line->DeletedAt, order->DeletedAt);
    EXPECT_TRUE((*tx)->Rollback());
  }
  ASSERT_NO_FATAL_FAILURE(mark(**again, false));
  EXPECT_EQ(readChains(**again).lines, (placed{{12, 0}, {15, 1}, {20, 2}}));
  ASSERT_TRUE((*again)->Close());
  EXPECT_EQ(raw(), (marks{{12, 15, false}, {15, 20, false}, {20, 20, false}}));
}

// What a close stored serves no start after anything it does not show:
// each case but the first changes the workspace after a clean close, and
// the next start reads the chains whole and answers as that read does.
TEST(KeptChainTest, StoredIndexesGiveWayToAnyChange) {
  const auto bytes = [](const std::string& path) { return readAll(path).value_or(""); };
  const auto put = [](const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  };
  // Order 4 leaves the notes it shared with order 5 to it.
  const std::vector<testing::foreignChange> unshare = {
      {.recno = 4, .fields = {{"NOTE_LINK", xbase::Value::Numeric(0)}}}};
  struct change {
    std::string name;
    std::function<void(const Folder&)> make;
    std::int64_t noteOwner;
    bool builds = true;
  };
  const std::vector<change> changes = {
      {"nothing", [](const Folder&) {}, 4, false},
      {"another program's edit",
       [&](const Folder& folder) {
         testing::EditAsAnotherProgram(folder.File("ORDERS.DBF"), folder.File("ORDERS.CDX"),
                                       unshare);
       },
       5},
      {"a file replaced by one of the same size and times",
       [&](const Folder& folder) {
         const std::string dbf = folder.File("ORDERS.DBF");
         const std::string copy = folder.File("copy.dbf");
         std::filesystem::copy_file(dbf, copy);
         testing::EditAsAnotherProgram(copy, "", unshare);
         std::filesystem::last_write_time(copy, std::filesystem::last_write_time(dbf));
         std::filesystem::rename(copy, dbf);
       },
       5},
      {"a commit of another process",
       [&](const Folder& folder) {
         Peer peer(TY_ZARERID_WORKSPACE_PEER);
         ASSERT_EQ(peer.Ask("database " + folder.path() + " " + folder.File("dict.json") +
                            " shared chains"),
                   "ok");
         ASSERT_EQ(peer.Ask("update notes 1"), "ok");
       },
       4},
      {"a killed run that saved",
       [&](const Folder& folder) {
         const std::string stored = folder.File(".tessaly/chains.bin");
         const std::string before = bytes(stored);
         auto db = reopened(folder);
         ASSERT_TRUE(db) << db.error().message();
         ASSERT_NO_FATAL_FAILURE(saveLine12(**db, "K"));
         ASSERT_TRUE((*db)->Close());
         put(stored, before);
       },
       4},
      {"another build of the program",
       [&](const Folder& folder) {
         // A file as another build would write it: another stamp of the
         // program, framed as it should be.
         const std::string stored = folder.File(".tessaly/chains.bin");
         std::string file = bytes(stored);
         const std::size_t head = file.find('\n') + 1;
         std::string body = file.substr(head);
         const std::size_t at = body.find("\"Program\":{\"Changed\":");
         ASSERT_NE(at, std::string::npos);
         body.insert(at + std::string_view("\"Program\":{\"Changed\":").size(), "1");
         put(stored, file.substr(0, file.find(' ') + 1) + Sha256Hex(body) + "\n" + body);
       },
       4},
      {"a torn file",
       [&](const Folder& folder) {
         const std::string stored = folder.File(".tessaly/chains.bin");
         put(stored, bytes(stored).substr(0, bytes(stored).size() / 2));
       },
       4},
      {"a damaged file",
       [&](const Folder& folder) {
         const std::string stored = folder.File(".tessaly/chains.bin");
         // The last line's position, one that would still read.
         std::string damaged = bytes(stored);
         damaged[damaged.size() - 1] ^= 1;
         put(stored, damaged);
       },
       4},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    Folder folder;
    {
      auto db = sharedExample(folder);
      ASSERT_TRUE(db) << db.error().message();
      EXPECT_TRUE(readChains(**db).built);
      ASSERT_TRUE((*db)->Close());
    }
    ASSERT_TRUE(std::filesystem::exists(folder.File(".tessaly/chains.bin")));
    c.make(folder);
    auto db = reopened(folder);
    ASSERT_TRUE(db) << db.error().message();
    const chainReading read = readChains(**db);
    EXPECT_EQ(read.built, c.builds);
    EXPECT_EQ(read.noteOwner, integer(c.noteOwner));
    {
      std::lock_guard lock((*db)->mu);
      forgetKept(**db);
    }
    EXPECT_EQ(readChains(**db), read);
    ASSERT_TRUE((*db)->Close());
  }
}

// A run that a kill ended before its close left the indexes that the
// close before it stored: the next start takes them up, reads again only
// the owners whose chains that run's saves changed, as the change log
// tells them, and holds what a build from the tables holds. Another
// program's edit after those saves has the chains read whole, and shown.
TEST(KeptChainTest, StoredIndexesAreMendedOverAKilledRunsSaves) {
  const auto bytes = [](const std::string& path) { return readAll(path).value_or(""); };
  struct run {
    std::string name;
    std::function<void(const Folder&)> after;
    std::int64_t noteOwner;
    bool builds;
  };
  const std::vector<run> runs = {
      {"a killed run that saved", [](const Folder&) {}, 4, false},
      {"a killed run that saved, then another program's edit and append",
       [](const Folder& folder) {
         // Order 4 leaves the notes it shared with order 5 to it, and an
         // order is appended.
         testing::EditAsAnotherProgram(
             folder.File("ORDERS.DBF"), folder.File("ORDERS.CDX"),
             {{.recno = 4, .fields = {{"NOTE_LINK", xbase::Value::Numeric(0)}}}, {}});
       },
       5, true},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(r.name);
    Folder folder;
    const std::string stored = folder.File(".tessaly/chains.bin");
    {
      auto db = sharedExample(folder);
      ASSERT_TRUE(db) << db.error().message();
      EXPECT_TRUE(readChains(**db).built);
      // The first commit writes the metadata's document, which the change
      // log of every later one follows.
      ASSERT_NO_FATAL_FAILURE(saveLine12(**db, "F"));
      ASSERT_TRUE((*db)->Close());
    }
    const std::string before = bytes(stored);
    ASSERT_FALSE(before.empty());
    {
      auto killed = reopened(folder);
      ASSERT_TRUE(killed) << killed.error().message();
      ASSERT_NO_FATAL_FAILURE(addLineTo7(**killed, true));
      ASSERT_NO_FATAL_FAILURE(saveLine12(**killed, "K"));
      ASSERT_TRUE((*killed)->Close());
      std::ofstream(stored, std::ios::binary | std::ios::trunc) << before;
    }
    r.after(folder);
    auto db = reopened(folder);
    ASSERT_TRUE(db) << db.error().message();
    const chainReading read = readChains(**db);
    EXPECT_EQ(read.built, r.builds);
    EXPECT_EQ(read.lines, (placed{{12, 0}, {15, 1}, {20, 2}, {22, 3}}));
    EXPECT_EQ(read.noteOwner, integer(r.noteOwner));
    {
      std::lock_guard lock((*db)->mu);
      forgetKept(**db);
    }
    EXPECT_EQ(readChains(**db), read);
    ASSERT_TRUE((*db)->Close());
  }
}

// A stored chain file taken apart: its JSON line and the members' bytes
// after it, put together again with a valid digest.
struct storedChainFile {
  std::string magic;
  nlohmann::json head;
  std::string members;

  static storedChainFile Read(const std::string& path) {
    const std::string file = readAll(path).value();
    const std::size_t body = file.find('\n') + 1;
    const std::size_t members = file.find('\n', body) + 1;
    return {.magic = file.substr(0, file.find(' ')),
            .head = nlohmann::json::parse(file.substr(body, members - 1 - body)),
            .members = file.substr(members)};
  }

  void Write(const std::string& path) const {
    const std::string body = head.dump() + "\n" + members;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << magic + " " + Sha256Hex(body) + "\n" + body;
  }

  // The first index of the chains of `child`.
  nlohmann::json& Index(std::string_view child) {
    for (nlohmann::json& chains : head["Chains"]) {
      if (chains["Child"] == child) return chains["Indexes"][0];
    }
    throw std::runtime_error("no stored chains of " + std::string(child));
  }

  // Where the member of record `record` of the first index of `child`
  // begins in the members' bytes: its record number, owner and position.
  std::size_t Member(std::string_view child, std::uint32_t record) {
    std::size_t at = 0;
    for (const nlohmann::json& chains : head["Chains"]) {
      for (const nlohmann::json& index : chains["Indexes"]) {
        const auto n = index["Members"].get<std::size_t>();
        for (std::size_t i = 0; chains["Child"] == child && i < n; ++i) {
          if (numberAt(members, at + 12 * i) == record) return at + 12 * i;
        }
        at += 12 * n + 8 * index["Parents"].get<std::size_t>();
      }
    }
    throw std::runtime_error("no stored member " + std::to_string(record));
  }

  void Set(std::size_t at, std::uint32_t n) {
    std::string bytes;
    appendNumber(bytes, n);
    members.replace(at, 4, bytes);
  }
};

// A stored chain file forged with a valid digest gives nothing that the
// tables do not: a number that does not stand for what it says (a count
// other than the child table's, a record, owner or parent beyond its
// table, a chain's positions that are not each of its places once) passes
// the whole file over, and the start reads the chains afresh and answers
// as with no file, without making room for what the file claims.
TEST(KeptChainTest, AForgedStoredIndexIsReadAfresh) {
  using edit = std::function<void(storedChainFile&)>;
  const auto member = [](std::uint32_t record, std::size_t field, std::uint32_t n) -> edit {
    return [=](storedChainFile& file) { file.Set(file.Member("or_lines", record) + 4 * field, n); };
  };
  const auto lines = [](std::string_view name, nlohmann::json value) -> edit {
    return [=](storedChainFile& file) { file.Index("or_lines")[name] = value; };
  };
  const std::size_t kOwner = 1, kPosition = 2;
  // Order 7's lines are records 12, 15 and 20 at the positions 0, 1 and 2;
  // the orders table has 9 records and the lines table 21.
  const std::vector<std::pair<std::string, edit>> cases = {
      {"Count 4294967295", lines("Count", 4294967295LL)},
      {"Count 50,000,000", lines("Count", 50'000'000)},
      {"Count one more than the table's", lines("Count", 22)},
      {"Count one less than the table's", lines("Count", 20)},
      {"a position beyond its chain", member(15, kPosition, 3)},
      {"a position far out of range", member(20, kPosition, 4'000'000'000u)},
      {"a position repeated", member(15, kPosition, 0)},
      {"an owner beyond the orders", member(15, kOwner, 10)},
      {"an owner of 0", member(12, kOwner, 0)},
      {"a record beyond the lines", member(20, 0, 22)},
      {"plain parents beyond the orders", lines("PlainParents", 10)},
      {"a deleted parent beyond the orders", lines("Deleted", {3, 6, 10})},
      {"a stale parent beyond the orders", lines("Stale", {10})},
      {"a removed line that the metadata does not remember", lines("Removed", {12})},
      {"a frozen line beyond the lines", lines("Frozen", {{22, 0, 0, 0}})},
      {"a scope of an owner beyond the orders", lines("Scopes", {{10, 1}})},
      {"a sharer beyond the orders",
       [](storedChainFile& file) {
         file.Index("notes")["Sharers"] = {{4, {5, 10}}};
       }},
  };
  for (const auto& [name, forge] : cases) {
    SCOPED_TRACE(name);
    Folder folder;
    {
      auto db = sharedExample(folder);
      ASSERT_TRUE(db) << db.error().message();
      EXPECT_TRUE(readChains(**db).built);
      ASSERT_TRUE((*db)->Close());
    }
    const std::string path = folder.File(".tessaly/chains.bin");
    storedChainFile file = storedChainFile::Read(path);
    forge(file);
    file.Write(path);
    auto db = reopened(folder);
    ASSERT_TRUE(db) << db.error().message();
    const chainReading read = readChains(**db);
    EXPECT_TRUE(read.built) << "taken up from the forged file";
    EXPECT_EQ(read.lines, (placed{{12, 0}, {15, 1}, {20, 2}}));
    EXPECT_EQ(read.noteOwner, integer(4));
    {
      std::lock_guard lock((*db)->mu);
      forgetKept(**db);
    }
    EXPECT_EQ(readChains(**db), read);
    ASSERT_TRUE((*db)->Close());
  }
}

// A chain with a removed member is stored and taken up as it stands: the
// removed line at the place the metadata remembers, which the checks of a
// stored index ask for.
TEST(KeptChainTest, AStoredIndexWithARemovedLineIsTakenUp) {
  const Context ctx = Context::Background();
  Folder folder;
  {
    auto db = sharedExample(folder);
    ASSERT_TRUE(db) << db.error().message();
    // The first commit writes the metadata's document, which the change
    // log of the removal follows.
    ASSERT_NO_FATAL_FAILURE(saveLine12(**db, "F"));
    auto tx = (*db)->Begin(ctx, TxMode::Write, {.Actor = "ann"});
    ASSERT_TRUE(tx) << tx.error().message();
    // The last of order 7's lines, so that the others keep their places.
    const record::Record line = (*tx)->Get(ctx, "or_lines", {integer(20)}).value();
    ASSERT_TRUE((*tx)->SoftDelete(ctx, "or_lines", {integer(20)}, line.Version));
    Status committed = (*tx)->Commit();
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ(readChains(**db).lines, (placed{{12, 0}, {15, 1}}));
    ASSERT_TRUE((*db)->Close());
  }
  auto db = reopened(folder);
  ASSERT_TRUE(db) << db.error().message();
  const chainReading served = readChains(**db);
  EXPECT_FALSE(served.built) << "read afresh";
  EXPECT_EQ(served.lines, (placed{{12, 0}, {15, 1}}));
  {
    std::lock_guard lock((*db)->mu);
    forgetKept(**db);
  }
  EXPECT_EQ(readChains(**db), served);
  ASSERT_TRUE((*db)->Close());
}

// A search of OR_LINES by description, which no tag of its index serves:
// a temporary order. Another desk's commit that rewrites a description
// reaches the order, and so does an edit of another xBase program made
// before that commit or after it, which no commit of ours explains.
TEST(KeptOrderTest, AnotherDesksCommitAndAnotherProgramsEditReachATemporaryOrder) {
  enum class foreign { none, before, after };
  const std::vector<std::pair<std::string, foreign>> cases = {
      {"the desk's commit alone", foreign::none},
      {"another program's edit before it", foreign::before},
      {"another program's edit after it", foreign::after},
  };
  dict::Dictionary dictionary = chainTables::Dictionary();
  for (dict::Entity& entity : dictionary.entities) {
    if (entity.name == "or_lines") {
      entity.search_keys.push_back(testing::KeyOver("by_descr", {{.field = "descr"}}));
    }
  }
  Driver driver = chainTables::Configured();
  driver.TemporaryOrders = true;
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    Folder folder;
    chainTables::Example().Write(folder);
    testing::AgeFiles(folder.path());
    std::ofstream(folder.File("dict.json")) << chainTables::Dictionary().ToJSON();
    const auto open = [&] {
      return testing::OpenDatabase(Context::Background(), "shared-workspace", folder.path(),
                                   dictionary, driver);
    };
    auto db = open();
    ASSERT_TRUE(db) << db.error().message();
    const auto byDescr = [](store::DB& of) {
      std::vector<std::int64_t> out;
      auto tx = of.Begin(Context::Background(), TxMode::ReadSnapshot, {});
      EXPECT_TRUE(tx) << tx.error().message();
      if (!tx) return out;
      Result<store::Page> page = (*tx)->Select(
          Context::Background(),
          store::Select{.Entity = "or_lines", .Key = "by_descr", .From = store::Position::First,
                        .Limit = 100});
      EXPECT_TRUE(page) << page.error().message();
      for (const record::Record& r : page ? page->Rows : std::vector<record::Record>{}) {
        out.push_back(*r.ID->front().Integer());
      }
      EXPECT_TRUE((*tx)->Rollback());
      return out;
    };
    // The other desk, which a case starts again so that it has never seen
    // the table before the edit.
    auto peer = std::make_unique<Peer>(TY_ZARERID_WORKSPACE_PEER);
    const auto start = [&] {
      ASSERT_EQ(peer->Ask("database " + folder.path() + " " + folder.File("dict.json") +
                          " shared chains"),
                "ok");
    };
    start();
    // The first commit starts the change log, which no process can have
    // followed before.
    ASSERT_EQ(peer->Ask("update notes 1"), "ok");
    const std::vector<std::int64_t> first = byDescr(**db);
    ASSERT_GT(first.size(), 2u);
    const auto editLine12 = [&] {
      testing::EditAsAnotherProgram(
          folder.File("OR_LINES.DBF"), folder.File("OR_LINES.CDX"),
          {{.recno = 12, .fields = {{"DESCR", xbase::Value::Character("AAAAA2")}}}});
    };
    // Each a tick of the file's times after the write before it, as writes
    // in one tick could not be told apart.
    const auto tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    if (edit == foreign::before) {
      peer.reset();
      tick();
      editLine12();
      // Long enough ago that the desk takes the file as it finds it.
      testing::AgeFiles(folder.path());
      peer = std::make_unique<Peer>(TY_ZARERID_WORKSPACE_PEER);
      start();
    }
    ASSERT_EQ(peer->Ask("set or_lines 15 descr AAAAA1"), "ok");
    if (edit == foreign::after) {
      tick();
      editLine12();
    }

    const std::vector<std::int64_t> got = byDescr(**db);
    EXPECT_EQ(got.size(), first.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 15);
    if (edit != foreign::none) {
      ASSERT_GT(got.size(), 1u);
      EXPECT_EQ(got[1], 12);
    }
    // What the order built afresh reads.
    EXPECT_TRUE((*db)->Close());
    auto fresh = open();
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(got, byDescr(**fresh));
    EXPECT_TRUE((*fresh)->Close());
  }
}

// What another xBase program does to the chain of order 7 (lines 12, 15
// and 20) in OR_LINES alone: moves line 20 before line 15 in place, or
// appends line 22 after it.
void moveLine20Up(const Folder& folder) {
  auto next = [](std::uint32_t line, double to) {
    return testing::foreignChange{.recno = line,
                                  .fields = {{"CHAIN_LINK", xbase::Value::Numeric(to)}}};
  };
  testing::EditAsAnotherProgram(folder.File("OR_LINES.DBF"), folder.File("OR_LINES.CDX"),
                                {next(12, 20), next(20, 15), next(15, 15)});
}
void appendLine22(const Folder& folder) {
  testing::EditAsAnotherProgram(folder.File("OR_LINES.DBF"), folder.File("OR_LINES.CDX"),
                                {{.recno = 20, .fields = {{"CHAIN_LINK", xbase::Value::Numeric(22)}}},
                                 {.fields = {{"LINE_OF", xbase::Value::Character("A0007")},
                                             {"CHAIN_LINK", xbase::Value::Numeric(22)},
                                             {"DESCR", xbase::Value::Character("L22")}}}});
}

// A chain index kept across snapshots never outlives an edit of another
// xBase program, which moves no metadata of ours: one made between two
// reads, and one made while a unit holds the index, before its first
// write to the edited table (the index kept before, or built by the unit)
// or after its last.
TEST(KeptChainTest, AnotherProgramsEditIsNeverTakenForOurs) {
  enum class at { betweenReads, beforeTheWrite, afterTheWrite };
  struct edit {
    std::string name;
    at when;
    bool keptFirst;
    void (*change)(const Folder&);
    placed want;
  };
  const placed seven = {{12, 0}, {15, 1}, {20, 2}};
  const placed moved = {{12, 0}, {20, 1}, {15, 2}};
  const std::vector<edit> edits = {
      {"between two reads", at::betweenReads, true, moveLine20Up, moved},
      {"kept, before the unit's write", at::beforeTheWrite, true, moveLine20Up, moved},
      {"built by the unit, before its write", at::beforeTheWrite, false, moveLine20Up, moved},
      {"after the unit's write", at::afterTheWrite, true, moveLine20Up, moved},
      {"appended after the unit's write", at::afterTheWrite, true, appendLine22,
       {{12, 0}, {15, 1}, {20, 2}, {22, 3}}},
  };
  const Context ctx = Context::Background();
  for (const edit& e : edits) {
    SCOPED_TRACE(e.name);
    Folder folder;
    auto db = sharedExample(folder);
    ASSERT_TRUE(db) << db.error().message();
    if (e.keptFirst) {
      EXPECT_EQ(linesOf7(**db).first, seven);
    }
    if (e.when == at::betweenReads) {
      e.change(folder);
    } else {
      auto tx = testing::BeginOrNull(**db, TxMode::Write, {.Actor = "ann", .Now = Instant{}});
      ASSERT_NE(tx, nullptr);
      EXPECT_EQ(linesIn(*tx), seven);
      if (e.when == at::beforeTheWrite) e.change(folder);
      // Order 2's line.
      Result<record::Record> line = tx->Get(ctx, "or_lines", testing::id(1));
      ASSERT_TRUE(line) << line.error().message();
      Status updated = tx->Update(ctx, "or_lines", testing::id(1), line->Version,
                                  {{"descr", value::NewText("OURS").value()}});
      ASSERT_TRUE(updated) << updated.error().message();
      if (e.when == at::afterTheWrite) {
        // A tick of the file's times later, as an edit in the same tick
        // as the unit's own write could not be told from it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        e.change(folder);
      }
      Status committed = tx->Commit();
      ASSERT_TRUE(committed) << committed.error().message();
    }
    EXPECT_EQ(linesOf7(**db).first, e.want);
    EXPECT_TRUE((*db)->Close());
  }
}

// Where the file times are too coarse to tell every write (FAT keeps them
// to two seconds, a network share caches them), another program's
// same-length edit in the tick of our own save leaves every stamp as our
// commit left it. Such a folder is known at its open, and nothing read
// from its tables is then kept from one snapshot to the next or stored for
// the next start: the edit is seen.
TEST(KeptChainTest, WhereTimesAreCoarseAnEditInTheTickOfOurSaveIsSeen) {
  struct tick {
    ~tick() { stampTick = 0; }
  } restore;
  const placed seven = {{12, 0}, {15, 1}, {20, 2}};
  const placed moved = {{12, 0}, {20, 1}, {15, 2}};
  for (const bool coarse : {false, true}) {
    SCOPED_TRACE(coarse ? "coarse times" : "fine times");
    // Coarse enough that every time the test's files take is one.
    stampTick = coarse ? std::int64_t{1} << 62 : 0;
    Folder folder;
    auto db = sharedExample(folder);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ((*db)->coarseTimes, coarse);
    ASSERT_NO_FATAL_FAILURE(saveLine12(**db, "F"));
    EXPECT_EQ(linesOf7(**db).first, seven);
    {
      std::lock_guard lock((*db)->mu);
      EXPECT_EQ((*db)->keptLinks.contains("or_lines"), !coarse);
    }
    moveLine20Up(folder);
    EXPECT_EQ(linesOf7(**db).first, moved);
    ASSERT_TRUE((*db)->Close());
    EXPECT_EQ(std::filesystem::exists(folder.File(".tessaly/chains.bin")), !coarse);
  }
}

TEST(ChainIndexTest, SmallOperations) {
  chainIndex index;
  index.link.shared = true;
  // Parent 6 is shared with 9 first, then with 4.
  const std::pair<std::int64_t, std::int64_t> shares[] = {{4, 4}, {5, 4}, {6, 9}, {6, 4}, {9, 8}};
  for (auto [parent, owner] : shares) index.share(parent, owner);
  EXPECT_EQ(index.parents, (std::map<std::int64_t, std::int64_t>{{4, 4}, {5, 4}, {6, 4}, {9, 8}}));
  index.deleted = {5};
  EXPECT_EQ(index.ownerOf(5), 4);
  EXPECT_EQ(index.ownerOf(7), 7);
  EXPECT_EQ(index.parentsOf(4), numbers({4, 5, 6}));
  EXPECT_EQ(index.parentsOf(7), numbers({7}));
  EXPECT_EQ(index.parentsOf(9), numbers({9}));
  index.refreshScope(4);
  EXPECT_EQ(index.scopes[4], chainIndex::kLiveParent | chainIndex::kDeletedParent);
  index.deleted = {4, 5, 6};
  index.refreshScope(4);
  EXPECT_EQ(index.scopes[4], chainIndex::kDeletedParent);
  index.link.shared = false;
  EXPECT_EQ(index.parentsOf(4), numbers({4}));

  index.members = {{3, {.owner = 2, .position = 0}}};
  index.sortIfNeeded(4);
  EXPECT_TRUE(index.order.empty());
  index.needsSort = true;
  index.sortIfNeeded(4);
  EXPECT_EQ(index.order, numbers({3, 1, 2, 4}));
  EXPECT_FALSE(index.needsSort);
  index.touch(2);
  EXPECT_EQ(index.dirty, (std::set<std::int64_t>{2}));
}

// One order's chain read alone in a big table costs its members, not the
// highest record number among them: a member far up the numbers, where a
// slot for each number below it could not be had, is placed, ranked and
// found as in a table of a few records.
TEST(ChainIndexTest, APartialIndexCostsItsMembersNotTheirRecordNumbers) {
  constexpr std::int64_t high = std::int64_t{1} << 40;
  chainIndex index;
  index.partial = true;
  index.members = memberTable::sparse();
  EXPECT_TRUE(index.members.set(high, {.owner = 5, .position = 0}));
  EXPECT_TRUE(index.members.set(3, {.owner = 5, .position = 1}));
  EXPECT_TRUE(index.members.set(high - 1, {.owner = 2, .position = 0}));
  EXPECT_FALSE(index.members.set(3, {.owner = 5, .position = 1}));
  std::vector<std::int64_t> ascending;
  for (const auto& [n, member] : index.members) ascending.push_back(n);
  EXPECT_EQ(ascending, numbers({3, high - 1, high}));
  EXPECT_EQ(index.members.size(), 3u);
  EXPECT_FALSE(index.members.contains(high + 1));
  index.finish(high);
  EXPECT_EQ(index.order, numbers({high - 1, high, 3}));
  EXPECT_EQ(index.ranges.at(5), (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_EQ(index.rankOf(3), 2u);
  EXPECT_EQ(index.rankOf(high), 1u);
  EXPECT_EQ(index.rankOf(4), chainIndex::kNotRanked);
}

// Members that join a sorted index are placed where a whole sort puts
// them, with the ranks and ranges to match.
TEST(ChainIndexTest, NewcomersLandWhereASortPutsThem) {
  struct joining {
    std::int64_t n;
    membership at;
  };
  struct {
    const char* name;
    std::int64_t count;
    std::vector<joining> joins;
  } cases[] = {
      {"a line of an order in the middle", 12, {{11, {.owner = 5, .position = 1}}}},
      {"a first line before the others", 12, {{11, {.owner = 5, .position = 0}}}},
      {"the lines of an order without any",
       12,
       {{12, {.owner = 6, .position = 1}}, {11, {.owner = 6, .position = 0}}}},
      {"a new last order, the table grown",
       15,
       {{13, {.owner = 9, .position = 0}}, {15, {.owner = 9, .position = 1}}}},
      {"a first order", 12, {{11, {.owner = 1, .position = 0}}}},
      {"a record that was in no chain", 10, {{10, {.owner = 3, .position = 2}}}},
      {"only grown", 14, {}},
  };
  for (const auto& c : cases) {
    chainIndex index;
    // Order 3 has lines 4 and 2, order 5 lines 1 and 7, order 7 lines 9
    // and 3, order 8 line 5; 6, 8 and 10 are in no chain.
    index.members = {{4, {.owner = 3, .position = 0}}, {2, {.owner = 3, .position = 1}},
                     {1, {.owner = 5, .position = 0}}, {7, {.owner = 5, .position = 1}},
                     {9, {.owner = 7, .position = 0}}, {3, {.owner = 7, .position = 1}},
                     {5, {.owner = 8, .position = 0}}};
    index.finish(10);
    for (const joining& j : c.joins) {
      index.place(j.n, j.at);
      index.touch(j.at.owner);
    }
    index.needsSort = true;
    chainIndex sorted = index;
    sorted.finish(c.count);
    // The newcomers are placed, not left to a whole sort.
    EXPECT_TRUE(chainIndex(index).placeAdded(c.count)) << c.name;
    index.sortIfNeeded(c.count);
    EXPECT_EQ(index.order, sorted.order) << c.name;
    EXPECT_EQ(index.ranges, sorted.ranges) << c.name;
    for (std::size_t n = 0; n < sorted.rank.size(); ++n) {
      EXPECT_EQ(index.rank.at(n), sorted.rank[n]) << c.name << " record " << n;
    }
    EXPECT_TRUE(index.added.empty()) << c.name;
    EXPECT_EQ(index.sortedCount, c.count) << c.name;
  }
}

// Decodes every record of the area's table, in record-number order.
void forEachRecord(const area& a,
                   const std::function<void(const record::Record&, std::int64_t)>& check) {
  for (std::int64_t at = 0;;) {
    Result<batchRead> read = batch(a, Context::Background(), "", at, 1, 512, {});
    ASSERT_TRUE(read) << read.error().message();
    for (const row& r : read->rows) {
      Result<record::Record> got = decode(a, r);
      ASSERT_TRUE(got) << got.error().message();
      check(*got, r.ID);
    }
    if (!read->full) return;
    at = read->last;
  }
}

// Every chain of the legacy workspace builds, and each line's owner and
// position, and each parent's count, agree with the lists that this test
// follows through the DBF files on its own.
TEST(LegacyChainsTest, EveryChainAgreesWithThePointerFields) {
  Folder folder;
  const std::string dir = folder.Copy("workspace");
  auto [dictionary, driver] = legacyChained();
  auto opened =
      testing::OpenDatabase(Context::Background(), "exclusive-readonly", dir, dictionary, driver);
  ASSERT_TRUE(opened) << opened.error().message();
  std::unique_ptr<database> db = std::move(*opened);
  Result<std::unique_ptr<snapshot>> active = testing::ActiveSnapshot(*db);
  ASSERT_TRUE(active) << active.error().message();
  std::unique_ptr<snapshot> snap = std::move(*active);
  // The children that the lists followed so far have taken, by child table.
  std::map<std::string, std::set<std::int64_t>> claimed;
  std::map<std::string, std::map<std::string, std::map<std::int64_t, membership>>> expected;
  // The orders that share another order's notes, with that order.
  std::map<std::int64_t, std::int64_t> note_owners;
  for (bool deleted_pass : {false, true}) {
    for (const legacyChain& c : kLegacyChains) {
      auto file = [&](const std::string& entity) {
        return dir + "/" +
               std::ranges::find(dictionary.entities, entity, &dict::Entity::name)->table + ".DBF";
      };
      std::vector<rawRow> parents = readRaw(file(c.parent), c.head, c.identity, c.count);
      std::vector<rawRow> children = readRaw(file(c.child), "chain_link", c.childIdentity);
      std::map<std::int64_t, std::int64_t> heads;
      auto& members = expected[c.child][c.key];
      for (std::int64_t p = 1; p < std::ssize(parents); ++p) {
        const rawRow& parent = parents[p];
        if (parent.deleted != deleted_pass || parent.link <= 0) continue;
        if (c.relation == "orders_notes" && heads.contains(parent.link)) {
          note_owners[p] = heads[parent.link];
          continue;
        }
        std::vector<std::int64_t> list;
        bool sound = true;
        for (std::int64_t n = parent.link; sound;) {
          sound = n >= 1 && n < std::ssize(children) && !claimed[c.child].contains(n) &&
                  std::ranges::find(list, n) == list.end() &&
                  children[n].identity == parent.identity && children[n].link != 0 &&
                  (deleted_pass || (children[n].link > 0 && !children[n].deleted));
          if (!sound) break;
          list.push_back(n);
          if (std::abs(children[n].link) == n) break;
          n = std::abs(children[n].link);
        }
        ASSERT_TRUE(sound || deleted_pass) << c.relation << " parent " << p;
        if (!sound) continue;
        heads[parent.link] = p;
        for (std::size_t i = 0; i < list.size(); ++i) {
          claimed[c.child].insert(list[i]);
          members[list[i]] = {.owner = p, .position = static_cast<std::int64_t>(i)};
        }
        if (!c.count.empty() && !deleted_pass) {
          EXPECT_EQ(parent.count, std::ssize(list)) << c.relation << " parent " << p;
        }
      }
    }
  }
  std::unique_lock lock(db->mu);
  for (const legacyChain& c : kLegacyChains) {
    SCOPED_TRACE(c.relation);
    Status built = ensureLinks(*snap, Context::Background(), c.child);
    ASSERT_TRUE(built) << built.error().message();
    area& a = snap->areas->at(c.child);
    const chainIndex& index = *a.chains.at(c.key);
    const auto& want = expected[c.child][c.key];
    EXPECT_EQ(index.members.size(), want.size());
    // Every record of the child table reads with its place.
    forEachRecord(a, [&](const record::Record& got, std::int64_t n) {
      auto member = want.find(n);
      bool in_chain = member != want.end();
      EXPECT_EQ(got.Values->at(c.owner), in_chain ? integer(member->second.owner) : nullInteger())
          << n;
      EXPECT_EQ(got.Values->at(c.position),
                in_chain ? integer(member->second.position) : nullInteger())
          << n;
    });
  }
  // Orders read the owner of the notes they share.
  forEachRecord(snap->areas->at("orders"), [&](const record::Record& got, std::int64_t n) {
    auto shared = note_owners.find(n);
    EXPECT_EQ(got.Values->at("qs_note_owner"),
              integer(shared == note_owners.end() ? n : shared->second))
        << n;
  });
  ASSERT_TRUE(release(*snap));
  lock.unlock();
  EXPECT_TRUE(db->Close());
}

}  // namespace
}  // namespace tessaly::store::zarerid
