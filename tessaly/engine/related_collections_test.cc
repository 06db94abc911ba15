/*
 * Tests loading and saving the notes and lines of order A1 apart from the order itself. The tests
 * load a collection, change it or the stored data behind it, and save it, then look at the rows
 * stored or at the kind of error. Those errors are conflicts for changed versions, state errors
 * for deletions and problems for rows that do not belong.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/engine/orders_testing.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
namespace {

using enginetest::Int;
using enginetest::Text;

class RelatedCollectionsTest : public enginetest::OrdersTest {
 protected:
  Result<RelatedCollection> load() {
    return engine().LoadRelatedCollection(ctx_, ann_.Principal, "ORDER", *order_.ID, "ORDER_NOTES");
  }
  Status save(const RelatedCollection& c) {
    return engine().SaveRelatedCollection(ctx_, ann_.Principal, &c);
  }
  // Has no Base, so a save adds it, and no ORDNO, which the save has to supply.
  static record::Line note(std::int64_t no, std::string text) {
    return {.Values = record::ValueMap{{"NOTENO", Int(no)}, {"TEXT", Text(text)}}};
  }
};

// Changes one row, adds another and later removes it, each time reading the result back.
TEST_F(RelatedCollectionsTest, SavesRowsWithoutWritingTheOwner) {
  Result<RelatedCollection> c = load();
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_EQ(c->Rows.size(), 1u);
  EXPECT_EQ(c->Rows[0].Values->at("TEXT").String(), "first");
  (*c->Rows[0].Values)["TEXT"] = Text("changed");
  c->Rows.push_back(note(2, "second"));
  Status saved = save(*c);
  ASSERT_TRUE(saved) << saved.error().message();

  Result<RelatedCollection> again = load();
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_EQ(again->Rows.size(), 2u);
  EXPECT_EQ(again->Rows[0].Values->at("TEXT").String(), "changed");
  // The test gave neither ORDNO nor WRITER; both were filled in by the save.
  EXPECT_EQ(again->Rows[1].Values->at("ORDNO").String(), "A1");
  EXPECT_EQ(again->Rows[1].Values->at("WRITER").String(), "ann");
  // The owner's version has not moved although its rows were written.
  EXPECT_EQ(again->Owner.Version, order_.Version);

  // The row stays in Rows and only carries the mark that tells the save to delete it.
  again->Rows[1].Remove = true;
  ASSERT_TRUE(save(*again));
  Result<RelatedCollection> removed = load();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Rows.size(), 1u);
}

TEST_F(RelatedCollectionsTest, RefusesTooManyRowsBeforeReadingAnything) {
  Result<RelatedCollection> c = load();
  ASSERT_TRUE(c) << c.error().message();
  c->Rows.clear();
  // Numbers start at 10 to keep clear of the stored note 1.
  for (int i = 0; i < MaxLines + 1; ++i) c->Rows.push_back(note(i + 10, "n"));
  const int begun = bed_.counting->begun();
  EXPECT_EQ(save(*c).error().message(), "engine: invalid input");
  // An unchanged count shows that the refusal came before any transaction was begun.
  EXPECT_EQ(bed_.counting->begun(), begun);
  // One row fewer is exactly MaxLines, which must pass.
  c->Rows.pop_back();
  Status saved = save(*c);
  EXPECT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(engine().SaveRelatedCollection(ctx_, ann_.Principal, nullptr).error().message(),
            "engine: invalid input");
}

TEST_F(RelatedCollectionsTest, ChangesMeanwhileAreConflictsOrStateErrors) {
  Result<RelatedCollection> c = load();
  ASSERT_TRUE(c) << c.error().message();

  // Only the owner changes here, which is enough to refuse a save of its rows.
  ASSERT_TRUE(bed_.Update(order_, {{"NOTE", Text("moved")}}));
  Status saved = save(*c);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().As<record::Conflict>(), nullptr) << saved.error().message();

  // Loaded again to pick up the owner's new version; with the old one the save would stop at the
  // owner and never reach the row.
  c = load();
  ASSERT_TRUE(c);
  ASSERT_TRUE(bed_.Update(note1_, {{"TEXT", Text("theirs")}}));
  saved = save(*c);
  ASSERT_FALSE(saved);
  const record::Conflict* row = saved.error().As<record::Conflict>();
  ASSERT_NE(row, nullptr) << saved.error().message();
  // The entity tells a conflict on the row from one on the owner.
  EXPECT_EQ(row->Entity, "NOTE");
}

TEST_F(RelatedCollectionsTest, DeletedOwnerOrRowIsAStateError) {
  Result<RelatedCollection> c = load();
  ASSERT_TRUE(c) << c.error().message();
  // NOTE rows are deleted hard, LINE rows softly.
  Result<record::Record> soft = bed_.Insert("LINE", {{"ORDNO", Text("A1")}, {"LINENO", Int(7)}});
  ASSERT_TRUE(soft);
  Result<RelatedCollection> lines =
      engine().LoadRelatedCollection(ctx_, ann_.Principal, "ORDER", *order_.ID, "ORDER_LINES");
  ASSERT_TRUE(lines) << lines.error().message();
  // Deleted after the load, so the collection still holds the row as it was. The deletion is
  // tested before the version, which makes this a state error and not a conflict.
  ASSERT_TRUE(bed_.SoftDelete(*soft));
  Status saved = save(*lines);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(ErrState)) << saved.error().message();

  // The order is deleted last because the part above needs it alive. `c` was loaded before that,
  // so its save meets the deletion only inside the transaction.
  ASSERT_TRUE(bed_.SoftDelete(order_));
  EXPECT_TRUE(load().error().Is(ErrState));
  saved = save(*c);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(ErrState)) << saved.error().message();
}

TEST_F(RelatedCollectionsTest, RowOfAnotherOwnerIsAProblemOnItsLine) {
  Result<record::Record> other = bed_.Insert("ORDER", {{"ORDNO", Text("B1")}});
  ASSERT_TRUE(other);
  // Has the same NOTENO as the note of A1, so only ORDNO sets the two apart.
  Result<record::Record> foreign =
      bed_.Insert("NOTE", {{"ORDNO", Text("B1")}, {"NOTENO", Int(1)}, {"TEXT", Text("b")}});
  ASSERT_TRUE(foreign);
  Result<RelatedCollection> c = load();
  ASSERT_TRUE(c) << c.error().message();
  // The Base is a real stored row at its current version, so the earlier checks pass and only its
  // owner is wrong.
  c->Rows.push_back({.Base = *foreign, .Values = foreign->Values});
  Status saved = save(*c);
  ASSERT_FALSE(saved);
  const Invalid* invalid = saved.error().As<Invalid>();
  ASSERT_NE(invalid, nullptr) << saved.error().message();
  ASSERT_EQ(invalid->Problems.size(), 1u);
  EXPECT_EQ(invalid->Problems[0].Relation, "ORDER_NOTES");
  // The note of A1 is row 0, so the added one is row 1.
  EXPECT_EQ(invalid->Problems[0].Line, 1);
  EXPECT_EQ(invalid->Problems[0].Message, "the line belongs to another record");
}

TEST_F(RelatedCollectionsTest, LeavesOutWhatThePrincipalMayNotView) {
  rights_->Deny("ann", "view", "NOTE", "WRITER");
  rights_->Deny("ann", "view", "ORDER", "NOTE");
  Result<RelatedCollection> c = load();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->Rows[0].Values->contains("WRITER"));
  // Base is checked as well as Values, since a hidden field left there would still reach the
  // caller.
  EXPECT_FALSE(c->Rows[0].Base->Values->contains("WRITER"));
  EXPECT_FALSE(c->Owner.Values->contains("NOTE"));
  // A name that is not one of the order's line relations is refused as unknown.
  EXPECT_EQ(engine()
                .LoadRelatedCollection(ctx_, ann_.Principal, "ORDER", *order_.ID, "ORDER_CUSTOMER")
                .error()
                .message(),
            "engine: invalid input: unknown related collection ORDER.ORDER_CUSTOMER");
}

}  // namespace
}  // namespace tessaly::engine
