/*
 * Pins the JSON text of a draft, the independence and shape of clones, the temporary flag and the
 * working memory. The JSON and clone tests share sampleDraft(), whose text must match sampleJSON
 * character for character, so a change to one needs the same change in the other. The table of
 * clone changes also reaches into the sample by key and index. Whole drafts are compared through
 * ToJSON, which does not show the temporary flag, so that flag is checked through IsTemporary.
 */
#include "tessaly/record/draft.h"

#include <gtest/gtest.h>

#include <functional>

#include "tessaly/value/testing.h"

namespace tessaly::record {
namespace {

using std::chrono::microseconds;

// Unwraps the result without a check, so pass only text that NewText accepts.
value::Value text(std::string_view s) { return *value::NewText(s); }

// A draft with every part present: working memory, a base record, lines of
// three relations (one with a line, one empty, one absent) and two related
// entries (one present, one absent).
Draft sampleDraft() {
  Record base;
  base.Entity = "orders";
  base.ID = ID{value::NewInteger(7)};
  base.Version = 3;
  base.Values = ValueMap{{"NAME", text("Ann <A&B>")}};
  // The fraction is 120 microseconds; the golden text expects it back as .00012, not padded to six
  // digits.
  base.DeletedAt = *ParseRFC3339("2024-03-05T14:07:09.00012Z");
  base.UpdatedBy = "ann";
  base.UpdatedAt = *ParseRFC3339("2024-03-05T14:07:09Z");

  Line line;
  // UpdatedAt keeps its default, which the golden text shows as 1970-01-01T00:00:00Z, while the
  // absent DeletedAt shows as null.
  line.Base = Record{.Entity = "order_lines", .ID = ID{value::NewInteger(1)}, .Version = 1};
  line.Values = ValueMap{{"QTY", value::NewInteger(2)}};

  Draft d;
  d.Entity = "orders";
  d.Working = ValueMap{{"qs.step", value::NewInteger(2)}};
  d.Base = base;
  // 1250 with two decimals is 12.50, and the written text keeps the trailing zero.
  d.Values = ValueMap{{"NAME", text("Ann")}, {"TOTAL", *value::NewDecimal(1250, 2)}};
  // An empty sequence and an absent one must stay distinct: "empty" is written as [] and "none" as
  // null. The map sorts the keys, so "empty" comes before "lines" in the text.
  d.Lines = LineMap{
      {"lines", std::vector<Line>{line}}, {"empty", std::vector<Line>()}, {"none", std::nullopt}};
  // CITY is a null of kind text and is written as an object whose value is null, whereas "gone" is
  // written as a bare null.
  d.Related = RelatedMap{
      {"customer", record::Related{.Relation = "customer",
                                   .Base = Record{.Entity = "customers"},
                                   .Values = ValueMap{{"CITY", value::Null(value::Text)}}}},
      {"gone", std::nullopt},
  };
  d.Revision = 4;
  d.Owner = "s1";
  return d;
}

// Written by hand: the members in declaration order, map keys ascending,
// absent parts as null, an empty line working memory left out, < > &
// escaped.
constexpr std::string_view sampleJSON =
    R"({"Entity":"orders",)"
    R"("Working":{"qs.step":{"kind":"integer","value":"2"}},)"
    R"("Base":{"Entity":"orders","ID":[{"kind":"integer","value":"7"}],"Version":3,)"
    R"("Values":{"NAME":{"kind":"text","value":"Ann \u003cA\u0026B\u003e"}},)"
    R"("DeletedAt":"2024-03-05T14:07:09.00012Z","UpdatedBy":"ann",)"
    R"("UpdatedAt":"2024-03-05T14:07:09Z"},)"
    R"("Values":{"NAME":{"kind":"text","value":"Ann"},"TOTAL":{"kind":"decimal","value":"12.50"}},)"
    R"("Virtual":null,)"
    R"("Lines":{"empty":[],"lines":[{"Virtual":null,)"
    R"("Base":{"Entity":"order_lines","ID":[{"kind":"integer","value":"1"}],"Version":1,)"
    R"("Values":null,"DeletedAt":null,"UpdatedBy":"","UpdatedAt":"1970-01-01T00:00:00Z"},)"
    R"("Values":{"QTY":{"kind":"integer","value":"2"}},"Remove":false}],"none":null},)"
    R"("Related":{"customer":{"Relation":"customer",)"
    R"("Base":{"Entity":"customers","ID":null,"Version":0,"Values":null,"DeletedAt":null,)"
    R"("UpdatedBy":"","UpdatedAt":"1970-01-01T00:00:00Z"},)"
    R"("Values":{"CITY":{"kind":"text","value":null}},"Missing":false},"gone":null},)"
    R"("Revision":4,"Owner":"s1"})";

TEST(DraftJSONTest, MatchesTheGoldenText) {
  Draft draft = sampleDraft();
  draft.Lines->at("lines")->at(0).Working = ValueMap();  // empty: left out
  Result<std::string> got = draft.ToJSON();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, sampleJSON);

