/*
 * Drives the ordered walk through the request interface: each test brings a draft to its
 * collection field with some rows, sends a move and looks at the reply kept in last_. What a reply
 * does not show, such as the remembered rows and the held-back move, is read from the server's
 * held work. The tests cover a complete walk, a row that stops it, rows that are passed over, and
 * a walk that never comes to rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/record_hooks.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/held.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Text;

using FlowTest = webtest::EntryTest;

TEST_F(FlowTest, AForwardMoveWalksEveryRowThatNeedsEntry) {
  const std::string d = atRows({"BOLT", "NUT"});
  // Each accepted row raises the serial, and so does the parent's step. Two rows and one step give
  // at least three, hence more than serial + 2 below.
  const std::int64_t serial = last_["entry"]["serial"];
  const std::string walked = act(d, {{"action", "next"}});
  ASSERT_TRUE(walked.starts_with("200 ")) << walked;
  EXPECT_EQ(last_["entry"]["active"], "ITEM1");
  EXPECT_FALSE(last_.contains("line"));
  // Each row: opened, accepted; then the parent's step.
  EXPECT_GT(last_["entry"]["serial"].get<std::int64_t>(), serial + 2);
  const std::shared_ptr<held> h = peer().Held(d);
  ASSERT_NE(h, nullptr);
  // Both rows were remembered when they were finished, which is what lets the second walk pass
  // them.
  EXPECT_EQ(h->orderedRows["ORDER_LINES"].size(), 2u);

  // Entered and unchanged since, the rows are passed at once.
  ASSERT_TRUE(act(d, {{"action", "jump"}, {"field", "$lines.ORDER_LINES"}}).starts_with("200 "));
  const std::int64_t before = last_["entry"]["serial"];
  ASSERT_TRUE(act(d, {{"action", "next"}}).starts_with("200 "));
  EXPECT_EQ(last_["entry"]["active"], "ITEM1");
  // Exactly one: no row is opened, and only the parent's own step counts.
  EXPECT_EQ(last_["entry"]["serial"], before + 1);
}

// Rows whose ITEM is "BAD" do not pass their Valid.
void refuseBadItems(webtest::Bed& bed) {
  auto rows = std::make_shared<engine::enginetest::FieldEntryFake>();
  rows->valid = [](record::Draft& d, const entry::Eval& eval) -> Result<entry::Result> {
    // The value is read from the draft before the field is compared, so every row this hook sees
    // must have an ITEM.
    const value::Value item = d.Values->at("ITEM");
    if (eval.Field == "ITEM" && item.String() == "BAD") {
      return entry::Result{.Message = "No such item."};
    }
    return entry::Result{.Accept = true};
  };
  auto hooks = std::make_shared<app::EntityOverrides>();
  hooks->FieldEntry = rows;
  // Set on the child entity, so the check runs for the rows and not for the parent's fields.
  bed.SetBehavior("LINE", hooks);
}

// The bad row is in the middle, which shows both that the row before it is passed and that the row
// after it is still walked once the correction is made.
TEST_F(FlowTest, AnInvalidRowStopsTheWalkUntilItIsCorrectedOrCancelled) {
  refuseBadItems(*bed_);
  const std::string d = atRows({"BOLT", "BAD", "NUT"});
  ASSERT_TRUE(act(d, {{"action", "next"}}).starts_with("200 "));
  ASSERT_TRUE(last_.contains("line")) << last_.dump();
  EXPECT_EQ(last_["entry"]["active"], "$lines.ORDER_LINES");
  // Row 0 was accepted on the way. Accepting row 1 leaves it not ready, so the walk returns with
  // that line still open.
  EXPECT_EQ(last_["line"]["index"], 1);
  EXPECT_TRUE(last_["line"]["ordered"]);
  EXPECT_FALSE(last_["line"]["composed"]);
  EXPECT_EQ(last_["line"]["entry"]["issues"]["ITEM"], "No such item.");

  // Cancelling the stopped row ends the walk and the move it held back.
  ASSERT_TRUE(rowStep(d, {{"action", "cancel"}}).starts_with("200 "));
  EXPECT_FALSE(last_.contains("line"));
  EXPECT_EQ(last_["entry"]["active"], "$lines.ORDER_LINES");
  // The held-back move must go together with the row. Left in place, it would be taken up again by
  // the next walk.
  EXPECT_FALSE(peer().Held(d)->collectionAfter);

  // Walked again, the row stops again; corrected, the walk goes on.
  ASSERT_TRUE(act(d, {{"action", "next"}}).starts_with("200 "));
  ASSERT_TRUE(last_.contains("line"));
  // Row 0 is unchanged since it was accepted and is passed on its memory. Row 1 was never
  // finished, so it is the first that needs entry.
  EXPECT_EQ(last_["line"]["index"], 1);
  ASSERT_TRUE(
      rowStep(d, {{"action", "accept"}, {"text", "WASHER"}, {"edited", true}}).starts_with("200 "));
  EXPECT_FALSE(last_.contains("line")) << last_.dump();
  // Accepting the corrected row also resumed the walk: row 2 was entered and the parent's move
  // made within the same request.
  EXPECT_EQ(last_["entry"]["active"], "ITEM1");
  EXPECT_EQ(last_["draft"]["lines"]["ORDER_LINES"][1]["values"]["ITEM"], "WASHER");
}

TEST_F(FlowTest, RowsThatNeedNoEntryArePassedOverAndBackwardMovesDoNotWalk) {
  engine::enginetest::Authorizer& rights = *bed_->engine.authorizer;
  const std::string d = atRows({"BOLT", "NUT"});
  // Returns to the collection field first, because the preceding move has left it, and answers how
  // many rows are remembered after the action.
  const auto walk = [&](const std::string& action) {
    EXPECT_TRUE(act(d, {{"action", "jump"}, {"field", "$lines.ORDER_LINES"}}).starts_with("200 "));
    const std::string got = act(d, {{"action", action}});
    EXPECT_TRUE(got.starts_with("200 ")) << got;
    return peer().Held(d)->orderedRows["ORDER_LINES"].size();
  };
  // Clear also drops the general grant, so it has to be given again before the next denial is
  // tried.
  const auto allowAll = [&] {
    rights.Clear();
    rights.Allow("*", "*", "*", "*");
  };
  // Stored rows the user may not edit.
  rights.Deny("ann", "edit", "LINE", "");
  EXPECT_EQ(walk("next"), 0u);
  EXPECT_EQ(last_["entry"]["active"], "ITEM1");
  // Rows without a column the user may enter.
  allowAll();
  // The right to edit the entity itself remains, so the refusal has to come from the columns: none
  // is left that the user may enter.
  for (const std::string column : {"ITEM", "QTY", "PRICE"}) {
    rights.Deny("ann", "edit", "LINE", column);
  }
  EXPECT_EQ(walk("next"), 0u);
  EXPECT_EQ(last_["entry"]["active"], "ITEM1");
  allowAll();
  // Backward from the collection, nothing is walked.
  ASSERT_TRUE(act(d, {{"action", "jump"}, {"field", "$lines.ORDER_LINES"}}).starts_with("200 "));
  ASSERT_TRUE(act(d, {{"action", "jump"}, {"field", "ORDDATE"}}).starts_with("200 "));
  EXPECT_EQ(last_["entry"]["active"], "ORDDATE");
  EXPECT_FALSE(last_.contains("line"));
  // Still zero after all the moves so far, so the two rows counted for the save below were walked
  // by that save.
  EXPECT_EQ(peer().Held(d)->orderedRows["ORDER_LINES"].size(), 0u);
  // Save from the collection walks its rows before the save question.
  EXPECT_EQ(walk("save"), 2u);
  EXPECT_TRUE(last_["entry"].contains("question")) << last_.dump();
}

TEST_F(FlowTest, ARowMarkedForRemovalIsPassedOver) {
  const std::string d = atRows({"BOLT", "NUT"});
  // Row 0 stays in the collection with its mark, so the other row keeps index 1.
  ASSERT_TRUE(row(d, "remove", {{"relation", "ORDER_LINES"}, {"index", 0}, {"remove", true}})
                  .starts_with("200 "));
  ASSERT_TRUE(act(d, {{"action", "next"}}).starts_with("200 "));
  EXPECT_EQ(last_["entry"]["active"], "ITEM1");
  const auto& walked = peer().Held(d)->orderedRows["ORDER_LINES"];
  ASSERT_EQ(walked.size(), 1u);
  // The memory is keyed by the row's place in the collection, not by the order of the walk.
  EXPECT_TRUE(walked.contains(1));
}

TEST_F(FlowTest, RowsOfAChildThatCannotBeEditedAreNeverOpened) {
  dict::Dictionary dictionary = webtest::Dictionary();
  // Any exposure other than "crud" makes rowNeedsEntry refuse the row before it asks for a single
  // right.
  std::ranges::find(dictionary.entities, "LINE", &dict::Entity::name)->exposure = "read";
  serve({.dictionary = std::move(dictionary)});
  const std::string d = atRows({"BOLT", "NUT"});
  const std::string walked = act(d, {{"action", "next"}});
  ASSERT_TRUE(walked.starts_with("200 ")) << walked;
  EXPECT_FALSE(last_.contains("line"));
  EXPECT_EQ(last_["entry"]["active"], "ITEM1");
  // Looks at the outer map itself. Asking with operator[] as in the other tests would insert an
  // empty entry for the relation and make this check fail.
  EXPECT_TRUE(peer().Held(d)->orderedRows.empty());
}

TEST_F(FlowTest, AWalkThatNeverSettlesStopsWithTheStatesReached) {
  // Each accepted row changes the other one, which then needs entry again.
  engine::enginetest::HookLog log;
  // Shared between the hook and the test, so the count can be read after the walk.
  auto turns = std::make_shared<std::int64_t>(0);
  hooks_->LineItems = std::make_shared<engine::enginetest::LineItemsFake>(
      log, [turns](record::Draft& d, std::string_view relation, std::int64_t line) {
        std::vector<record::Line>& rows = *d.Lines->at(std::string(relation));
        // With two rows, 1 - line is the other one: 0 gives 1, and 1 gives 0.
        record::Line& other = rows[static_cast<std::size_t>(1 - line)];
        // The number is new each time. Accepting row 0 sets QTY 1 on row 1, and accepting row 1
        // sets QTY 2 on row 0, which then differs from its remembered copy.
        other.Values->insert_or_assign("QTY", value::NewInteger(++*turns));
        return Result<entry::Result>(entry::Result{.Accept = true});
      });
  const std::string d = atRows({"BOLT", "NUT"});
  const std::int64_t serial = last_["entry"]["serial"];
  // Four thousand turns of real row entry take a while under the sanitizers.
  client_->conn().timeout = std::chrono::minutes(2);
  EXPECT_EQ(
      act(d, {{"action", "next"}}),
      R"(409 {"error":"Ordered entry did not settle. Return to the field and correct its values."})");
  // The refusal does not discard the work: the draft can still be read, and it stands on the
  // collection field with the serial of the last row accepted.
  const json reached = ok(get("/api/entry/" + d));
  EXPECT_GT(reached["entry"]["serial"].get<std::int64_t>(), serial + 1000);
  EXPECT_FALSE(reached["entry"]["done"]);
  EXPECT_EQ(reached["entry"]["active"], "$lines.ORDER_LINES");
  // A row takes one turn to open and one to accept, so 4064 turns leave room for about two
  // thousand accepted rows. The bound is kept well below that.
  EXPECT_GT(*turns, 1000);
}

}  // namespace
}  // namespace tessaly::web
