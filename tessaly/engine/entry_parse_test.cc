/*
 * Table-driven tests that pin how entry text becomes a field's value and which PICTUREs and choice
 * lists are accepted, down to the wording of the refusals. Small builders make the fields,
 * contexts and lists, so a case row states just what sets it apart. Parse results are flattened to
 * one string by outcome(), which keeps a refusal of the user's input distinct from a broken
 * configuration. The dictionary tests damage a shared fixture by index and compare the joined
 * report, and the last test inspects the session and reader a behaviour receives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

using ::testing::HasSubstr;

value::Value text(std::string_view t) { return *value::NewText(t); }

// The name F turns up in the expected messages, so renaming it breaks them. blank is "empty", so
// empty input to a text field gives "" rather than null; tests that need a null set blank to
// "null".
dict::Field field(value::Kind kind, std::string picture, int width = 0, int scale = 0) {
  return dict::Field{.name = "F",
                     .label = "F",
                     .type = kind,
                     .scale = scale,
                     .width = width,
                     .picture = std::move(picture),
                     .blank = "empty"};
}

dict::Field withItems(dict::Field f, std::vector<std::string> codes) {
  for (std::string& code : codes) f.items.push_back({.value = std::move(code), .label = "item"});
  return f;
}

// A non-empty valid is what noChoiceForValid looks for: on a COMBOBOX field it lets empty input
// past the list of choices, for the Valid step to judge.
dict::Field withValid(dict::Field f) {
  f.entry = dict::EntryBinding{.valid = "checked"};
  return f;
}

// A value counts as unchanged when assigned is false and the original has the field's kind, so
// typed(false, text("A")) on a text COMBOBOX keeps A, while typed(true, text("A")) parses the raw
// input.
entry::ParseContext typed(bool assigned, value::Value original = {}) {
  return {.Items = {},
          .ItemsSet = false,
          .Original = std::move(original),
          .Assigned = assigned,
          .Programmatic = false};
}

// What a parse gave: the value's canonical text, "rejected: " and the
// message of a Rejection, or "error: " and the text of any other error.
std::string outcome(const Result<value::Value>& got) {
  if (got) return got->IsNull() ? "<null>" : got->String();
  if (const auto* rejection = got.error().As<entry::Rejection>()) {
    return "rejected: " + rejection->Message;
  }
  return "error: " + got.error().message();
}

TEST(ParseEntryInputTest, KeepsUnchangedValuesAndParsesTypedOnes) {
  const dict::Field status = withItems(field(value::Text, "@K COMBOBOX", 1), {"A", "I"});
  dict::Field required_status = status;
  required_status.required = true;
  required_status.blank = "null";
  const dict::Field code = field(value::Text, "@K 9999", 4);
  // Nine digits with two decimals, accepting four at entry: parseAtEntryScale widens this to 4 + 9
  // - 2 = 11 digits at scale 4. 12345.6789 has 9 digits and fits; 12345678.6789 has 12 and is
  // refused.
  dict::Field precise = field(value::Decimal, "", 9, 2);
  precise.input_scale = 4;
  dict::Field precise_pictured = precise;
  precise_pictured.picture = "@K";
  const dict::Field checked_status = withValid(status);
  dict::Field required_checked = checked_status;
  required_checked.required = true;
  required_checked.blank = "null";
  dict::Field required_text = field(value::Text, "", 10);
  required_text.required = true;
  required_text.blank = "null";
  // Still required, being a copy of required_text. With blank "empty" the empty input parses to a
  // text that is not null, so the required check lets it through.
  dict::Field optional_text = required_text;
  optional_text.blank = "empty";
  // Programmatic skips the template's Assign step, which is why AB12 gets past a 9999 template.
  entry::ParseContext selected = typed(true);
  selected.Programmatic = true;

  struct parseCase {
    std::string name;
    dict::Field field;
    std::string raw;
    entry::ParseContext context;
    std::string want;
  };
  // A PICTURE that does not compile gives a plain error and not a rejection, since no other input
  // would help. The first row passes "zzz" over a kept A to show that raw is ignored. XY is
  // refused for its length and not for being unlisted: keepOriginal clears the items but still
  // parses at width 1.
  const std::vector<parseCase> cases = {
      {"unchanged COMBOBOX keeps its value", status, "zzz", typed(false, text("A")), "A"},
      // A code another program stored stays until the user picks a choice.
      {"unchanged COMBOBOX keeps a value no longer listed", status, "A", typed(false, text("X")),
       "X"},
      {"unchanged COMBOBOX value too wide for the field", status, "A", typed(false, text("XY")),
       "rejected: longer than 1 characters"},
      {"unchanged required COMBOBOX without a value", required_status, "",
       typed(false, value::Null(value::Text)), "rejected: is required"},
      {"assigned COMBOBOX parses unmasked", status, "I", typed(true, text("A")), "I"},
      {"assigned COMBOBOX must be listed", status, "Q", typed(true, text("A")),
       "rejected: choose a listed value"},
      {"no choice is not listed", status, "", typed(true, text("A")),
       "rejected: choose a listed value"},
      // The field's Valid step decides on no choice in its own words.
      {"no choice of a checked COMBOBOX", checked_status, "", typed(true, text("A")), ""},
      {"no choice of a required checked COMBOBOX", required_checked, "", typed(true, text("A")),
       "rejected: is required"},
      {"a checked COMBOBOX's choice must be listed", checked_status, "Q", typed(true, text("A")),
       "rejected: choose a listed value"},
      {"stored value its PICTURE would refuse", code, "ABCD", typed(false, text("ABCD")), "ABCD"},
      {"Help selection parsed without the PICTURE", code, "AB12", selected, "AB12"},
      {"no PICTURE parses changed or not", field(value::Text, "", 10), "new",
       typed(false, text("old")), "new"},
      {"original of another kind is no original", code, "1234", typed(false, value::NewInteger(5)),
       "1234"},
      {"entry scale without a PICTURE", precise, "12345.6789", typed(true), "12345.6789"},
      {"entry scale beyond the widened width", precise, "12345678.6789", typed(true),
       "rejected: more than 11 digits"},
      {"required text left empty", required_text, "", typed(true), "rejected: is required"},
      {"optional empty text", optional_text, "", typed(true), ""},
      {"PICTURE that does not compile", field(value::Integer, "99.99"), "1", typed(true),
       "error: engine: invalid input: F input picture: integer input picture has fractional "
       "positions"},
  };
  for (const parseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(parseEntryInput(c.field, c.raw, c.context)), c.want);
  }

  Result<value::Value> scaled = parseEntryInput(precise, "12345.6789", typed(true));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->DecimalUnits()->scale, 4);
  // Same text as the kept row above, but with Assigned true, so ABCD has to meet the 9999
  // template.
  EXPECT_THAT(outcome(parseEntryInput(code, "ABCD", typed(true, text("ABCD")))),
              HasSubstr("rejected: "))
      << "typed as an edit, the PICTURE refuses it";
  // The template is compiled at the field's scale of 2, before parseAtEntryScale raises it to 4,
  // so the four decimals that pass without a PICTURE are refused with one.
  EXPECT_THAT(outcome(parseEntryInput(precise_pictured, "12345.6789", typed(true))),
              HasSubstr("rejected: "))
      << "the default template has the field's scale";
}

TEST(CheckEntryPictureTest, RefusesPicturesNoGetCanUse) {
  // No items are declared; entry_only takes their place. The COMBOBOX branch also returns before
  // the width check, so width 0 does no harm here.
  dict::Field entry_combo = field(value::Text, "@K! COMBOBOX");
  entry_combo.entry_only = true;
  struct pictureCase {
    std::string name;
    dict::Field field;
    std::string want;  // empty: accepted
  };
  // The width limit binds function-only text PICTUREs: "@K!" at width 0 is refused, while "@K
  // 9999" passes at the same width because a template follows the blank. 65536 is the first width
  // beyond the limit.
  const std::vector<pictureCase> cases = {
      {"function-only at width 0", field(value::Text, "@K!"),
       "engine: invalid input: F function-only picture needs a width from 1 to 65535"},
      {"function-only beyond 65535", field(value::Text, "@S10", 65536),
       "engine: invalid input: F function-only picture needs a width from 1 to 65535"},
      {"COMBOBOX of decimals", field(value::Decimal, "@K! COMBOBOX", 5, 2),
       "engine: invalid input: F COMBOBOX needs declared text/integer items"},
      {"COMBOBOX without items", field(value::Text, "COMBOBOX", 1),
       "engine: invalid input: F COMBOBOX needs declared text/integer items"},
      {"entry-only COMBOBOX", entry_combo, ""},
      {"template at width 0", field(value::Text, "@K 9999"), ""},
      {"no picture", field(value::Date, ""), ""},
      {"does not compile", field(value::Integer, "99.99"),
       "engine: invalid input: F input picture: integer input picture has fractional positions"},
  };
  for (const pictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = checkEntryPicture(c.field);
    enginetest::ExpectStatus(checked, c.want);
    EXPECT_TRUE(checked || checked.error().Is(ErrInput));
  }
}

TEST(ValidatePicturesTest, ReportsEveryProblemWhereItStands) {
  dict::Dictionary d = enginetest::Fixture();
  // The untouched fixture has to pass first, or problems of its own would mix with the three
  // planted below.
  ASSERT_TRUE(ValidatePictures(d)) << "the fixture is sound";
  d.entities[1].fields[5].width = 0;               // ORDER.NOTE "@S30"
  d.entities[0].get_keys[1].picture = "COMBOBOX";  // CUSTOMER BYNAME on NAME
  // Dialog fields are checked as entry_only, so declared items are not needed; the date kind is
  // what gets this one refused.
  d.dialogs[0].fields[0].picture = "@K COMBOBOX";  // period.FROM, a date
  Status checked = ValidatePictures(d);
  ASSERT_FALSE(checked);
  // Problems are gathered, not cut off at the first, in the order of the passes: entity fields,
  // then search keys, then dialogs. So ORDER, the second entity, is reported ahead of CUSTOMER,
  // the first.
  EXPECT_EQ(checked.error().message(),
            "ORDER: engine: invalid input: NOTE function-only picture needs a width from 1 to "
            "65535\n"
            "CUSTOMER Get_Keys BYNAME: engine: invalid input: NAME COMBOBOX needs declared "
            "text/integer items\n"
            "GetBox period: engine: invalid input: FROM COMBOBOX needs declared text/integer "
            "items");
}

TEST(ValidatePicturesTest, ChecksHelpColumnsAgainstTheListedFields) {
  dict::Dictionary d = enginetest::Fixture();
  d.entities[1].fields[2].lookup->columns[1].picture = "@K COMBOBOX";  // ORDER.CUSTNO on NAME
  // Tried on a copy of the listed CUSTNO field, so the inner message names that field and the
  // outer one the dialog's own.
  d.dialogs[0].fields[2].lookup->columns[0].picture = "@Q";            // period.CUSTNO on CUSTNO
  Status checked = ValidatePictures(d);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "engine: invalid input: ORDER.CUSTNO Help search PICTURE cannot be COMBOBOX\n"
            "GetBox period.CUSTNO Help CUSTNO: engine: invalid input: CUSTNO input picture: "
            "unsupported input picture function 'Q'");
}

// Has no declared items, so its choices must come with the ParseContext. With blank "null", empty
// input becomes a null instead of a zero.
dict::Field entryCombo(value::Kind kind) {
  dict::Field f = field(kind, "COMBOBOX", 0);
  f.name = "PICK";
  f.entry_only = true;
  f.blank = "null";
  return f;
}

std::vector<dict::Choice> choices(const std::vector<std::string>& codes) {
  std::vector<dict::Choice> out;
  for (const std::string& code : codes) out.push_back({.value = code, .label = "item " + code});
  return out;
}

TEST(ValidateEntryItemsTest, ChecksPreparedLists) {
  const dict::Field integer_pick = entryCombo(value::Integer);
  const dict::Field declared = withItems(field(value::Integer, "COMBOBOX"), {"1", "2", "3"});
  std::vector<dict::Choice> most;
  // Codes 0 to 4095 are distinct and canonical, so appending 4096 changes nothing but the count.
  for (int i = 0; i < 4096; ++i) most.push_back({.value = std::to_string(i), .label = "n"});
  std::vector<dict::Choice> too_many = most;
  too_many.push_back({.value = "4096", .label = "n"});
  // 256 codes of 4 bytes and captions of 4092 bytes: exactly 1 MiB.
  std::vector<dict::Choice> budget;
  for (int i = 0; i < 256; ++i) {
    budget.push_back({.value = fmt::format("c{:03}", i), .label = std::string(4092, 'x')});
  }
  std::vector<dict::Choice> over_budget = budget;
  over_budget.back().label += "x";

  struct itemsCase {
    std::string name;
    dict::Field field;
    std::vector<dict::Choice> items;
    std::string reason;  // empty: accepted
  };
  // A code must be spelled as its value prints: 01 and 1.0 are refused though both read as 1.
  // Where items are declared, a prepared list may drop or reorder them, as {3, 1} does, but not
  // add to them. An empty list suits an entry-only COMBOBOX, yet is refused without a COMBOBOX or
  // without items.
  const std::vector<itemsCase> cases = {
      {"4096 items", integer_pick, most, ""},
      {"4097 items", integer_pick, too_many, "exceeds 4096 items"},
      {"canonical integer codes", integer_pick, choices({"1", "42"}), ""},
      {"leading zero", integer_pick, choices({"1", "01"}),
       "contains a noncanonical or invalid code"},
      {"fraction", integer_pick, choices({"1.0"}), "contains a noncanonical or invalid code"},
      {"not a number", integer_pick, choices({"x"}), "contains a noncanonical or invalid code"},
      {"duplicate code", integer_pick, choices({"1", "2", "1"}),
       "contains an unknown or duplicate code"},
      {"undeclared code", declared, choices({"1", "4"}), "contains an unknown or duplicate code"},
      {"declared codes", declared, choices({"3", "1"}), ""},
      {"blank caption", integer_pick, {{.value = "1", .label = "   "}}, "has an empty caption"},
      {"invalid caption",
       integer_pick,
       {{.value = "1", .label = "a\xff"}},
       "has an invalid caption"},
      {"exactly the budget", entryCombo(value::Text), budget, ""},
      {"one byte over the budget", entryCombo(value::Text), over_budget,
       "exceeds the reader metadata budget"},
      {"no COMBOBOX", field(value::Integer, ""), {}, "requires a declared COMBOBOX"},
      {"COMBOBOX without items",
       field(value::Integer, "COMBOBOX"),
       {},
       "requires a declared COMBOBOX"},
      {"empty list", integer_pick, {}, ""},
  };
  for (const itemsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = validateEntryItems(c.field, c.items);
    enginetest::ExpectStatus(
        checked,
        c.reason.empty() ? "" : "engine: invalid input: " + c.field.name + " Cargo " + c.reason);
    EXPECT_TRUE(checked || checked.error().Is(ErrInput));
  }
}

TEST(ParsePreparedEntryInputTest, ParsesAgainstThePreparedList) {
  // ItemsSet marks a list as prepared even when it is empty. It separates "choose a listed value"
  // for prepared({}) from "choices are not prepared" for a plain typed(true).
  auto prepared = [](std::vector<std::string> codes) {
    entry::ParseContext context = typed(true);
    context.Items = choices(codes);
    context.ItemsSet = true;
    return context;
  };
  const dict::Field pick = entryCombo(value::Integer);
  // The declared items serve when no list is prepared. A prepared list narrows them, so 3 is
  // refused once just 1 and 2 are prepared.
  const dict::Field priority = withItems(field(value::Integer, "COMBOBOX"), {"1", "2", "3"});
  struct preparedCase {
    std::string name;
    dict::Field field;
    std::string text;
    entry::ParseContext context;
    std::string want;
  };
  // The two empty-text rows differ by blank: the entry-only field gives a null, the checked one a
  // 0 that is left to its Valid step. A list with a duplicate code is an error and not a
  // rejection, even though the typed 1 is in it.
  const std::vector<preparedCase> cases = {
      {"not prepared", pick, "1", typed(true), "rejected: choices are not prepared"},
      {"prepared empty list", pick, "1", prepared({}), "rejected: choose a listed value"},
      {"empty text of a nullable field", pick, "", prepared({}), "<null>"},
      {"prepared code", pick, "42", prepared({"1", "42"}), "42"},
      {"declared code left out", priority, "3", prepared({"1", "2"}),
       "rejected: choose a listed value"},
      {"declared code prepared", priority, "2", prepared({"1", "2"}), "2"},
      {"no choice of a checked field", withValid(priority), "", prepared({"1", "2"}), "0"},
      {"declared list when none is prepared", priority, "3", typed(true), "3"},
      {"kept value the prepared list lacks", priority, "3",
       [&] {
         // Turns the context into an untouched one. The original is an integer like the field, so
         // 3 is kept though the prepared list lacks it.
         entry::ParseContext kept = prepared({"1", "2"});
         kept.Assigned = false;
         kept.Original = value::NewInteger(3);
         return kept;
       }(),
       "3"},
      {"broken prepared list", pick, "1", prepared({"1", "1"}),
       "error: engine: invalid input: PICK Cargo contains an unknown or duplicate code"},
  };
  for (const preparedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(parsePreparedEntryInput(c.field, c.text, c.context)), c.want);
  }
}

class EntryPictureTest : public enginetest::EngineTest {};

// The session starts without Tables, so the Tables a custom behaviour sees must have been supplied
// by entryPicture. A behaviour that is not custom gets the session as it stands and a null reader.
TEST_F(EntryPictureTest, GivesACustomBehaviourAnApplicationSession) {
  const app::Session session{.Tables = nullptr,
                             .Form = "main",
                             .ID = "s1",
                             .Principal = enginetest::User("ann"),
                             .BusinessDate = value::Null(value::Date),
                             .TimeZone = {},
                             .Company = "Acme"};
  enginetest::FieldEntryFake behavior;
  behavior.pictures = {{"NOTE", "@!"}};
  Result<dict::Picture> plain =
      enginetest::Peer::entryPicture(engine(), ctx_, session, behavior, false, "NOTE");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "@!");
  ASSERT_FALSE(behavior.CallsOf("Picture").empty());
  enginetest::FieldEntryFake::Call asked = behavior.CallsOf("Picture").back();
  EXPECT_EQ(asked.field, "NOTE");
  EXPECT_EQ(asked.reader, nullptr);
  EXPECT_EQ(asked.session.Tables, nullptr);

  Result<dict::Picture> custom =
      enginetest::Peer::entryPicture(engine(), ctx_, session, behavior, true, "NOTE");
  ASSERT_TRUE(custom);
  asked = behavior.CallsOf("Picture").back();
  ASSERT_NE(asked.session.Tables, nullptr);
  // The reader must be the very object behind the session's Tables, so that a behaviour reads the
  // same tables by either route.
  EXPECT_EQ(asked.reader, asked.session.Tables.get());
  EXPECT_EQ(asked.session.Company, "Acme");
}

}  // namespace
}  // namespace tessaly::engine
