/*
 * Checks what Load puts into a draft, when it refuses, and how it pages through lines. Records are
 * written straight to the bed's database by write() and order(), then read back through the
 * engine, mostly with load(). The counting store between them tells how many transactions are open
 * and which selects ran, and it can alter pages on the way. Build() sets up a new bed, so records
 * must be written after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Shown;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The LINENO of each line of a relation of the draft; {"absent"} when the
// draft has no such entry.
std::vector<std::string> lineNumbers(const record::Draft& draft, const std::string& relation) {
  // "absent" keeps a relation that was not loaded apart from one loaded with no lines, which gives
  // an empty list.
  if (!draft.Lines || !draft.Lines->contains(relation)) return {"absent"};
  std::vector<std::string> out;
  for (const record::Line& line : *draft.Lines->at(relation)) {
    out.push_back(line.Values->at("LINENO").String());
  }
  return out;
}

// The orders fixture over a counting store, every right granted to ann
// unless a test denies it.
class LoadTest : public enginetest::HelpBedTest {
 protected:
  void SetUp() override { Build(); }

  // `change` edits the dictionary before the bed is built from it. A test calls Build again when
  // it needs another dictionary or a store without the earlier records.
  void Build(const std::function<void(dict::Dictionary&)>& change = {}) {
    enginetest::Builder builder;
    if (change) change(builder.dictionary);
    BuildBed(std::move(builder));
  }

  // Runs `fn` in one write transaction stamped with the bed's clock.
  Status write(const std::function<Status(store::Writer&)>& fn) {
    // The stamp is taken from the bed's clock, which moves by Advance. Deletions made in one call
    // therefore share a time, and deletedWith depends on that.
    std::unique_ptr<store::Tables> tables = store::NewTables(
        bed_.db.get(), [this] { return store::Stamp{.Actor = "setup", .Now = bed_.clock->Now()}; });
    return tables->Transaction(ctx_,
                               [&](const Context&, store::Writer& writer) { return fn(writer); });
  }

  // The order A1 with the lines 1..n.
  void order(int lines) {
    // A failed ASSERT here leaves order() but not the test that called it. With 0 lines just the
    // order itself is written.
    ASSERT_TRUE(write([&](store::Writer& w) -> Status {
      TY_TRY(w.Insert(ctx_, "ORDER",
                      {{"ORDNO", Text("A1")}, {"CUSTNO", Text("C1")}, {"NOTE", Text("hello")}}));
      for (int n = 1; n <= lines; ++n) {
        TY_TRY(w.Insert(
            ctx_, "LINE",
            {{"ORDNO", Text("A1")}, {"LINENO", Int(n)}, {"ITEM", Text("I")}, {"QTY", Int(n)}}));
      }
      return {};
    }));
  }

  // The parts follow the key of LINE: the order number first, then the line number.
  static record::ID line(int n) { return {Text("A1"), Int(n)}; }

  Result<record::Draft> load() { return engine().Load(ctx_, ann_, "ORDER", {Text("A1")}); }

  const auth::Principal ann_ = enginetest::User("ann");
};

TEST_F(LoadTest, AStoredRecord) {
  order(2);
  bed_.counting->Forget();
  Result<record::Draft> draft = load();
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->Revision, 0);
  EXPECT_TRUE(draft->Base);
  EXPECT_THAT(lineNumbers(*draft, "ORDER_LINES"), ElementsAre("1", "2"));
  // The notes relation is shown on no form.
  EXPECT_THAT(lineNumbers(*draft, "ORDER_NOTES"), ElementsAre("absent"));
  EXPECT_TRUE(draft->Related->contains("ORDER_CUSTOMER"));
  // The first form's window is projected.
  EXPECT_EQ(draft->Values->at("ITEM1").String(), "I");
  // No snapshot may stay open once Load has returned, and the same is checked after the failed
  // load below.
  EXPECT_EQ(bed_.counting->open(), 0);

  // An entity without line relations.
  ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}}));
  Result<record::Draft> customer = engine().Load(ctx_, ann_, "CUSTOMER", {Text("C1")});
  ASSERT_TRUE(customer) << customer.error().message();
  // The map exists and is empty, so callers can tell "no line relations" from a draft whose Lines
  // was never set.
  EXPECT_TRUE(customer->Lines && customer->Lines->empty());

  Result<record::Draft> nobody = engine().Load(ctx_, ann_, "CUSTOMER", {Text("nobody")});
  ASSERT_FALSE(nobody);
  // The store's error kind survives the way through Load, so callers can test for it.
  EXPECT_TRUE(nobody.error().Is(store::ErrNotFound)) << nobody.error().message();
  EXPECT_EQ(bed_.counting->open(), 0);
}

// All reads succeed here, yet the load fails with the rollback's own message and no draft is
// returned.
TEST_F(LoadTest, AFailedRollbackFailsTheLoad) {
  order(0);
  auto* faults = dynamic_cast<store::memstore::FaultInjector*>(bed_.db.get());
  ASSERT_NE(faults, nullptr);
  // Armed after order(0), so the setup transaction is finished before the fault exists.
  faults->FailRollback(Error::New("disk gone"));
  Result<record::Draft> draft = load();
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message(), "disk gone");
}

TEST_F(LoadTest, ADeletedRecordComesWithTheLinesDeletedWithIt) {
  order(4);
  ASSERT_TRUE(write([&](store::Writer& w) { return w.SoftDelete(ctx_, "LINE", line(3), 1); }));
  bed_.clock->Advance(std::chrono::seconds(5));
  ASSERT_TRUE(write([&](store::Writer& w) -> Status {
    TY_TRY(w.SoftDelete(ctx_, "ORDER", {Text("A1")}, 1));
    TY_TRY(w.SoftDelete(ctx_, "LINE", line(1), 1));
    return w.SoftDelete(ctx_, "LINE", line(2), 1);
  }));
  Result<record::Draft> draft = load();
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_TRUE(draft->Base->DeletedAt);
  EXPECT_THAT(lineNumbers(*draft, "ORDER_LINES"), ElementsAre("1", "2"));
}

// Pages hold 100 rows, so 1000 lines take ten selects, and the tenth page reports nothing further.
// With 1001 lines the first ten pages reach 1000, which is still allowed, and the eleventh select
// brings the row that exceeds the limit.
TEST_F(LoadTest, LineLimit) {
  struct testCase {
    int lines;
    std::string want;
    int selects;
  };
  for (const testCase& tc :
       {testCase{1000, "", 10},
        testCase{1001, "engine: ORDER has more than 1000 ORDER_LINES lines", 11}}) {
    SCOPED_TRACE(tc.lines);
    // Both cases insert the order A1, so each needs its own bed.
    Build();
    order(tc.lines);
    // Drops what was recorded so far, so that the count below covers just this load.
    bed_.counting->Forget();
    Result<record::Draft> draft = load();
    if (tc.want.empty()) {
      ASSERT_TRUE(draft) << draft.error().message();
      EXPECT_EQ(draft->Lines->at("ORDER_LINES")->size(), 1000u);
    } else {
      ASSERT_FALSE(draft);
      EXPECT_EQ(draft.error().message(), tc.want);
    }
    int line_selects = 0;
    // The comparison adds 1 for a select on LINE and 0 for others, which keeps reads of other
    // entities out of the count.
    for (const store::Select& s : bed_.counting->reads().selected)
      line_selects += s.Entity == "LINE";
    EXPECT_EQ(line_selects, tc.selects);
    EXPECT_EQ(bed_.counting->open(), 0);
  }
}

// The first page keeps its three rows and cursors but is made to promise more. The second comes
// back empty, without cursors and with the same promise. The read must end there with three rows
// after two pages, since there is no last cursor to continue from.
TEST_F(LoadTest, AnEmptyPageThatPromisesMoreEndsTheRead) {
  order(3);
  int pages = 0;
  bed_.counting->tamper = [&](const store::Select& select, store::Page& page) {
    if (select.Entity != "LINE") return;
    if (++pages == 2) {
      page.Rows.clear();
      page.Cursors.clear();
    }
    page.HasNext = true;
  };
  // Begun on the counting store, because reads have to pass through it for `tamper` to see the
  // pages.
  Result<std::unique_ptr<store::Tx>> tx = bed_.counting->Begin(
      ctx_, store::TxMode::ReadSnapshot, {.Actor = "ann", .Now = bed_.clock->Now()});
  ASSERT_TRUE(tx);
  // Built by hand with ORDNO alone, the parent value the filter for ORDER_LINES is made from.
  const record::Record parent{.Entity = "ORDER",
                              .ID = record::ID{Text("A1")},
                              .Version = 1,
                              .Values = record::ValueMap{{"ORDNO", Text("A1")}}};
  Result<std::vector<record::Record>> rows =
      Peer::linesIn(engine(), ctx_, **tx, "ORDER_LINES", parent, store::DeletedScope::ActiveOnly);
  (void)(*tx)->Rollback();
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->size(), 3u);
  EXPECT_EQ(pages, 2);
}

// An entry for ORDER_NOTES appears as soon as one form shows the relation, even when the order has
// no notes.
TEST_F(LoadTest, NotesOnlyWhenAFormShowsThem) {
  struct testCase {
    std::string name;
    std::function<void(dict::Dictionary&)> change;
    std::vector<std::string> want;
  };
  const std::vector<testCase> cases = {
      {.name = "on no form", .change = {}, .want = {"absent"}},
      {.name = "in the lines of a region",
       .change =
           [](dict::Dictionary& d) {
             for (dict::Entity& e : d.entities) {
               if (e.name != "ORDER") continue;
               // The region goes onto the second form, so the search for the relation has to look
               // past the first one.
               e.forms[1].screens[0].regions.push_back(
                   {.title = "Notes",
                    .wide = false,
                    .rows = {},
                    .lines = dict::Lines{.relation = "ORDER_NOTES",
                                         .columns = {"TEXT"},
                                         .presentation = {},
                                         .captions = {}}});
             }
           },
       .want = {}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Build(tc.change);
    order(0);
    Result<record::Draft> draft = load();
    ASSERT_TRUE(draft) << draft.error().message();
    EXPECT_EQ(lineNumbers(*draft, "ORDER_NOTES"), tc.want);
    // Ordinary line relations have an entry in both cases, here an empty one.
    EXPECT_THAT(lineNumbers(*draft, "ORDER_LINES"), IsEmpty());
  }
}

// A denial on a key field or on the line entity fails the whole load. A denial on another field
// just hides it, as InvisibleFieldsAreRemovedEverywhere shows.
TEST_F(LoadTest, Rights) {
  order(1);
  struct testCase {
    std::string name;
    std::string entity;
    std::string field;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {.name = "the record's key",
       .entity = "ORDER",
       .field = "ORDNO",
       .want = "engine: not allowed: view ORDER.ORDNO"},
      {.name = "the line entity",
       .entity = "LINE",
       .field = "",
       .want = "engine: not allowed: view LINE"},
      {.name = "a key of the line entity",
       .entity = "LINE",
       .field = "LINENO",
       .want = "engine: not allowed: view LINE.LINENO"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Removes the previous case's denial, so that each message comes from the one denial set here.
    rights_->Clear();
    rights_->Allow(Any, Any, Any, Any);
    rights_->Deny("ann", "view", tc.entity, tc.field);
    Result<record::Draft> draft = load();
    ASSERT_FALSE(draft);
    EXPECT_TRUE(draft.error().Is(ErrDenied));
    EXPECT_EQ(draft.error().message(), tc.want);
  }
  // A record without lines is refused all the same.
  Build();
  // B2 has no lines, so the refusal must come from the check made before the rows are read.
  ASSERT_TRUE(write([&](store::Writer& w) -> Status {
    TY_TRY(w.Insert(ctx_, "ORDER", {{"ORDNO", Text("B2")}}));
    return {};
  }));
  rights_->Clear();
  rights_->Allow(Any, Any, Any, Any);
  rights_->Deny("ann", "view", "LINE", "");
  Result<record::Draft> lone = engine().Load(ctx_, ann_, "ORDER", {Text("B2")});
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message(), "engine: not allowed: view LINE");
}

// Base is checked as well as Values, because a hidden field left in the stored copy would still
// reach the caller. CUSTNO and ITEM show that fields without a denial stay.
TEST_F(LoadTest, InvisibleFieldsAreRemovedEverywhere) {
  order(1);
  rights_->Deny("ann", "view", "ORDER", "NOTE");
  rights_->Deny("ann", "view", "LINE", "QTY");
  Result<record::Draft> draft = load();
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_FALSE(draft->Values->contains("NOTE"));
  EXPECT_FALSE(draft->Base->Values->contains("NOTE"));
  EXPECT_TRUE(draft->Values->contains("CUSTNO"));
  const record::Line& line = draft->Lines->at("ORDER_LINES")->front();
  EXPECT_FALSE(line.Values->contains("QTY"));
  EXPECT_FALSE(line.Base->Values->contains("QTY"));
  EXPECT_TRUE(line.Values->contains("ITEM"));
}

}  // namespace
}  // namespace tessaly::engine
