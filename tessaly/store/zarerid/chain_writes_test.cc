/*
 * Runs the chain writes against a small set of example tables and compares the result with the raw
 * DBF rows and the saved metadata. The fixture opens a database on a folder of its own. Most tests
 * change records in a write unit, commit it and then read the files back, because pointers are
 * written only at commit. The commit helper also compares the chain indexes the database keeps
 * with freshly built ones. Other tests look at a unit before its commit, at refusals, at locks
 * held by a second process and at a process killed during its save.
 */
#include "tessaly/store/zarerid/chain_writes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "tessaly/store/capabilities.h"
#include "tessaly/store/zarerid/chains_test_util.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::chainTables;
using testing::Folder;
using testing::id;
using testing::rawRow;
using testing::readRaw;

// Refusals are compared by message as well as by kind, and the messages for a bad chain value
// start with this text.
const std::string kSchema(ErrSchema.text());

value::Value integer(std::int64_t n) { return value::NewInteger(n); }
value::Value text(std::string_view t) { return value::NewText(t).value(); }

// The error of a result, without its value.
template <class T>
Status statusOf(const Result<T>& result) {
  // Drops the value, so that an insert, which gives a record id, can stand in the same case table
  // as updates, deletes and restores, which give a plain status.
  if (!result) return std::unexpected(result.error());
  return {};
}

// The next pointers of some lines, by record number.
using links = std::map<std::int64_t, std::int64_t>;

// The chain tables of the example in a workspace, written through units.
class ChainWritesTest : public ::testing::Test {
 public:
  void SetUp() override { open(); }

  void TearDown() override {
    // The pointer is null when open() failed in SetUp, since its ASSERT returns before the
    // database is stored; the test has failed by then and there is nothing to close.
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  void open(const std::string& access = "exclusive-workspace") {
    // The tables are written anew at each open, so a test that wants the untouched example again
    // replaces the folder first and then calls this.
    chainTables::Example().Write(*folder_);
    // Written a while ago: what is read from tables written just before
    // by nobody's commit is not kept.
    testing::AgeFiles(folder_->path());
    auto opened = testing::OpenDatabase(ctx_, access, folder_->path(), chainTables::Dictionary(),
                                        chainTables::Configured());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  std::unique_ptr<store::Tx> begin() {
    // The unit gets a fixed time, so a test can compare a deletion time with kNow exactly.
    return testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = kNow});
  }

  // Runs `change` in a unit of its own and commits it. The chain indexes
  // the commit keeps for later snapshots must be those a build from the
  // tables gives.
  void commit(const std::function<void(store::Tx&)>& change) {
    // An ASSERT inside `change` leaves only that function, not this one: the unit is still
    // committed and the test is marked as failed. Callers that assert here likewise return to a
    // test that goes on.
    auto tx = begin();
    ASSERT_NE(tx, nullptr);
    change(*tx);
    Status committed = tx->Commit();
    ASSERT_TRUE(committed) << committed.error().message();
    // Both child tables are checked whichever one the unit used, so a commit that spoils or drops
    // the other chain's index shows up too.
    for (const std::string child : {"or_lines", "notes"}) expectKeptAsBuilt(child);
  }

  // The database keeps the chain indexes of `child`, and they are those a
  // build from the tables gives.
  void expectKeptAsBuilt(const std::string& child) {
    {
      SCOPED_TRACE(child);
      std::vector<std::string> kept;
      {
        // The kept indexes are turned into text while the mutex is held, and the lock ends with
        // this block. What is compared later is a copy that the snapshot begun below cannot alter.
        std::lock_guard lock(db_->mu);
        auto found = db_->keptLinks.find(child);
        ASSERT_NE(found, db_->keptLinks.end());
        for (const auto& index : found->second.indexes) kept.push_back(describe(*index));
      }
      auto read = testing::BeginOrNull(*db_, TxMode::ReadSnapshot, {});
      ASSERT_NE(read, nullptr);
      auto& s = dynamic_cast<snapshot&>(*read);
      std::vector<std::string> built;
      {
        std::lock_guard lock(db_->mu);
        Status done = buildLinks(s, ctx_, child);
        ASSERT_TRUE(done) << done.error().message();
        // Follows the order of the configured links, because the two lists are compared element by
        // element: the kept indexes must stand in that same order for a child table with several
        // chains.
        for (const linkSpec& link : db_->links) {
          if (link.child == child)
            built.push_back(describe(*s.areas->at(child).chains.at(link.Key)));
        }
      }
      EXPECT_TRUE(read->Rollback());
      EXPECT_EQ(kept, built);
    }
  }

