/*
 * Runs ApplyMemory on one held order draft against changed copies of it and pins down three
 * outcomes: which changes are refused and with what message, when the revision moves, and what is
 * recomputed or dropped from the accepted draft. The fixture builds the held draft once per test,
 * with its projections already refreshed, because ApplyMemory refreshes the candidate before
 * comparing the two. Tests that change a candidate go through a helper which clones the held
 * draft, applies the change and also checks that neither input was altered by the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Dec;
using enginetest::DraftText;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Shown;
using enginetest::Text;
using ::testing::ElementsAreArray;

// The orders fixture with the customers C1 (Acme) and C2 (Beta), every
// right granted, and the held draft of the stored order A1 of C1 with one
// line, refreshed as a load leaves it.
class MemoryTest : public enginetest::HelpBedTest {
 protected:
  // Builds the held draft by hand instead of loading it, so the stored order A1 exists here just
  // as a Base identity; the two customers are really inserted because the relation refresh has to
  // find them.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BuildBed(enginetest::Builder()));
    for (auto [no, name] :
         std::vector<std::pair<std::string, std::string>>{{"C1", "Acme"}, {"C2", "Beta"}}) {
      ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"NAME", Text(name)}}));
    }
    current_.Entity = "ORDER";
    // Version 2 is the value the "another stored version" case departs from by setting 3.
    current_.Base = record::Record{.Entity = "ORDER", .ID = record::ID{Text("A1")}, .Version = 2};
    current_.Values = record::ValueMap{{"ORDNO", Text("A1")}, {"CUSTNO", Text("C1")}};
    current_.Lines = record::LineMap{
        {"ORDER_LINES", std::vector<record::Line>{
                            {.Working = {},
                             .Virtual = {},
                             .Base = {},
                             .Values = record::ValueMap{{"QTY", Int(2)}, {"PRICE", Dec(150, 2)}},
                             .Remove = false}}}};
    // A starting revision other than zero lets the tests tell a kept revision (7) from a raised
    // one (8) and from one taken over from the candidate (99).
    current_.Revision = 7;
    // The held draft needs the same refresh that ApplyMemory gives the candidate. Without it,
    // projections such as CUSTNAME would exist on one side of the comparison alone, and an
    // unchanged candidate would come back with revision 8 instead of 7.
    Result<std::unique_ptr<store::Tx>> tx = bed_.db->Begin(ctx_, store::TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx);
    ASSERT_TRUE(Peer::refreshRelated(engine(), ctx_, ann_, **tx, current_, "", false));
    (void)(*tx)->Rollback();
    current_ = record::CloneDraft(current_);
  }

  // ApplyMemory of the held draft and a copy of it changed by `change`.
  Result<record::Draft> apply(const std::function<void(record::Draft&)>& change) {
    record::Draft candidate = record::CloneDraft(current_);
    change(candidate);
    // Both texts are taken before the call, so that the comparisons after it show any write to the
    // inputs, on refusal as well as on success.
    const std::string held = DraftText(current_);
    const std::string given = DraftText(candidate);
    Result<record::Draft> accepted = engine().ApplyMemory(ctx_, ann_, &current_, &candidate);
    EXPECT_EQ(DraftText(current_), held);
    EXPECT_EQ(DraftText(candidate), given);
    return accepted;
  }

  const auth::Principal ann_ = enginetest::User("ann");
  record::Draft current_;
};

// Each change breaks one of ApplyMemory's rules. The identity cases share one message because a
// single condition covers entity, owner, temporary state and base; the others name the offending
// field or collection, with line fields written as collection.field.
TEST_F(MemoryTest, Refusals) {
  const std::string identity = "engine: invalid input: application memory changed backing identity";
  struct testCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    std::string want;
  };
  // NOTE serves two cases: on the order it is declared but gets an integer, so its kind is wrong,
  // while on a line it is not declared at all.
  const std::vector<testCase> cases = {
      {"another stored version", [](record::Draft& d) { d.Base->Version = 3; }, identity},
      {"no stored record", [](record::Draft& d) { d.Base.reset(); }, identity},
      {"another entity", [](record::Draft& d) { d.Entity = "LINE"; }, identity},
      {"another owner", [](record::Draft& d) { d.Owner = "s1"; }, identity},
      {"temporary", [](record::Draft& d) { d = record::NewTemporaryDraft("ORDER", "", {}); },
       identity},
      {"an undeclared field", [](record::Draft& d) { d.Values->emplace("NOPE", Text("x")); },
       "engine: invalid input: invalid memory field NOPE"},
      {"a field of another kind", [](record::Draft& d) { (*d.Values)["NOTE"] = Int(1); },
       "engine: invalid input: invalid memory field NOTE"},
      {"an undeclared collection",
       [](record::Draft& d) { (*d.Lines)["BOGUS"] = std::vector<record::Line>{}; },
       "engine: invalid input: unknown memory collection BOGUS"},
      {"an undeclared line field",
       [](record::Draft& d) {
         (*d.Lines)["ORDER_LINES"]->front().Values->emplace("NOTE", Text("x"));
       },
       "engine: invalid input: invalid memory field ORDER_LINES.NOTE"},
      {"a line field of another kind",
       [](record::Draft& d) { (*(*d.Lines)["ORDER_LINES"]->front().Values)["QTY"] = Text("2"); },
       "engine: invalid input: invalid memory field ORDER_LINES.QTY"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Result<record::Draft> got = apply(tc.change);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), tc.want);
    EXPECT_TRUE(got.error().Is(ErrInput));
  }
  // A null on either side is refused by the same identity check, before any draft is dereferenced.
  EXPECT_FALSE(engine().ApplyMemory(ctx_, ann_, &current_, nullptr));
  EXPECT_FALSE(engine().ApplyMemory(ctx_, ann_, nullptr, &current_));
}

// The revision rises by one when the refreshed candidate differs from the held draft in its JSON
// form, and stays at 7 otherwise.
TEST_F(MemoryTest, Revision) {
  struct testCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    std::int64_t want;
  };
  // The candidate's own 99 is overwritten with 7 before the comparison, so it counts as no change.
  // The false AGE of 99 is replaced by the refresh, so that draft also compares equal and keeps 7.
  const std::vector<testCase> cases = {
      {"only the candidate's revision", [](record::Draft& d) { d.Revision = 99; }, 7},
      {"a value", [](record::Draft& d) { (*d.Values)["NOTE"] = Text("rush"); }, 8},
      {"working memory", [](record::Draft& d) { record::SetWorking(d, "qs.x", Int(1)); }, 8},
      {"a line value",
       [](record::Draft& d) { (*(*d.Lines)["ORDER_LINES"]->front().Values)["QTY"] = Int(3); }, 8},
      {"a stale projection, computed anew", [](record::Draft& d) { (*d.Virtual)["AGE"] = Int(99); },
       7},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Result<record::Draft> got = apply(tc.change);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Revision, tc.want);
  }
}

// Moving the order to customer C2 must pull in C2's data, while values the user may not view
// vanish without failing the call.
TEST_F(MemoryTest, RefreshesRelationsAndDropsWhatTheUserMayNotView) {
  rights_->Clear();
  // The denials of NOTE and PRICE are expected to hold although everything is allowed after them.
  rights_->Deny(Any, "view", "ORDER", "NOTE");
  rights_->Deny(Any, "view", "LINE", "PRICE");
  rights_->Allow(Any, Any, Any, Any);
  Result<record::Draft> got = apply([](record::Draft& d) {
    (*d.Values)["CUSTNO"] = Text("C2");
    (*d.Values)["NOTE"] = Text("secret");
    (*(*d.Lines)["ORDER_LINES"]->front().Values)["QTY"] = Int(3);
  });
  ASSERT_TRUE(got) << got.error().message();
  // NOTE was set by the change itself and is still dropped, since the view filter runs over the
  // candidate's values whatever their source.
  EXPECT_THAT(Shown(got->Values), ElementsAreArray({"CUSTNO=C2", "ORDNO=A1"}));
  // The held draft was refreshed for C1, so Beta, both in the related record and in CUSTNAME,
  // proves that the relation was followed again from the new CUSTNO.
  EXPECT_EQ(got->Related->at("ORDER_CUSTOMER")->Values->at("NAME").String(), "Beta");
  EXPECT_EQ(got->Virtual->at("CUSTNAME").String(), "Beta");
  const record::Line& line = got->Lines->at("ORDER_LINES")->front();
  EXPECT_THAT(Shown(line.Values), ElementsAreArray({"QTY=3"}));
  // Several values changed, yet the revision goes from 7 to 8: it counts accepted changes of the
  // draft, not fields.
  EXPECT_EQ(got->Revision, 8);
}

}  // namespace
}  // namespace tessaly::engine