  Result<Draft> back = Draft::FromJSON(sampleJSON);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back->ToJSON(), sampleJSON);
  // Equal text cannot tell an empty working memory from an absent one, since both are left out, so
  // the parts read back are also checked directly.
  EXPECT_FALSE(back->Lines->at("none"));
  EXPECT_TRUE(back->Lines->at("empty")->empty());
  EXPECT_FALSE(back->Lines->at("lines")->at(0).Working);
  EXPECT_FALSE(back->Related->at("gone"));
}

TEST(DraftJSONTest, WorkingMemoryIsLeftOutWhenEmpty) {
  Draft draft;
  // An empty working memory does not survive the round trip: it is left out of the text and comes
  // back absent.
  draft.Working = ValueMap();
  const std::string_view want =
      R"({"Entity":"","Base":null,"Values":null,"Virtual":null,"Lines":null,"Related":null,)"
      R"("Revision":0,"Owner":""})";
  EXPECT_EQ(*draft.ToJSON(), want);
  Result<Draft> back = Draft::FromJSON(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->Working);
  EXPECT_FALSE(back->Values);
  EXPECT_FALSE(back->Lines);
}

TEST(DraftJSONTest, ReadingRefusals) {
  // Each text is well-formed JSON with one part of the wrong kind, and numbers and booleans are
  // not converted from other kinds. The message names the nearest member, not the full path: a bad
  // Remove inside a line reports only Remove, and a line that is not an object reports Lines. The
  // last case shows a value's own error coming through without the json prefix.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"[]", "json: Draft: want an object, have []"},
      {R"({"Revision":"4"})", R"(json: Revision: want a whole number, have "4")"},
      {R"({"Lines":{"lines":{}}})", "json: Lines: want an array, have {}"},
      {R"({"Lines":{"lines":[5]}})", "json: Lines: want an object, have 5"},
      {R"({"Lines":{"lines":[{"Remove":1}]}})", "json: Remove: want true or false, have 1"},
      {R"({"Related":{"r":{"Missing":"yes"}}})",
       R"(json: Missing: want true or false, have "yes")"},
      {R"({"Related":{"r":{"Base":[]}}})", "json: Base: want an object, have []"},
      {R"({"Working":{"x":{"kind":"integer","value":"1.5"}}})",
       R"(value: invalid input: integer "1.5")"},
  };
  for (const auto& c : cases) {
    Result<Draft> got = Draft::FromJSON(c.text);
    // Stops at the first text that is accepted, because error() may not be called on a success.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Every change to one part of a copy or of its source leaves the other
// alone.
TEST(CloneDraftTest, CopySharesNothingWithItsSource) {
  // Each change runs on a clone and on the sample itself, so it may touch only parts that both
  // have; "gone" is not in a clone. It must also alter the JSON text, or the check that the copy
  // changed fails.
  const std::function<void(Draft&)> changes[] = {
      [](Draft& d) { d.Entity = "x"; },
      [](Draft& d) { (*d.Working)["qs.step"] = value::NewInteger(3); },
      [](Draft& d) { d.Working->clear(); },
      [](Draft& d) { (*d.Values)["NAME"] = text("Bob"); },
      [](Draft& d) { d.Values->erase("TOTAL"); },
      [](Draft& d) { d.Base->Version = 9; },
      [](Draft& d) { (*d.Base->ID)[0] = value::NewInteger(8); },
      [](Draft& d) { (*d.Base->Values)["NAME"] = text("Bob"); },
      [](Draft& d) { *d.Base->DeletedAt += microseconds(1); },
      [](Draft& d) { d.Lines->at("lines")->push_back(Line()); },
      [](Draft& d) { d.Lines->at("empty")->push_back(Line()); },
      [](Draft& d) { d.Lines->at("lines")->at(0).Remove = true; },
      [](Draft& d) { (*d.Lines->at("lines")->at(0).Values)["QTY"] = value::NewInteger(5); },
      [](Draft& d) { (*d.Lines->at("lines")->at(0).Base->ID)[0] = value::NewInteger(5); },
      [](Draft& d) { d.Lines->erase("lines"); },
      [](Draft& d) { d.Related->at("customer")->Missing = true; },
      [](Draft& d) { (*d.Related->at("customer")->Values)["CITY"] = text("Oslo"); },
      [](Draft& d) { d.Related->at("customer")->Base->Entity = "people"; },
      [](Draft& d) { d.Related->at("customer").reset(); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    Draft source = sampleDraft();
    Draft copy = CloneDraft(source);
    // The two texts differ from the start, since the source writes "gone" as null and the clone
    // has dropped it, so each side needs its own text to compare with.
    const std::string source_before = *source.ToJSON();
    const std::string copy_before = *copy.ToJSON();
    changes[i](copy);
    // Guards against a change that does nothing, which would make the next check pass without
    // proving anything.
    EXPECT_NE(*copy.ToJSON(), copy_before);
    EXPECT_EQ(*source.ToJSON(), source_before);

    Draft other = CloneDraft(source);
    // Now the other direction. The source is still as built, so the new clone must match
    // copy_before, the text of the first clone before its change.
    changes[i](source);
    EXPECT_EQ(*other.ToJSON(), copy_before);
  }
}

TEST(CloneDraftTest, CopiesHaveValuesLinesAndRelatedMaps) {
  const Draft copy = CloneDraft(Draft());
  // ASSERT rather than EXPECT, because the maps are dereferenced below.
  ASSERT_TRUE(copy.Values);
  ASSERT_TRUE(copy.Lines);
  ASSERT_TRUE(copy.Related);
  EXPECT_TRUE(copy.Values->empty());
  EXPECT_TRUE(copy.Lines->empty());
  EXPECT_TRUE(copy.Related->empty());
  EXPECT_FALSE(copy.Virtual);
  EXPECT_FALSE(copy.Working);
  EXPECT_FALSE(copy.Base);
  EXPECT_FALSE(IsTemporary(copy));
}

TEST(CloneDraftTest, KeepsAbsentPartsAbsentAndDropsEmptyRelatedEntries) {
  const Draft copy = CloneDraft(sampleDraft());
  // at() throws for a missing key, so this also proves that the entry itself was kept. Absent line
  // sequences stay, while absent related entries are dropped.
  EXPECT_FALSE(copy.Lines->at("none"));
  EXPECT_TRUE(copy.Lines->at("empty")->empty());
  EXPECT_FALSE(copy.Lines->at("lines")->at(0).Working);
  EXPECT_FALSE(copy.Lines->at("lines")->at(0).Virtual);
  EXPECT_FALSE(copy.Related->contains("gone"));
  EXPECT_TRUE(copy.Related->contains("customer"));
  EXPECT_FALSE(copy.Virtual);

  // The optional is spelled out to pick the overload that returns nothing for nothing; a plain
  // Draft would give a clone with empty maps.
  EXPECT_EQ(CloneDraft(std::optional<Draft>()), std::nullopt);
}

TEST(TemporaryDraftTest, IsTemporaryUntilItTravelsAsJSON) {
  const Draft draft = NewTemporaryDraft("qs_find", "s1", {});
  EXPECT_TRUE(IsTemporary(draft));
  EXPECT_TRUE(IsTemporary(std::optional<Draft>(draft)));
  // Cloning copies the whole object, the private flag included.
  EXPECT_TRUE(IsTemporary(CloneDraft(draft)));
  EXPECT_EQ(draft.Entity, "qs_find");
  EXPECT_EQ(draft.Owner, "s1");
  ASSERT_TRUE(draft.Values);
  EXPECT_TRUE(draft.Values->empty());

  // Values, Lines and Related are {} rather than null because NewTemporaryDraft returns a clone,
  // which fills in those three maps; Virtual stays null.
  const std::string_view want =
      R"({"Entity":"qs_find","Base":null,"Values":{},"Virtual":null,"Lines":{},"Related":{},)"
      R"("Revision":0,"Owner":"s1"})";
  EXPECT_EQ(*draft.ToJSON(), want);
  Result<Draft> back = Draft::FromJSON(want);
  ASSERT_TRUE(back) << back.error().message();
  // The flag is not in the text, so it is lost on reading although Owner is kept. A filled Owner
  // therefore does not prove that a draft is temporary.
  EXPECT_FALSE(IsTemporary(*back));
  EXPECT_FALSE(IsTemporary(std::optional<Draft>()));
}

TEST(TemporaryDraftTest, HoldsTheValuesGiven) {
  const Draft draft = NewTemporaryDraft("prompt", "s2", {{"FROM", *value::NewDate(2024, 1, 1)}});
  // The parentheses around ValueMap are needed: the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(*draft.Values, (ValueMap{{"FROM", *value::NewDate(2024, 1, 1)}}));
}

TEST(SetWorkingTest, CreatesTheMemoryAndKeepsTheLastValue) {
  Draft draft;
  SetWorking(draft, "qs.a", value::NewInteger(1));
  ASSERT_TRUE(draft.Working);
  // The second call for the same name must replace 1 with 2, and the third must add to the
  // existing memory, not start a new one.
  SetWorking(draft, "qs.a", value::NewInteger(2));
  SetWorking(draft, "qs.b", text("x"));
  EXPECT_EQ(*draft.Working, (ValueMap{{"qs.a", value::NewInteger(2)}, {"qs.b", text("x")}}));
}

}  // namespace
}  // namespace tessaly::record