  // What an index tells a reader, one fact a line.
  std::string describe(const chainIndex& index) {
    // Two indexes count as equal when this text is equal, so a field added to the index that
    // readers depend on has to be added here, or a difference in it passes unnoticed.
    std::string out;
    for (const auto& [n, member] : index.members) {
      out += fmt::format("member {} owner {} position {}\n", n, member.owner, member.position);
    }
    for (std::int64_t n : index.order) out += fmt::format("order {}\n", n);
    for (const auto& [owner, range] : index.ranges) {
      out += fmt::format("range {} {} {}\n", owner, range.first, range.second);
    }
    // Unranked slots are skipped, so two rank tables that differ only in how many unused slots
    // they have give the same text.
    for (std::size_t n = 0; n < index.rank.size(); ++n) {
      if (index.rank[n] == chainIndex::kNotRanked) continue;
      out += fmt::format("rank {} {}\n", n, index.rank[n]);
    }
    for (std::int64_t n : index.removed) out += fmt::format("removed {}\n", n);
    for (std::int64_t n : index.deleted) out += fmt::format("deleted {}\n", n);
    for (std::int64_t n : index.stale) out += fmt::format("stale {}\n", n);
    for (const auto& [n, at] : index.frozen) {
      out += fmt::format("frozen {} at {}.{}\n", n, at.seconds, at.nanos);
    }
    // Each parent's owner, and each owner's scope: how a read sees the
    // parents.
    for (std::int64_t n = 1; n <= 30; ++n) {
      // The upper bound of 30 lies beyond the example's orders, so this also compares the answers
      // for numbers that are no record. The scope is asked only of a parent that owns its chain,
      // not of a sharer.
      const std::int64_t owner = index.ownerOf(n);
      out += fmt::format("parent {} owner {}", n, owner);
      if (owner == n) out += fmt::format(" scope {}", index.scopeOf(n));
      out += "\n";
    }
    // A fresh build has no touched owners, pending deletions or reservations. A kept index that
    // still carries some gets this extra line and so differs from the built one.
    if (!index.dirty.empty() || !index.pending.empty() || !index.reserved.empty())
      out += "unsettled\n";
    return out;
  }

  std::int64_t version(store::Tx& tx, std::string_view entity, std::int64_t n) {
    // Reads through the unit itself, so it gives the version that the unit's own earlier changes
    // left. On failure it records the error and gives 0, and the caller goes on with that.
    Result<record::Record> got = tx.Get(ctx_, entity, id(n));
    EXPECT_TRUE(got) << got.error().message();
    return got ? got->Version : 0;
  }

  Status update(store::Tx& tx, std::string_view entity, std::int64_t n,
                const record::ValueMap& values) {
    // The version is read just before the write, so a refusal in these tests comes from the chain
    // rules and not from a stale version.
    return tx.Update(ctx_, entity, id(n), version(tx, entity, n), values);
  }
  Status move(store::Tx& tx, std::int64_t line, std::int64_t position) {
    // Only the position is given. The owner has to come from the chain the line is already in,
    // which is why moving a line that is in no chain is refused for a missing owner.
    return update(tx, "or_lines", line, {{"qs_line_position", integer(position)}});
  }
  Status remove(store::Tx& tx, std::string_view entity, std::int64_t n) {
    return tx.SoftDelete(ctx_, entity, id(n), version(tx, entity, n));
  }
  Status restore(store::Tx& tx, std::string_view entity, std::int64_t n) {
    return tx.Restore(ctx_, entity, id(n), version(tx, entity, n));
  }
  Result<record::ID> insertLine(store::Tx& tx, std::int64_t order, std::int64_t position) {
    // The text key is derived from the order number, 7 giving A0007, so that it agrees with the
    // owner given in qs_order_id. A bad number such as 0 or 10 still forms a well-shaped key, and
    // the refusal is then about the owner.
    return tx.Insert(ctx_, "or_lines",
                     {{"line_of", text(fmt::format("A{:04}", order))},
                      {"descr", text("NEW")},
                      {"qs_order_id", integer(order)},
                      {"qs_line_position", integer(position)}});
  }

  std::vector<rawRow> orders() {
    // Rows are read from the file and not through the database, so changes that a unit still holds
    // back do not show. The index of a row is its record number, which leaves slot 0 unused: 21
    // records give a size of 22.
    return readRaw(folder_->File("ORDERS.DBF"), "ORDER_LINK", "WORK_ORDER", "ORDERLINES");
  }
  std::vector<rawRow> lines() {
    return readRaw(folder_->File("OR_LINES.DBF"), "CHAIN_LINK", "LINE_OF");
  }
  metadata saved() { return testing::SavedMetadata(folder_->path()); }

  // The DBF files hold these pointers of order 7, and these lines of it
  // deleted.
  void expectOrder7(std::int64_t head, std::int64_t count, const links& want,
                    const std::set<std::int64_t>& deleted = {}) {
    // The size check comes first because row 7 is read without a bounds check; eight rows are the
    // unused slot 0 and records 1 to 7.
    std::vector<rawRow> o = orders();
    ASSERT_GE(o.size(), 8u);
    EXPECT_EQ(o[7].link, head);
    EXPECT_EQ(o[7].count, count);
    std::vector<rawRow> l = lines();
    // Only lines named in `want` are looked at. A deleted line that matters must be listed there
    // with its pointer, as putting it in `deleted` alone checks nothing.
    for (const auto& [line, next] : want) {
      ASSERT_LT(line, std::ssize(l));
      EXPECT_EQ(l[line].link, next) << "line " << line;
      EXPECT_EQ(l[line].deleted, deleted.contains(line)) << "line " << line;
    }
  }

  const Instant kNow = Instant(std::chrono::seconds(1'700'000'000));
  const Context ctx_ = Context::Background();
  // Declared before the database, and so destroyed after it: the folder must outlive the database
  // that has its files open.
  std::unique_ptr<Folder> folder_ = std::make_unique<Folder>();
  std::unique_ptr<database> db_;
};

// In the expected pointers the last line of a chain points at itself and a removed line has 0.
// Order 7 starts as 12, 15, 20 at positions 0, 1, 2, with head 12 and count 3.
TEST_F(ChainWritesTest, CommitsRewriteTheChainsTheyChange) {
  const struct {
    std::string name;
    std::function<void(ChainWritesTest&, store::Tx&)> change;
    std::int64_t head, count;
    links want;
    std::set<std::int64_t> deleted{};
    std::map<std::int64_t, removedLink> removed{};
    bool order_deleted = false;
  } cases[] = {
      {"an insert at the end",
       [](ChainWritesTest& t, store::Tx& tx) {
         Result<record::ID> added = t.insertLine(tx, 7, 3);
         ASSERT_TRUE(added) << added.error().message();
         // The example has 21 lines, so an appended one becomes record 22.
         EXPECT_EQ(*added, id(22));
       },
       12, 4, links{{12, 15}, {15, 20}, {20, 22}, {22, 22}}},
      {"an insert that moves the lines after it",
       [](ChainWritesTest& t, store::Tx& tx) {
         ASSERT_TRUE(t.insertLine(tx, 7, 1));
         ASSERT_TRUE(t.move(tx, 20, 3));
         ASSERT_TRUE(t.move(tx, 15, 2));
       },
       12, 4, links{{12, 22}, {22, 15}, {15, 20}, {20, 20}}},
      {"an update that keeps the line's place",
       [](ChainWritesTest& t, store::Tx& tx) {
         // Naming the owner a line already has is no reassignment, so the update passes and the
         // chain comes out unchanged.
         ASSERT_TRUE(
             t.update(tx, "or_lines", 15, {{"qs_order_id", integer(7)}, {"descr", text("X")}}));
       },
       12, 3, links{{12, 15}, {15, 20}, {20, 20}}},
      {"a soft delete with the last line moved up",
       [](ChainWritesTest& t, store::Tx& tx) {
         ASSERT_TRUE(t.remove(tx, "or_lines", 15));
         // The table record waits for the commit; the line reads deleted.
         Result<record::Record> line = tx.Get(t.ctx_, "or_lines", id(15));
         ASSERT_TRUE(line);
         EXPECT_EQ(line->DeletedAt, t.kNow);
         EXPECT_FALSE(t.lines()[15].deleted);
         ASSERT_TRUE(t.move(tx, 20, 1));
       },
       12,
       2,
       links{{12, 20}, {20, 20}, {15, 0}},
       {15},
       {{15, {.Owner = 7, .Position = 2}}}},
      // The lines of a deleted order are deleted with it, in their chain.
      {"a soft delete of the order",
       [](ChainWritesTest& t, store::Tx& tx) { ASSERT_TRUE(t.remove(tx, "orders", 7)); },
       12,
       3,
       links{{12, 15}, {15, 20}, {20, 20}},
       {12, 15, 20},
       {},
       true},
      {"a line and then its order",
       [](ChainWritesTest& t, store::Tx& tx) {
         ASSERT_TRUE(t.remove(tx, "or_lines", 15));
         ASSERT_TRUE(t.remove(tx, "orders", 7));
       },
       12,
       3,
       links{{12, 15}, {15, 20}, {20, 20}},
       {12, 15, 20},
       {},
       true},
      {"Reposition",
       [](ChainWritesTest& t, store::Tx& tx) {
         auto& s = dynamic_cast<snapshot&>(tx);
         for (auto [line, position] : {std::pair{20, 0}, {12, 2}}) {
           Result<std::int64_t> moved =
               Reposition(s, t.ctx_, "or_lines", "by_order", integer(line), integer(7),
                          integer(position), integer(t.version(tx, "or_lines", line)));
           ASSERT_TRUE(moved) << moved.error().message();
           EXPECT_EQ(*moved, 1);
         }
       },
       20, 3, links{{20, 15}, {15, 12}, {12, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The database is closed before its folder is replaced, and each case starts from the
    // untouched example, so the expected numbers do not depend on the cases before it.
    ASSERT_TRUE(db_->Close());
    folder_ = std::make_unique<Folder>();
    open();
    commit([&](store::Tx& tx) { c.change(*this, tx); });
    expectOrder7(c.head, c.count, c.want, c.deleted);
    EXPECT_EQ(orders()[7].deleted, c.order_deleted);
    metadata meta = saved();
    std::map<std::int64_t, removedLink> removed;
    // The metadata may have no entry for a chain from which nothing was removed; that counts the
    // same as an empty one.
    if (auto found = meta.Removed->find("order_services"); found != meta.Removed->end()) {
      removed = found->second;
    }
    EXPECT_EQ(removed, c.removed);
  }
}

// A unit changes the kept index in place when no other snapshot holds it,
// and so one it built itself before it changed anything the chains are
// read from; a rollback gives either to the next snapshot only when the
// unit changed nothing of it.
TEST_F(ChainWritesTest, ARollbackKeepsOnlyAnIndexItLeftAsItWas) {
  const struct {
    std::string name;
    std::function<void(ChainWritesTest&, store::Tx&)> change;
    bool kept;
  } cases[] = {
      {"a read", [](ChainWritesTest& t, store::Tx& tx) { t.version(tx, "or_lines", 15); }, true},
      {"a move", [](ChainWritesTest& t, store::Tx& tx) { ASSERT_TRUE(t.move(tx, 20, 0)); },
       false},
      {"an insert", [](ChainWritesTest& t, store::Tx& tx) { ASSERT_TRUE(t.insertLine(tx, 7, 3)); },
       false},
  };
  const auto heldIndex = [&](store::Tx& tx) {
    auto& s = dynamic_cast<snapshot&>(tx);
    std::lock_guard lock(db_->mu);
    // The bare address identifies the index. It is only compared and not followed, because it
    // dangles once a rollback has dropped the index.
    return s.areas->at("or_lines").chains.at("by_order").get();
  };
  for (const auto& c : cases) {
    for (const bool built_by_unit : {false, true}) {
      SCOPED_TRACE(c.name + (built_by_unit ? " in a unit that built the chains" : ""));
      // A commit that uses the chains makes the database keep their indexes, so each case starts
      // with one to take over, unless it is forgotten just below to make the unit build its own.
      commit([](store::Tx& tx) { ASSERT_TRUE(tx.Get(Context::Background(), "or_lines", id(12))); });
      if (built_by_unit) {
        std::lock_guard lock(db_->mu);
        forgetKept(*db_);
      }
      auto tx = begin();
      ASSERT_NE(tx, nullptr);
      c.change(*this, *tx);
      const chainIndex* held = heldIndex(*tx);
      ASSERT_TRUE(tx->Rollback());
      {
        std::lock_guard lock(db_->mu);
        EXPECT_EQ(db_->keptLinks.contains("or_lines"), c.kept);
      }
      if (c.kept) {
        expectKeptAsBuilt("or_lines");
        auto next = begin();
        ASSERT_NE(next, nullptr);
        version(*next, "or_lines", 12);
        // The same address shows that the next unit was handed the very index, not an equal one
        // built again. The comparison holds only because the index is still alive here, so its
        // address cannot have been reused.
        EXPECT_EQ(heldIndex(*next), held);
        ASSERT_TRUE(next->Rollback());
      }
      // The next unit reads the chains as the tables hold them.
      commit([](store::Tx& tx) { ASSERT_TRUE(tx.Get(Context::Background(), "or_lines", id(12))); });
    }
  }
}

// A unit that writes only the metadata (a sign-in's session, an operation
// record) reads no chained table at its commit; the chains are built at
// their next use, as the tables hold them.
TEST_F(ChainWritesTest, AMetadataUnitBuildsNoChain) {
  auto tx = begin();
  ASSERT_NE(tx, nullptr);
  auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
  const store::OperationKey key{.Principal = "ann", .Command = "signin", .ID = "1"};
  ASSERT_TRUE(effects.ClaimOperation(ctx_, key, "f"));
  ASSERT_TRUE(effects.CompleteOperation(ctx_, key, "r"));
  ASSERT_TRUE(tx->Commit());
  {
    std::lock_guard lock(db_->mu);
    EXPECT_TRUE(db_->keptLinks.empty());
  }
  // The helper itself checks that both chains are kept again after this first use and match the
  // tables.
  commit([](store::Tx& tx) { ASSERT_TRUE(tx.Get(Context::Background(), "or_lines", id(12))); });
}

TEST_F(ChainWritesTest, RestoresLinkTheChainAgain) {
  commit([&](store::Tx& tx) {
    ASSERT_TRUE(remove(tx, "or_lines", 15));
    ASSERT_TRUE(move(tx, 20, 1));
  });
  // The line comes back at the place it was remembered with.
  commit([&](store::Tx& tx) { ASSERT_TRUE(restore(tx, "or_lines", 15)); });
  expectOrder7(12, 3, links{{12, 20}, {20, 15}, {15, 15}});
  EXPECT_TRUE(saved().Removed->at("order_services").empty());

  commit([&](store::Tx& tx) { ASSERT_TRUE(remove(tx, "orders", 7)); });
  // The pointers and the count are those from before the delete; only the deletion marks are new.
  // That is what lets the order's restore bring the lines back without relinking them.
  expectOrder7(12, 3, links{{12, 20}, {20, 15}, {15, 15}}, {12, 20, 15});
  // The order alone restored takes its lines back with it, which read live
  // in the unit at once and take its changes.
  commit([&](store::Tx& tx) {
    ASSERT_TRUE(restore(tx, "orders", 7));
    // This read and the update below come before the commit, so they see the restored lines
    // through the unit while the table still holds their marks.
    Result<record::Record> line = tx.Get(ctx_, "or_lines", id(20));
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_FALSE(line->DeletedAt.has_value());
    Status changed = update(tx, "or_lines", 20, {{"descr", text("BACK")}});
    EXPECT_TRUE(changed) << changed.error().message();
  });
  expectOrder7(12, 3, links{{12, 20}, {20, 15}, {15, 15}});
  EXPECT_FALSE(orders()[7].deleted);
}

// The last notes of a shared chain go: both orders get head 0, and the one
// that is not the owner is remembered as a sharer.
TEST_F(ChainWritesTest, AnEmptiedSharedChainKeepsItsSharers) {
  commit([&](store::Tx& tx) {
    // The last note goes first, so the remaining one is at position 0 at each step.
    ASSERT_TRUE(remove(tx, "notes", 2));
    ASSERT_TRUE(remove(tx, "notes", 1));
  });
  std::vector<rawRow> o = readRaw(folder_->File("ORDERS.DBF"), "NOTE_LINK", "WORK_ORDER");
  EXPECT_EQ(o[4].link, 0);
  EXPECT_EQ(o[5].link, 0);
  std::vector<rawRow> n = readRaw(folder_->File("NOTES.DBF"), "CHAIN_LINK", "WORK_ORDER");
  EXPECT_EQ(n[1].link, 0);
  EXPECT_TRUE(n[1].deleted);
  EXPECT_TRUE(n[2].deleted);
  metadata meta = saved();
  // With head 0 in both orders the tables no longer show that they share a chain, so the metadata
  // maps the sharer 5 to its owner 4. The owner has no entry for itself.
  EXPECT_EQ(meta.Shared->at("orders_notes"), (std::map<std::int64_t, std::int64_t>{{5, 4}}));
  EXPECT_EQ(meta.Removed->at("orders_notes"),
            (std::map<std::int64_t, removedLink>{{1, {.Owner = 4, .Position = 0}},
                                                 {2, {.Owner = 4, .Position = 1}}}));
  // A new note of order 5 belongs to order 4, which both read as owner.
  commit([&](store::Tx& tx) {
    Result<record::ID> added = tx.Insert(ctx_, "notes",
                                         {{"work_order", text("A0004")},
                                          {"qs_note_owner", integer(4)},
                                          {"qs_note_position", integer(0)}});
    ASSERT_TRUE(added) << added.error().message();
  });
  o = readRaw(folder_->File("ORDERS.DBF"), "NOTE_LINK", "WORK_ORDER");
  // The head 4 is the record number of the new note and only happens to equal that of the owning
  // order. Both orders must get it, or the sharer would lose the chain.
  EXPECT_EQ(o[4].link, 4);
  EXPECT_EQ(o[5].link, 4);
  // Two equal heads show the sharing again, so the entry for order 5 is dropped.
  EXPECT_TRUE(saved().Shared->at("orders_notes").empty());
}

// A plan keeps the chain fields out of what the change writes, and touches
// an owner only when the change can alter its chain.
TEST_F(ChainWritesTest, PlansTakeTheChainFieldsOut) {
  const struct {
    std::string name, entity;
    std::int64_t n;
    record::ValueMap values;
    std::vector<std::string> kept;
    std::set<std::int64_t> lines_touched, notes_touched;
  } cases[] = {
      {"an order's pointers",
       "orders",
       2,
       {{"order_link", integer(5)}, {"orderlines", integer(9)}, {"note_link", integer(3)}},
       {},
       {},
       {}},
      {"an order's identity",
       "orders",
       2,
       {{"work_order", text("A0002")}},
       {"work_order"},
       {2},
       {2}},
      {"a sharer's own owner", "orders", 5, {{"qs_note_owner", integer(4)}}, {}, {}, {}},
      {"a line's pointer",
       "or_lines",
       12,
       {{"chain_link", integer(3)}, {"descr", text("X")}},
       {"descr"},
       {7},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = begin();
    auto& s = dynamic_cast<snapshot&>(*tx);
    // The plan is made by hand and not through the unit's own update, so the test has to hold the
    // mutex that planLinks expects its caller to hold. Declared after the unit, the lock is
    // released before the unit is destroyed.
    std::lock_guard lock(db_->mu);
    Result<linkPlan> plan = planLinks(s, ctx_, c.entity, "update", c.n, c.values);
    ASSERT_TRUE(plan) << plan.error().message();
    std::vector<std::string> kept;
    for (const auto& [field, v] : plan->values) kept.push_back(field);
    EXPECT_EQ(kept, c.kept);
    // No table write goes before this, since only the effect on the indexes is of interest; the
    // unit is ended below without a commit.
    plan->apply();
    auto touched = [&](const std::string& entity, const std::string& key) {
      const auto& chains = s.areas->at(entity).chains;
      auto found = chains.find(key);
      // A chain that planning had no reason to build has no index here, which counts as no owner
      // touched.
      return found == chains.end() ? std::set<std::int64_t>{} : found->second->dirty;
    };
    EXPECT_EQ(touched("or_lines", "by_order"), c.lines_touched);
    EXPECT_EQ(touched("notes", "by_owner"), c.notes_touched);
    EXPECT_TRUE(s.finish(false));
  }
}

TEST_F(ChainWritesTest, AGapInThePositionsFailsTheCommit) {
  auto tx = begin();
  ASSERT_TRUE(insertLine(*tx, 7, 1));
  Status committed = tx->Commit();
  ASSERT_FALSE(committed);
  // The error must be the plain schema error: a partial write would mean that some files had been
  // changed before the positions were checked.
  EXPECT_FALSE(committed.error().Is(ErrPartialWrite)) << committed.error().message();
  EXPECT_NE(committed.error().message().find(
                kSchema + ": order_services owner 7 positions must be consecutive"),
            std::string::npos)
      << committed.error().message();
  // The line is gone again and the workspace takes the next unit.
  tx = begin();
  ASSERT_NE(tx, nullptr);
  EXPECT_TRUE(tx->Commit());
}

TEST_F(ChainWritesTest, PlanningRefusesWhatNoChainCanHold) {
  const std::string zarerid(ErrUnsupported.text());
  const struct {
    std::string name;
    std::function<Status(ChainWritesTest&, store::Tx&)> change;
    std::string message;
  } cases[] = {
      {"a restore of an order whose chain another took",
       [](auto& t, store::Tx& tx) { return t.restore(tx, "orders", 6); },
       kSchema + ": cannot restore orders record 6 with a broken or reused order_link"},
      {"a shared order given another owner",
       [](auto& t, store::Tx& tx) {
         // Order 5 shares the notes of order 4. Naming its owner 4 is accepted as a change of
         // nothing, while any other number would split the shared chain.
         return t.update(tx, "orders", 5, {{"qs_note_owner", integer(5)}});
       },
       kSchema + ": orders record 5 qs_note_owner is 5, not its owner 4"},
      {"a position without an owner", [](auto& t, store::Tx& tx) { return t.move(tx, 21, 0); },
       kSchema + ": missing qs_order_id"},
      {"a new line without a position",
       [](auto& t, store::Tx& tx) {
         return statusOf(tx.Insert(t.ctx_, "or_lines",
                                   {{"line_of", text("A0007")}, {"qs_order_id", integer(7)}}));
       },
       kSchema + ": missing qs_line_position"},
      {"a null owner",
       [](auto& t, store::Tx& tx) {
         return t.update(tx, "or_lines", 12, {{"qs_order_id", value::Null(value::Integer)}});
       },
       kSchema + ": invalid qs_order_id"},
      {"a text owner",
       [](auto& t, store::Tx& tx) {
         // The text 7 names the right order, but the owner must be an integer and is not
         // converted.
         return t.update(tx, "or_lines", 12, {{"qs_order_id", text("7")}});
       },
       kSchema + ": invalid qs_order_id"},
      {"an owner beyond the orders",
       [](auto& t, store::Tx& tx) { return statusOf(t.insertLine(tx, 10, 0)); },
       kSchema + ": invalid qs_order_id"},
      {"an owner 0", [](auto& t, store::Tx& tx) { return statusOf(t.insertLine(tx, 0, 0)); },
       kSchema + ": invalid qs_order_id"},
      {"a sharer as owner",
       [](auto& t, store::Tx& tx) {
         // Order 5 exists but only shares the chain of order 4, and children are recorded under
         // the owner alone; 4 would be accepted here.
         return statusOf(tx.Insert(
             t.ctx_, "notes", {{"qs_note_owner", integer(5)}, {"qs_note_position", integer(2)}}));
       },
       kSchema + ": invalid qs_note_owner"},
      {"a negative position", [](auto& t, store::Tx& tx) { return t.move(tx, 12, -1); },
       kSchema + ": invalid qs_line_position"},
      {"another owner",
       [](auto& t, store::Tx& tx) {
         return t.update(tx, "or_lines", 12, {{"qs_order_id", integer(2)}});
       },
       zarerid + ": child reassignment"},
      {"a line in no chain", [](auto& t, store::Tx& tx) { return t.remove(tx, "or_lines", 21); },
       kSchema + ": or_lines requires one parent"},
  };
  const std::vector<rawRow> lines_before = lines();
  // All cases run in one unit, so each also shows that the refusals before it left the unit
  // usable.
  auto tx = begin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = c.change(*this, *tx);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Nothing was written: the unit commits cleanly.
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(lines().size(), lines_before.size());
  expectOrder7(12, 3, links{{12, 15}, {15, 20}, {20, 20}});
}

TEST_F(ChainWritesTest, RepositionAndPositionHistoryBounds) {
  commit([&](store::Tx& tx) {
    ASSERT_TRUE(remove(tx, "or_lines", 15));
    ASSERT_TRUE(move(tx, 20, 1));
  });
  auto tx = begin();
  auto& s = dynamic_cast<snapshot&>(*tx);
  auto reposition = [&](std::int64_t line, value::Value position, std::int64_t expected) {
    return Reposition(s, ctx_, "or_lines", "by_order", integer(line), integer(7), position,
                      integer(expected));
  };
  EXPECT_EQ(reposition(20, integer(0), 2).value(), 1);
  // A changed record, a removed one and a line of another order move not.
  EXPECT_EQ(reposition(12, integer(1), 7).value(), 0);
  // The current version is passed, so the 0 can only come from the line being deleted.
  EXPECT_EQ(reposition(15, integer(0), version(*tx, "or_lines", 15)).value(), 0);
  EXPECT_EQ(reposition(1, integer(0), 1).value(), 0);
  EXPECT_EQ(reposition(12, integer(1), 1).value(), 1);
  EXPECT_TRUE(reposition(12, integer(-1), 1).error().Is(ErrSchema));
  EXPECT_TRUE(reposition(12, text("1"), 1).error().Is(ErrSchema));
  EXPECT_TRUE(
      Reposition(s, ctx_, "or_lines", "by_line_of", integer(12), integer(7), integer(0), integer(1))
          .error()
          .Is(ErrUnknown));

  auto history = [&](std::int64_t owner, value::Value start) {
    return PositionHistory(s, ctx_, "or_lines", "by_order", integer(owner), start);
  };
  // One value on each side of the allowed range; 2^32 itself is still accepted, as shown below.
  for (std::int64_t start : {std::int64_t{-1}, (std::int64_t{1} << 32) + 1}) {
    EXPECT_TRUE(history(7, integer(start)).error().Is(ErrSchema)) << start;
  }
  EXPECT_TRUE(history(7, value::Null(value::Integer)).error().Is(ErrSchema));
  // Order 2 has no removed lines, so there is nothing to number and the result is 0, not an error.
  EXPECT_EQ(history(2, integer(0)).value(), 0);
  EXPECT_EQ(history(7, integer(std::int64_t{1} << 32)).value(), 1);
  Result<record::Record> line = tx->Get(ctx_, "or_lines", id(15));
  ASSERT_TRUE(line);
  // Inside the unit the removed line already reads with the number just given, before anything is
  // committed.
  EXPECT_EQ(line->Values->at("qs_line_position"), integer(std::int64_t{1} << 32));
  {
    std::lock_guard lock(db_->mu);
    EXPECT_EQ(s.areas->at("or_lines").chains.at("by_order")->dirty, (std::set<std::int64_t>{7}));
  }
  ASSERT_TRUE(tx->Commit());
  expectOrder7(20, 2, links{{20, 12}, {12, 12}, {15, 0}}, {15});
  // The commit stores 2, not 2^32: the number given only sorts the removed line behind the live
  // ones, and the flush then counts places through from 0.
  EXPECT_EQ(saved().Removed->at("order_services").at(15), (removedLink{.Owner = 7, .Position = 2}));
}

// Another process holds the lock of a record that the flush would rewrite:
// the change that needs it is refused before anything is written, and the
// unit still commits.
TEST_F(ChainWritesTest, ARecordLockedElsewhereRefusesTheChangeThatNeedsIt) {
  // The fixture has opened the example for exclusive use, so that database is closed first and a
  // new folder opened in shared mode, where another process can take part.
  ASSERT_TRUE(db_->Close());
  folder_ = std::make_unique<Folder>();
  open("shared-workspace");
  testing::Peer peer(TY_ZARERID_PEER);
  auto ask = [&](const std::string& op, const std::string& table, std::int64_t record) {
    // The reply comes back as bare JSON text and is compared as such, so the expected strings
    // below depend on the order of its fields.
    return peer.Ask(R"j({"op":")j" + op + R"j(","alias":")j" + table +
                    R"j(","variables":{},"record":)j" + std::to_string(record) + "}");
  };
  for (std::string table : {"ORDERS", "OR_LINES"}) {
    std::string opened = peer.Ask(R"j({"op":"open","alias":")j" + table +
                                  R"j(","variables":{},"dbf":")j" + folder_->File(table + ".DBF") +
                                  R"j(","cdx":"","temporary":false,"tags":{},"columns":[],)j"
                                  R"j("writable":true,"shared":true})j");
    ASSERT_TRUE(opened.starts_with(R"j({"error":"")j")) << opened;
  }
  // The reply has to say that the lock was granted, not merely that the request was understood;
  // otherwise the refusals below would prove nothing.
  const std::string locked = R"j({"error":"","busy":false})j";
  ASSERT_EQ(ask("lock", "ORDERS", 7), locked);
  ASSERT_EQ(ask("lock", "OR_LINES", 20), locked);

  auto tx = begin();
  // The new line would raise the count of order 7, whose record is locked, so planning fails
  // before a line is appended.
  Result<record::ID> added = insertLine(*tx, 7, 3);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(ErrRecordBusy)) << added.error().message();
  // Line 15 itself is free, its next sibling is not.
  Status removed = remove(*tx, "or_lines", 15);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().Is(ErrRecordBusy)) << removed.error().message();
  // Order 2's chain needs nothing the other process holds.
  ASSERT_TRUE(remove(*tx, "or_lines", 1));
  Status committed = tx->Commit();
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_FALSE(std::filesystem::exists(folder_->File(".tessaly/save-in-progress")));
  // Slot 0 and the 21 lines of the example: the refused insert has left no appended record behind.
  EXPECT_EQ(lines().size(), 22u);
  EXPECT_TRUE(lines()[1].deleted);
  expectOrder7(12, 3, links{{12, 15}, {15, 20}, {20, 20}});

  for (auto [table, record] : {std::pair{"ORDERS", 7}, {"OR_LINES", 20}}) {
    ASSERT_TRUE(ask("unlock", table, record).starts_with(R"j({"error":"")j"));
  }
  // The same insert passes once the locks are gone, and gets the number 22 that the refused one
  // did not use up.
  commit([&](store::Tx& tx) { ASSERT_TRUE(insertLine(tx, 7, 3)); });
  expectOrder7(12, 4, links{{20, 22}, {22, 22}});
}

// A delete of order 7 by a process killed at each step of its save: the
// next open leaves the order and its lines as they were, or all deleted,
// their pointers as they were either way.
TEST(ChainWritesKillTest, AKilledDeleteLeavesTheOrderAndItsLinesWholeOrDeleted) {
  const struct {
    std::string point;
    int n;
    bool deleted;
  } cases[] = {
      // The lines' marks and the order's own.
      {"save:changed", 1, false}, {"save:changed", 2, false}, {"save:changed", 3, false},
      {"save:changed", 4, false}, {"save:logged", 1, true},   {"save:unmarked", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point + " " + std::to_string(c.n));
    Folder folder;
    chainTables::Example().Write(folder);
    testing::AgeFiles(folder.path());
    // The dictionary goes through a file because the other process cannot share this one's
    // objects. The temporary stream is closed at the end of the statement, so the file is complete
    // before the peer reads it.
    std::ofstream(folder.File("dict.json")) << chainTables::Dictionary().ToJSON();
    {
      testing::Peer peer(TY_ZARERID_WORKSPACE_PEER);
      ASSERT_EQ(peer.Ask("database " + folder.path() + " " + folder.File("dict.json") +
                         " shared chains"),
                "ok");
      // The first commit starts the change log.
      ASSERT_EQ(peer.Ask("update notes 1"), "ok");
      ASSERT_EQ(peer.Ask("killat " + c.point + " " + std::to_string(c.n)), "ok");
      // An empty reply means that the process died before it could answer; the line below confirms
      // that it was killed and did not fail in some other way.
      EXPECT_EQ(peer.Ask("delete orders 7"), "");
      ASSERT_TRUE(peer.Killed());
    }
    // Opening the folder again is what settles the interrupted save, so it has to come before the
    // raw files are read.
    auto db = testing::OpenDatabase(Context::Background(), "shared-workspace", folder.path(),
                                    chainTables::Dictionary(), chainTables::Configured());
    ASSERT_TRUE(db) << db.error().message();
    {
      auto tx = testing::BeginOrNull(**db, TxMode::ReadSnapshot, {});
      ASSERT_NE(tx, nullptr);
      for (std::int64_t n : {12, 15, 20}) {
        Result<record::Record> line = tx->Get(Context::Background(), "or_lines", id(n));
        ASSERT_TRUE(line) << line.error().message();
        EXPECT_EQ(line->DeletedAt.has_value(), c.deleted) << "line " << n;
      }
      EXPECT_TRUE(tx->Rollback());
    }
    // The lines are checked twice, above through a snapshot and below in the closed files, so a
    // reader of the bare tables must find the same state as the database.
    EXPECT_TRUE((*db)->Close());
    const std::vector<rawRow> o = readRaw(folder.File("ORDERS.DBF"), "ORDER_LINK", "WORK_ORDER");
    EXPECT_EQ(o[7].deleted, c.deleted);
    // The head is expected to be 12 in every case, as deleting an order freezes its chain and
    // leaves the pointers alone.
    EXPECT_EQ(o[7].link, 12);
    const std::vector<rawRow> l = readRaw(folder.File("OR_LINES.DBF"), "CHAIN_LINK", "LINE_OF");
    for (const auto& [line, next] : links{{12, 15}, {15, 20}, {20, 20}}) {
      EXPECT_EQ(l[line].link, next) << "line " << line;
      EXPECT_EQ(l[line].deleted, c.deleted) << "line " << line;
    }
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
