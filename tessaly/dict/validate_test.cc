/*
 * Feeds the dictionary validator a sound fixture with deliberate faults and compares the full list
 * of messages, so a missing or extra problem fails the test. Accessors reach into the fixture by
 * name or position, tables of faultCase pair a change with the messages it must cause, and one
 * parameterized test runs them on a freshly loaded dictionary. An empty message list means the
 * change must be accepted. Access by position relies on the fixture's layout, and the expectations
 * rely on the unchanged fixture having no problems, which the first test pins. Single dialogs get
 * a test of their own at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tessaly/dict/dict.h"
#include "tessaly/dict/testing.h"

namespace tessaly::dict {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Keeps the order of the problems, which the ordered matchers compare along with the wording.
std::vector<std::string> texts(const std::vector<Error>& problems) {
  std::vector<std::string> out;
  for (const Error& problem : problems) out.push_back(problem.message());
  return out;
}

// ---- Reaching into the fixture ----

// The item of `items` named `name`; a failure (and the first item) when
// there is none.
template <class T>
T& named(std::vector<T>& items, std::string_view name) {
  // The first match wins, so once a case has appended an item with the same name, this still
  // yields the original.
  for (T& item : items) {
    if (item.name == name) return item;
  }
  // ADD_FAILURE records the failure without leaving the function, so a reference must still be
  // returned. The first item serves for that, which requires items not to be empty.
  ADD_FAILURE() << "the fixture has nothing named " << name;
  return items.front();
}

// The reference points into d.entities. Appending to that vector may move its elements, so a case
// that appends an entity works on a copy and must not use an earlier reference afterwards.
Entity& entity(Dictionary& d, std::string_view name) { return named(d.entities, name); }

Field& field(Dictionary& d, std::string_view entity_name, std::string_view name) {
  return named(entity(d, entity_name).fields, name);
}

Relation& relation(Dictionary& d, std::string_view name) { return named(d.relations, name); }

SearchKey& searchKey(Dictionary& d, std::string_view entity_name, std::string_view name) {
  return named(entity(d, entity_name).search_keys, name);
}

// The fixture's order form and its parts.
Form& orderForm(Dictionary& d) { return entity(d, "ORDER").forms[0]; }
// The region's title appears in expected messages as "Header", so it has to stay first on the
// first screen.
Region& headerRegion(Dictionary& d) { return orderForm(d).screens[0].regions[0]; }
Region& noteRegion(Dictionary& d) { return orderForm(d).screens[0].regions[1]; }
// Dereferences the region's optional lines, so the first region of the second screen has to be a
// line table in the fixture.
Lines& orderLines(Dictionary& d) { return *orderForm(d).screens[1].regions[0].lines; }
// Shares its screen with the order lines and with the slots of the fixture's scroll window. Slots
// that a case adds go here to keep the window on one screen.
Region& quickRegion(Dictionary& d) { return orderForm(d).screens[1].regions[1]; }
ScrollWindow& window(Dictionary& d) { return orderForm(d).scroll_windows[0]; }
// Dereferences an optional, as notes() does below, so the fixture has to declare a lookup on
// ORDER.CUSTNO and Notes on its first files entry.
Lookup& custnoLookup(Dictionary& d) { return *field(d, "ORDER", "CUSTNO").lookup; }
Lines& notes(Dictionary& d) { return *d.files[0].notes; }
Dialog& period(Dictionary& d) { return d.dialogs[0]; }

// A field that passes validation as it is, so a case that adds one sees only its own fault. The
// blank policy has to be given because a missing one is a problem in itself, and "null" is
// accepted for both kinds used here, text and integer.
Field entryOnly(std::string name, value::Kind kind) {
  return Field{.entry_only = true, .name = std::move(name), .type = kind, .blank = "null"};
}

// Adds `count` entry-only text slots S0.. placed on the lines screen and
// makes them the window's only column.
void wideWindow(Dictionary& d, int count) {
  // ITEM is a text field of the child entity. The slots are text as well, since each slot must
  // match its source in type and scale.
  WindowColumn column{.source = "ITEM"};
  for (int i = 0; i < count; ++i) {
    // Every slot needs a name of its own and a place on the form, otherwise the slot checks would
    // add messages to the one about the count.
    std::string name = fmt::format("S{}", i);
    entity(d, "ORDER").fields.push_back(entryOnly(name, value::Text));
    quickRegion(d).rows.push_back({name});
    column.fields.push_back(name);
  }
  // Replaces all the fixture's columns. A remaining column would have a different number of slots
  // and be reported for that.
  window(d).columns = {column};
}

// Gives the field the choices "1" to count. The values are distinct and in canonical integer form,
// so only their number can be at fault; the shared label "n" is no problem, as labels may repeat.
void itemsUpTo(Field& f, int count) {
  f.items.clear();
  for (int i = 1; i <= count; ++i) f.items.push_back(Choice{fmt::format("{}", i), "n"});
}

TEST(ValidateTest, FixtureIsSound) {
  const Dictionary d = testing::Fixture(TY_TESTDATA);
  // Pins the baseline. If the fixture had a problem of its own, its message would also turn up in
  // the fault cases, so look here first when many of them fail together.
  EXPECT_THAT(texts(d.Validate()), IsEmpty());
}

// Three faults in different places show that validation goes on after the first one, that
// dictionary-level problems come before those of entities, and that each message carries the
// prefix.
TEST(ValidateTest, ReportsEveryProblemInOrderBehindThePrefix) {
  Dictionary d = testing::Fixture(TY_TESTDATA);
  d.format = 2;
  d.app = "";
  // With no key fields left there is nothing for the tie breakers of NOTE's search keys to lack,
  // so this gives one message only.
  entity(d, "NOTE").key.clear();
  EXPECT_THAT(texts(d.Validate()),
              ElementsAre("dict: dictionary format is 2, this Tessaly reads 1",
                          "dict: dictionary has no app name", "dict: entity NOTE has no key"));
}

// One row of a fault table: a change to the sound fixture and the complete list of messages it
// must cause.
struct faultCase {
  // A view, so it has to refer to text that lives as long as the tables; the rows use string
  // literals. It also becomes part of the test's name.
  std::string_view name;
  std::function<void(Dictionary&)> mutate;
  std::vector<std::string> problems;  // without the "dict: " prefix
  // Set where the order in which a lookup's where entries are visited should not matter to the
  // test.
  bool unordered = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// faultCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const faultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<faultCase> {};

TEST_P(FaultTest, ReportsExactlyTheseProblems) {
  // Loaded anew for each case, so no change leaks into the next one.
  Dictionary d = testing::Fixture(TY_TESTDATA);
  GetParam().mutate(d);
  std::vector<std::string> want;
  // The tables leave out the prefix that the public entry point puts in front of each problem, and
  // it is added back here.
  for (const std::string& problem : GetParam().problems) want.push_back("dict: " + problem);
  if (GetParam().unordered) {
    EXPECT_THAT(texts(d.Validate()), UnorderedElementsAreArray(want));
  } else {
    // Matches the whole list, not a subset. With no expected problems this demands an empty
    // result, which is how the cases for accepted input work.
    EXPECT_THAT(texts(d.Validate()), ElementsAreArray(want));
  }
}

// Where a change could trip several checks, a case either gives the other checks what they want or
// lists all the messages in the order they are reported.
const faultCase kEntityFaults[] = {
    {"DuplicateEntity",
     [](Dictionary& d) {
       Entity copy = entity(d, "NOTE");
       // The copy gets a table of its own, since a shared table is a separate problem with its own
       // case below.
       copy.table = "notes2";
       d.entities.push_back(copy);
     },
     {R"(entity "NOTE" declared twice)"}},
    {"UnnamedEntity",
     [](Dictionary& d) {
       Entity copy = entity(d, "NOTE");
       // Only the name is missing; the changed table again keeps the shared-table check quiet.
       copy.name = "";
       copy.table = "notes2";
       d.entities.push_back(copy);
     },
     {"entity without a name"}},
    {"SharedTable",
     [](Dictionary& d) { entity(d, "LINE").table = "orders"; },
     {R"(table "orders" is used by two entities)"}},
    {"TwoEntitiesWithoutTable",
     [](Dictionary& d) {
       // Both tables are emptied. LINE comes first and is reported only for having none; NOTE then
       // finds the empty name already taken, and so gets two messages.
       entity(d, "LINE").table = "";
       entity(d, "NOTE").table = "";
     },
     {"entity LINE has no table", R"(table "" is used by two entities)",
      "entity NOTE has no table"}},
    {"Exposure",
     [](Dictionary& d) { entity(d, "NOTE").exposure = ""; },
     {R"(entity NOTE: exposure "" is not none, read or crud)"}},
    {"DeleteMode",
     [](Dictionary& d) { entity(d, "NOTE").delete_mode = "purge"; },
     {R"(entity NOTE: delete "purge" is not none, soft or hard)"}},
    {"DuplicateField",
     [](Dictionary& d) {
       Field copy = field(d, "NOTE", "TEXT");
       // A new column name keeps the duplicate field from also being reported as a column mapped
       // twice.
       copy.column = "TEXT2";
       entity(d, "NOTE").fields.push_back(copy);
     },
     {R"(entity NOTE field "TEXT" declared twice)"}},
    {"UnnamedField",
     [](Dictionary& d) {
       // Column, type and blank policy are filled in so that the missing name is the only fault.
       entity(d, "NOTE").fields.push_back(
           Field{.column = "X", .type = value::Text, .blank = "null"});
     },
     {"entity NOTE field without a name"}},
    {"NonstoredColumn",
     [](Dictionary& d) { field(d, "ORDER", "LINEOFS").column = "LINEOFS"; },
     {"entity ORDER.LINEOFS: nonstored field cannot map a physical column"}},
    {"NoColumn",
     [](Dictionary& d) { field(d, "NOTE", "TEXT").column = ""; },
     {"entity NOTE.TEXT has no column"}},
    {"ColumnTwice",
     [](Dictionary& d) { field(d, "NOTE", "WRITER").column = "TEXT"; },
     {R"(entity NOTE: column "TEXT" is mapped by two fields)"}},
    {"SystemColumnIsField",
     [](Dictionary& d) { entity(d, "NOTE").system.version = "TEXT"; },
     {R"(entity NOTE: system column version "TEXT" is also mapped as a field)"}},
    {"SystemColumnTwice",
     [](Dictionary& d) { entity(d, "LINE").system.deleted_at = "VERSION"; },
     {R"(entity LINE: system column deleted_at "VERSION" is also mapped as a field)"}},
    {"NoKey", [](Dictionary& d) { entity(d, "NOTE").key.clear(); }, {"entity NOTE has no key"}},
    {"ListColumn",
     [](Dictionary& d) { entity(d, "CUSTOMER").list.push_back("GONE"); },
     {R"(entity CUSTOMER: list column "GONE" is not a field)"}},
    {"KeyField",
     [](Dictionary& d) {
       // The unknown key field shows up twice: as a key field that does not exist, and in the
       // search key NOTES, whose tie breakers must cover every key field. NOTENO is now an extra
       // tie breaker, which is allowed.
       entity(d, "NOTE").key = {"ORDNO", "GONE"};
     },
     {R"(entity NOTE: key field "GONE" is not a field)",
      R"(entity NOTE search key NOTES: tie breakers must include key field "GONE" (the order must be total))"}},
    {"CrudWithoutVersion",
     [](Dictionary& d) { entity(d, "NOTE").system.version = ""; },
     {"entity NOTE is editable (crud) but has no version column"}},
    {"SoftWithoutDeletedAt",
     [](Dictionary& d) { entity(d, "LINE").system.deleted_at = ""; },
     {"entity LINE deletes softly but has no deleted_at column"}},
    {"DuplicateSearchKey",
     [](Dictionary& d) { entity(d, "NOTE").search_keys.push_back(searchKey(d, "NOTE", "NOTES")); },
     {R"(entity NOTE search key "NOTES" declared twice)"}},
    {"UnnamedSearchKeyWithoutParts",
     [](Dictionary& d) {
       // The tie breakers are complete, so the messages are about the missing name, parts and
       // nulls. With an empty name the context reads "search key  has" with two spaces, and the
       // expected text must keep both.
       entity(d, "NOTE").search_keys.push_back(SearchKey{.tie_breaker = {"ORDNO", "NOTENO"}});
     },
     {"entity NOTE search key without a name", "entity NOTE search key  has no parts",
      R"(entity NOTE search key : nulls "" is not first or last)"}},
    {"SearchKeyParts",
     [](Dictionary& d) {
       // One key with three faults fixes the order of the messages: parts in their declared order,
       // then tie breakers. ORDNO and NOTENO are included because leaving out a key field would
       // add a fourth message.
       entity(d, "NOTE").search_keys.push_back(SearchKey{
           .name = "X",
           .parts = {KeyPart{.field = "GONE"}, KeyPart{.field = "TEXT", .collation = "NOCASE"}},
           .nulls = "first",
           .tie_breaker = {"ORDNO", "NOTENO", "NOPE"}});
     },
     {R"(entity NOTE search key X: part "GONE" is not a field)",
      R"(entity NOTE search key X: part TEXT collation "NOCASE" is not binary or nocase)",
      R"(entity NOTE search key X: tie breaker "NOPE" is not a field)"}},
    {"TieBreakerLacksKeyField",
     [](Dictionary& d) { searchKey(d, "NOTE", "NOTES").tie_breaker = {"ORDNO"}; },
     {R"(entity NOTE search key NOTES: tie breakers must include key field "NOTENO" (the order must be total))"}},
};
// The prefix keeps case names apart between tables, as names such as UnknownEntity occur in more
// than one. The lambda turns the row's name into the test name, so it must be unique within its
// table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entities, FaultTest, ::testing::ValuesIn(kEntityFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// One bad value can break two rules. A scale of 10 on CREDIT is outside 0..9 and also leaves no
// valid input scale, and a field without a type has no empty value either. The choice limit is
// tested on both sides, with 4096 items accepted and 4097 reported.
const faultCase kFieldFaults[] = {
    {"UndoKeys",
     [](Dictionary& d) {
       // Checked entry by entry: the empty string and the second "a" give one message each, while
       // the first "a" and "b" pass.
       field(d, "ORDER", "CUSTNO").undo_keys = {"a", "", "a", "b"};
     },
     {"entity ORDER.CUSTNO: undo keys must be nonempty and unique",
      "entity ORDER.CUSTNO: undo keys must be nonempty and unique"}},
    {"NoType",
     [](Dictionary& d) { field(d, "CUSTOMER", "PHONE").type = value::Kind{}; },
     {"entity CUSTOMER.PHONE: type \"kind(0)\" is not a value kind",
      "entity CUSTOMER.PHONE: kind(0) has no empty value; blank must be null"}},
    {"DecimalScale",
     [](Dictionary& d) { field(d, "CUSTOMER", "CREDIT").scale = 10; },
     {"entity CUSTOMER.CREDIT: scale 10 is outside 0..9",
      "entity CUSTOMER.CREDIT: input scale must be decimal and between storage scale and 9"}},
    {"ScaleOfInteger",
     [](Dictionary& d) { field(d, "NOTE", "NOTENO").scale = 2; },
     {"entity NOTE.NOTENO: scale applies only to decimal fields"}},
    {"InputScaleBelowScale",
     [](Dictionary& d) { field(d, "CUSTOMER", "CREDIT").input_scale = 1; },
     {"entity CUSTOMER.CREDIT: input scale must be decimal and between storage scale and 9"}},
    {"InputScaleAboveNine",
     [](Dictionary& d) { field(d, "CUSTOMER", "CREDIT").input_scale = 10; },
     {"entity CUSTOMER.CREDIT: input scale must be decimal and between storage scale and 9"}},
    {"InputScaleOfDate",
     [](Dictionary& d) { field(d, "ORDER", "DUE").input_scale = 2; },
     {"entity ORDER.DUE: input scale must be decimal and between storage scale and 9"}},
    {"NegativeWidth",
     [](Dictionary& d) { field(d, "NOTE", "TEXT").width = -1; },
     {"entity NOTE.TEXT: width -1 is negative"}},
    {"EmptyBlankOfDate",
     [](Dictionary& d) { field(d, "ORDER", "DUE").blank = "empty"; },
     {"entity ORDER.DUE: date has no empty value; blank must be null"}},
    {"NoBlank",
     [](Dictionary& d) { field(d, "NOTE", "TEXT").blank = ""; },
     {R"(entity NOTE.TEXT: blank "" is not null or empty (declare what empty input stores))"}},
    {"StampOfDate",
     [](Dictionary& d) { field(d, "ORDER", "DUE").stamp = "created_at"; },
     {"entity ORDER.DUE: stamp created_at does not fit a date field"}},
    {"UnknownStamp",
     [](Dictionary& d) { field(d, "NOTE", "WRITER").stamp = "updated_by"; },
     {R"(entity NOTE.WRITER: stamp "updated_by" is not created_at or created_by)"}},
    {"PolicyRoles",
     [](Dictionary& d) {
       FieldPolicy& policy = field(d, "CUSTOMER", "CREDIT").policy;
       // Three of the five names fail: " x" is not trimmed, "" is empty and the second "sales"
       // repeats the first. In the write list below only the second "ok" fails, which makes four
       // messages in all.
       policy.read = {"sales", " x", "", "sales", "y"};
       policy.write = {"ok", "ok"};
     },
     {"entity CUSTOMER.CREDIT: read policy role names must be non-empty, trimmed and unique",
      "entity CUSTOMER.CREDIT: read policy role names must be non-empty, trimmed and unique",
      "entity CUSTOMER.CREDIT: read policy role names must be non-empty, trimmed and unique",
      "entity CUSTOMER.CREDIT: write policy role names must be non-empty, trimmed and unique"}},
    {"AuditAndMasked",
     [](Dictionary& d) {
       // The two switches are reported independently, audit before masked.
       field(d, "NOTE", "TEXT").policy.audit = true;
       field(d, "NOTE", "TEXT").policy.masked = true;
     },
     {"entity NOTE.TEXT: field audit persistence is not connected yet",
      "entity NOTE.TEXT: masked-field rendering is not connected yet"}},
    {"ItemsWithoutComboBox",
     [](Dictionary& d) {
       // The choice itself is sound; what is missing is a picture with COMBOBOX on the field.
       field(d, "NOTE", "TEXT").items = {Choice{"a", "A"}};
     },
     {"entity NOTE.TEXT: items require a COMBOBOX picture"}},
    {"ComboBoxOfDate",
     [](Dictionary& d) {
       Field& due = field(d, "ORDER", "DUE");
       due.picture = "COMBOBOX";
       // The value is a well-formed date, so the only complaint is that a COMBOBOX can't be used
       // with the date kind.
       due.items = {Choice{"2024-01-01", "New year"}};
     },
     {"entity ORDER.DUE: COMBOBOX requires text or integer values"}},
    {"StoredComboBoxWithoutItems",
     [](Dictionary& d) { field(d, "CUSTOMER", "STATUS").items.clear(); },
     {"entity CUSTOMER.STATUS: COMBOBOX needs 1..4096 items (virtual GETs may supply runtime "
      "Cargo)"}},
    {"EntryOnlyComboBoxWithoutItems",
     [](Dictionary& d) { field(d, "ORDER", "ITEM1").picture = "@K COMBOBOX"; },
     {}},
    {"MostItems", [](Dictionary& d) { itemsUpTo(field(d, "ORDER", "PRIORITY"), 4096); }, {}},
    {"TooManyItems",
     [](Dictionary& d) { itemsUpTo(field(d, "ORDER", "PRIORITY"), 4097); },
     {"entity ORDER.PRIORITY: COMBOBOX needs 1..4096 items (virtual GETs may supply runtime "
      "Cargo)"}},
    {"NoncanonicalInteger",
     [](Dictionary& d) { field(d, "ORDER", "PRIORITY").items[0].value = "01"; },
     {R"(entity ORDER.PRIORITY: noncanonical choice value "01")"}},
    {"EmptyIntegerChoice",
     [](Dictionary& d) {
       // An empty string is no canonical integer. For a text field it can be a valid choice, as
       // the STATUS cases below show.
       field(d, "ORDER", "PRIORITY").items.push_back(Choice{"", "None"});
     },
     {R"(entity ORDER.PRIORITY: noncanonical choice value "")"}},
    {"NoncanonicalTextTooWide",
     [](Dictionary& d) { field(d, "CUSTOMER", "STATUS").items[0].value = "A "; },
     {R"(entity CUSTOMER.STATUS: noncanonical choice value "A ")",
      "entity CUSTOMER.STATUS: choice value exceeds field width"}},
    {"DuplicateChoice",
     [](Dictionary& d) {
       // The fixture's STATUS already offers "A"; the different label does not make the choice
       // distinct.
       field(d, "CUSTOMER", "STATUS").items.push_back(Choice{"A", "Again"});
     },
     {R"(entity CUSTOMER.STATUS: duplicate choice value "A")"}},
    {"EmptyChoiceWithEmptyBlank",
     [](Dictionary& d) {
       // Accepted because STATUS stores empty input as an empty value, so this choice means the
       // same thing as leaving the field blank.
       field(d, "CUSTOMER", "STATUS").items.push_back(Choice{"", "None"});
     },
     {}},
    {"EmptyChoiceWithNullBlank",
     [](Dictionary& d) {
       Field& status = field(d, "CUSTOMER", "STATUS");
       // With this policy empty input is stored as null, so a choice of "" could not be told apart
       // from no entry and is reported.
       status.blank = "null";
       status.items.push_back(Choice{"", "None"});
     },
     {"entity CUSTOMER.STATUS: empty choice value conflicts with null blank policy"}},
    {"ChoiceLabels",
     [](Dictionary& d) {
       Field& status = field(d, "CUSTOMER", "STATUS");
       // A label made of white space counts as empty. The values "B", "C" and "D" are unique and
       // one character wide, so only the labels are at fault.
       status.items.push_back(Choice{"B", " \t"});
       // The byte 0xff can't occur in UTF-8, which makes the label invalid.
       status.items.push_back(Choice{"C", "bad\xff"});
       // The length 4 is needed to include the NUL byte. Built from the literal alone, the string
       // would end after "nul" and be a valid label.
       status.items.push_back(Choice{"D", std::string("nul\0", 4)});
     },
     {"entity CUSTOMER.STATUS: choice label is empty",
      "entity CUSTOMER.STATUS: invalid choice label",
      "entity CUSTOMER.STATUS: invalid choice label"}},
    {"ChoiceWiderThanField",
     [](Dictionary& d) {
       Field& status = field(d, "CUSTOMER", "STATUS");
       // Width is counted in code points, not bytes. STATUS is one wide: these two bytes are a
       // single code point and fit, while "AB" on the next line is two code points and does not.
       status.items.push_back(Choice{"\xc3\x89", "One code point"});
       status.items.push_back(Choice{"AB", "Two"});
     },
     {"entity CUSTOMER.STATUS: choice value exceeds field width"}},
    {"FieldPicture",
     [](Dictionary& d) { field(d, "NOTE", "TEXT").picture = "@Q"; },
     {R"(entity NOTE.TEXT: picture "@Q": unknown function 'Q')"}},
};
INSTANTIATE_TEST_SUITE_P(Fields, FaultTest, ::testing::ValuesIn(kFieldFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture has a Search GET on the virtual key BYITEM. When a fault makes that key unusable,
// the GET is reported as naming an unknown key as well; a missing title or a hidden child gives
// only the first message. For record_order, a unique key may ignore case but may not normalize its
// values.
const faultCase kKeyFaults[] = {
    {"RecordOrderNotInteger",
     [](Dictionary& d) { entity(d, "ORDER").record_order = "DUE"; },
     {"entity ORDER: record_order must name a stored integer append ordinal",
      "entity ORDER: record_order needs a declared unique key"}},
    {"RecordOrderEntryOnly",
     [](Dictionary& d) { entity(d, "ORDER").record_order = "LINEOFS"; },
     {"entity ORDER: record_order must name a stored integer append ordinal",
      "entity ORDER: record_order needs a declared unique key",
      "nonstored field ORDER.LINEOFS cannot be an identity or record ordinal"}},
    {"RecordOrderNotUnique",
     [](Dictionary& d) { searchKey(d, "ORDER", "BYSEQ").unique = false; },
     {"entity ORDER: record_order needs a declared unique key"}},
    {"RecordOrderUniqueWithoutCase",
     [](Dictionary& d) { searchKey(d, "ORDER", "BYSEQ").parts[0].collation = "nocase"; },
     {}},
    {"RecordOrderUniqueByPrimaryKey",
     [](Dictionary& d) {
       // BYSEQ no longer vouches for SEQ, so the primary key set below has to show that the record
       // order is unique.
       searchKey(d, "ORDER", "BYSEQ").unique = false;
       Entity& order = entity(d, "ORDER");
       order.key = {"SEQ"};
       // Once SEQ is the key field, every search key of ORDER must have it as a tie breaker, or
       // each one lacking it would be reported.
       for (SearchKey& key : order.search_keys) key.tie_breaker.push_back("SEQ");
     },
     {}},
    {"RecordOrderNormalized",
     [](Dictionary& d) { searchKey(d, "ORDER", "BYSEQ").parts[0].normalize = "digits"; },
     {"entity ORDER: record_order needs a declared unique key"}},
    {"RecordOrderWithBrokenKey",
     [](Dictionary& d) {
       searchKey(d, "ORDER", "BYSEQ").unique = false;
       // The broken key is reported once itself and once for each of the three search keys that
       // lack GONE. No message about record_order is expected, although BYSEQ is no longer unique:
       // while the primary key is broken, its uniqueness is not judged.
       entity(d, "ORDER").key = {"GONE"};
     },
     {R"(entity ORDER: key field "GONE" is not a field)",
      R"(entity ORDER search key BYNO: tie breakers must include key field "GONE" (the order must be total))",
      R"(entity ORDER search key BYCUST: tie breakers must include key field "GONE" (the order must be total))",
      R"(entity ORDER search key BYSEQ: tie breakers must include key field "GONE" (the order must be total))"}},
    {"VirtualKeyNamedLikeSearchKey",
     [](Dictionary& d) { entity(d, "ORDER").virtual_keys[0].name = "BYCUST"; },
     {R"(entity ORDER search/virtual key "BYCUST" declared twice)",
      "entity ORDER get_keys BYITEM: unknown ordinary/virtual key"}},
    {"VirtualKeyTitle",
     [](Dictionary& d) { entity(d, "ORDER").virtual_keys[0].title = " "; },
     {"entity ORDER virtual key BYITEM: needs a title"}},
    {"VirtualKeyOneToOne",
     [](Dictionary& d) { entity(d, "ORDER").virtual_keys[0].relation = "ORDER_CUSTOMER"; },
     {"entity ORDER virtual key BYITEM: needs a many relation from ORDER",
      "entity ORDER get_keys BYITEM: unknown ordinary/virtual key"}},
    {"VirtualKeyChildHidden",
     [](Dictionary& d) { entity(d, "LINE").exposure = "none"; },
     {"entity ORDER virtual key BYITEM: both entities must be exposed"}},
    {"VirtualKeyUnknownSourceKey",
     [](Dictionary& d) { entity(d, "ORDER").virtual_keys[0].key = "LINES2"; },
     {R"(entity ORDER virtual key BYITEM: unknown source key "LINES2")",
      "entity ORDER get_keys BYITEM: unknown ordinary/virtual key"}},
    {"VirtualKeyParentFields",
     [](Dictionary& d) { relation(d, "ORDER_LINES").from_keys = {"CUSTNO"}; },
     {"entity ORDER virtual key BYITEM: parent relation fields must identify a primary or "
      "unique raw key"}},
    {"VirtualKeyParentFieldsNotRaw",
     [](Dictionary& d) {
       // SEQ and LINENO are of the same kind, so the changed relation stays sound and the virtual
       // key is all that can fail.
       relation(d, "ORDER_LINES").from_keys = {"SEQ"};
       relation(d, "ORDER_LINES").to_keys = {"LINENO"};
       // A key that ignores case is not raw, so it can't identify the parent here, even though the
       // same collation is accepted for record_order above.
       searchKey(d, "ORDER", "BYSEQ").parts[0].collation = "nocase";
     },
     {"entity ORDER virtual key BYITEM: parent relation fields must identify a primary or "
      "unique raw key"}},
    {"VirtualKeyParentFieldsUniqueRaw",
     [](Dictionary& d) {
       // The same relation as in the case before, but with the collation of BYSEQ left alone. Its
       // unique raw key identifies the parent, and nothing is reported.
       relation(d, "ORDER_LINES").from_keys = {"SEQ"};
       relation(d, "ORDER_LINES").to_keys = {"LINENO"};
     },
     {}},
    {"UnnamedGet",
     [](Dictionary& d) { entity(d, "ORDER").get_keys.push_back(SearchGET{.key = ""}); },
     {"entity ORDER get_keys : key must be non-empty and listed once",
      "entity ORDER get_keys : unknown ordinary/virtual key"}},
    {"GetTwice",
     [](Dictionary& d) { entity(d, "ORDER").get_keys.push_back(SearchGET{.key = "BYCUST"}); },
     {"entity ORDER get_keys BYCUST: key must be non-empty and listed once"}},
    {"HelpOwnKeyTwice",
     [](Dictionary& d) {
       // Two entries but one distinct column. The opening GET is included, so the repetition is
       // the fault.
       entity(d, "ORDER").get_keys[0].help_keys = {"BYNO", "BYNO"};
     },
     {"entity ORDER get_keys BYNO: Help requires one or two distinct columns including the "
      "opening GET"}},
    {"HelpWithoutOwnKey",
     [](Dictionary& d) { entity(d, "ORDER").get_keys[0].help_keys = {"BYCUST"}; },
     {"entity ORDER get_keys BYNO: Help requires one or two distinct columns including the "
      "opening GET"}},
    {"HelpThreeKeys",
     [](Dictionary& d) {
       // Reported for the count and again for BYITEM, which is a virtual key and so not an
       // ordinary Search GET.
       entity(d, "ORDER").get_keys[0].help_keys = {"BYNO", "BYCUST", "BYITEM"};
     },
     {"entity ORDER get_keys BYNO: Help requires one or two distinct columns including the "
      "opening GET",
      R"(entity ORDER get_keys BYNO: Help column "BYITEM" must be an ordinary Search GET)"}},
    {"HelpKeyWithoutGet",
     [](Dictionary& d) {
       // The number of columns is right and BYNO is included. BYSEQ is a search key of ORDER, but
       // without a Search GET of its own it can't serve as a Help column.
       entity(d, "ORDER").get_keys[0].help_keys = {"BYNO", "BYSEQ"};
     },
     {R"(entity ORDER get_keys BYNO: Help column "BYSEQ" must be an ordinary Search GET)"}},
    {"UnknownGetKey",
     [](Dictionary& d) { entity(d, "ORDER").get_keys.push_back(SearchGET{.key = "GONE"}); },
     {"entity ORDER get_keys GONE: unknown ordinary/virtual key"}},
    {"GetPicture",
     [](Dictionary& d) { entity(d, "ORDER").get_keys[1].picture = "@S0"; },
     {R"(entity ORDER get_keys BYCUST: picture "@S0": invalid S viewport)"}},
};
INSTANTIATE_TEST_SUITE_P(Keys, FaultTest, ::testing::ValuesIn(kKeyFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A relation with an unknown end stops after its general checks, while a bad key pair is reported
// as the first of three things: unknown from key, unknown to key or differing kinds.
const faultCase kRelationFaults[] = {
    {"UnknownSourceWithoutKeys",
     [](Dictionary& d) {
       // Both key lists are empty and therefore equal in length, and they are still reported. The
       // missing mode is set so that it adds no message.
       d.relations.push_back(
           Relation{.name = "X", .from = "GONE", .to = "LINE", .missing = "blank"});
     },
     {R"(relation X: from entity "GONE" is unknown)",
      "relation X: from_keys and to_keys must pair up (0 and 0)"}},
    {"KeysDoNotPair",
     [](Dictionary& d) {
       // The first pair, ORDNO with ORDNO, is still compared and agrees. NOTENO has no partner, so
       // only the lengths are reported.
       relation(d, "ORDER_NOTES").to_keys = {"ORDNO", "NOTENO"};
     },
     {"relation ORDER_NOTES: from_keys and to_keys must pair up (1 and 2)"}},
    {"Missing",
     [](Dictionary& d) { relation(d, "ORDER_LINES").missing = ""; },
     {R"(relation ORDER_LINES: missing "" is not blank or error)"}},
    {"DuplicateRelation",
     [](Dictionary& d) { d.relations.push_back(relation(d, "ORDER_NOTES")); },
     {R"(relation "ORDER_NOTES" declared twice)"}},
    {"UnnamedRelation",
     [](Dictionary& d) {
       // Taken as a copy because the original in the fixture must keep its name and because the
       // vector is appended to below.
       Relation copy = relation(d, "ORDER_NOTES");
       copy.name = "";
       d.relations.push_back(copy);
     },
     {"relation without a name"}},
    {"FromKeyNotAField",
     [](Dictionary& d) { relation(d, "ORDER_NOTES").from_keys = {"GONE"}; },
     {R"(relation ORDER_NOTES: from key "GONE" is not a field of ORDER)"}},
    {"ToKeyNotAField",
     [](Dictionary& d) { relation(d, "ORDER_NOTES").to_keys = {"GONE"}; },
     {R"(relation ORDER_NOTES: to key "GONE" is not a field of NOTE)"}},
    {"KeyKinds",
     [](Dictionary& d) { relation(d, "ORDER_NOTES").to_keys = {"NOTENO"}; },
     {"relation ORDER_NOTES: ORDER.ORDNO is text but NOTE.NOTENO is integer"}},
    {"UnnamedVirtualField",
     [](Dictionary& d) {
       // One nameless virtual field is met by three checks: that of the relation, that of virtual
       // field names per entity, and that of the calculations of ORDER. Each has its own wording.
       relation(d, "ORDER_CUSTOMER").virtual_fields.push_back(VirtualField{.field = "NAME"});
     },
     {R"(relation ORDER_CUSTOMER: virtual field "" names unknown field "NAME" of CUSTOMER)",
      "entity ORDER virtual field without a name", "entity ORDER: calculation: empty field name"}},
    {"VirtualFieldOfNoField",
     [](Dictionary& d) {
       // The name is new and no calculation uses it, so only the relation reports the unknown
       // source. ProjectedSourceMissing further down shows the extra message when a calculation
       // depends on the field.
       relation(d, "ORDER_CUSTOMER")
           .virtual_fields.push_back(VirtualField{.name = "CUSTX", .field = "GONE"});
     },
     {R"(relation ORDER_CUSTOMER: virtual field "CUSTX" names unknown field "GONE" of CUSTOMER)"}},
    {"WritableThroughMany",
     [](Dictionary& d) {
       // ITEM exists and the name is free, so the only fault is being writable where one order has
       // many lines.
       relation(d, "ORDER_LINES").virtual_fields = {
           VirtualField{.name = "FIRSTITEM", .field = "ITEM", .writable = true}};
     },
     {R"(relation ORDER_LINES: virtual field "FIRSTITEM" cannot be writable through a many relation)"}},
    {"ManyVirtualFieldsAreNotPlaceable",
     [](Dictionary& d) {
       // Without writable the relation is sound. The name still can't be placed on a form, because
       // only one-to-one relations give the entity virtual fields.
       relation(d, "ORDER_LINES").virtual_fields = {
           VirtualField{.name = "FIRSTITEM", .field = "ITEM"}};
       headerRegion(d).rows.push_back({"FIRSTITEM"});
     },
     {R"(form ORDER.main: region "Header" names unknown field "FIRSTITEM")"}},
};
INSTANTIATE_TEST_SUITE_P(Relations, FaultTest, ::testing::ValuesIn(kRelationFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Placement is judged per form and line captions per group, so several cases pair a repetition
// that is reported with one that is allowed.
const faultCase kFormFaults[] = {
    {"DuplicateForm",
     [](Dictionary& d) { entity(d, "ORDER").forms[1].name = "main"; },
     {R"(entity ORDER form "main" declared twice)"}},
    {"FormWithoutTitleAndScreens",
     [](Dictionary& d) {
       Form& form = entity(d, "CUSTOMER").forms[0];
       // Title and screens share one check, so two faults give one message.
       form.title = "";
       form.screens.clear();
     },
     {"form CUSTOMER.main: needs a title and at least one screen"}},
    {"ScreenWithoutRegions",
     [](Dictionary& d) { entity(d, "CUSTOMER").forms[0].screens.push_back(Screen{.title = "S"}); },
     {"form CUSTOMER.main: screen 2 needs a title and at least one region"}},
    {"RegionWithRowsAndLines",
     [](Dictionary& d) {
       // The added line table is valid in itself: a many relation from ORDER and a real column of
       // NOTE. The fault is only that the region has rows too.
       noteRegion(d).lines = Lines{.relation = "ORDER_NOTES", .columns = {"TEXT"}};
     },
     {R"(form ORDER.main: region "Note" needs rows or lines, not both)"}},
    {"RegionWithNeither",
     [](Dictionary& d) { noteRegion(d).rows.clear(); },
     {R"(form ORDER.main: region "Note" needs rows or lines, not both)"}},
    {"EmptyRowAndUnknownName",
     [](Dictionary& d) {
       // The empty row and the unknown name are reported in row order, and neither stops the
       // checks on the rest of the region.
       noteRegion(d).rows.push_back({});
       noteRegion(d).rows.push_back({"GONE"});
     },
     {R"(form ORDER.main: region "Note" has an empty row)",
      R"(form ORDER.main: region "Note" names unknown field "GONE")"}},
    {"PlacedTwiceOnTwoScreens",
     [](Dictionary& d) { quickRegion(d).rows.push_back({"NOTE"}); },
     {R"(form ORDER.main: field "NOTE" is placed twice)"}},
    {"PlacedOnTwoForms",
     [](Dictionary& d) {
       // NOTE already stands on the main form. Placing it on the second form is accepted because
       // the set of placed names starts anew with each form.
       entity(d, "ORDER")
           .forms[1]
           .screens[0]
           .regions.push_back(Region{.title = "More", .rows = {{"NOTE"}}});
     },
     {}},
    {"LinesPresentation",
     [](Dictionary& d) { orderLines(d).presentation = "grid"; },
     {R"(form ORDER.main: unknown lines presentation "grid")"}},
    {"CaptionsWithTable",
     [](Dictionary& d) {
       // Both the presentation and the caption field are valid on their own, which leaves their
       // combination as the only problem.
       orderLines(d).presentation = "table";
       orderLines(d).captions = {{"ITEM"}};
     },
     {"form ORDER.main: line captions require tabs presentation"}},
    {"LinesThroughUnknownRelation",
     [](Dictionary& d) { orderLines(d).relation = "GONE"; },
     {R"(form ORDER.main: lines through unknown relation "GONE")"}},
    {"LinesThroughOneToOne",
     [](Dictionary& d) { orderLines(d).relation = "ORDER_CUSTOMER"; },
     {R"(form ORDER.main: lines relation "ORDER_CUSTOMER" is not a many relation from ORDER)"}},
    {"LinesWithoutColumns",
     [](Dictionary& d) { orderLines(d).columns.clear(); },
     {R"(form ORDER.main: lines "ORDER_LINES" have no columns)"}},
    {"LineCaptions",
     [](Dictionary& d) {
       // This form shows its lines as tabs, so captions are allowed. The first group is empty; the
       // second has an unknown field and repeats QTY; the third uses QTY once more without a
       // message, since repeats count only within a group.
       entity(d, "ORDER").forms[1].screens[0].regions[0].lines->captions = {
           {}, {"GONE", "QTY", "QTY"}, {"QTY"}};
     },
     {"form ORDER.lines: empty line caption",
      R"(form ORDER.lines: line caption "GONE" is not a field of LINE)",
      R"(form ORDER.lines: repeated line caption field "QTY")"}},
    {"LineColumn",
     [](Dictionary& d) { orderLines(d).columns.push_back("GONE"); },
     {R"(form ORDER.main: line column "GONE" is not a field of LINE)"}},
};
INSTANTIATE_TEST_SUITE_P(Forms, FaultTest, ::testing::ValuesIn(kFormFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The name check of an entry comes last and runs even when the entity is unknown. An entry without
// an entity therefore gives two messages, first the unknown "" and then the missing name.
const faultCase kFilesMenuFaults[] = {
    {"HiddenWithoutRecordOrder",
     [](Dictionary& d) {
       // Two faults, but the menu mentions only the exposure, because its checks on the entity
       // stop at the first that applies. The other message is from the virtual key BYITEM, which
       // needs both of its entities exposed.
       entity(d, "ORDER").exposure = "none";
       entity(d, "ORDER").record_order = "";
     },
     {"entity ORDER virtual key BYITEM: both entities must be exposed",
      R"(files menu: entity "ORDER" is not exposed)"}},
    {"WithoutRecordOrder",
     [](Dictionary& d) { entity(d, "ORDER").record_order = ""; },
     {R"(files menu: entity "ORDER" needs record_order for entry-order navigation)"}},
    {"WithoutForm",
     [](Dictionary& d) { entity(d, "ORDER").forms.clear(); },
     {R"(files menu: entity "ORDER" needs a form and a search key)"}},
    {"UnknownEntity",
     [](Dictionary& d) { d.files.push_back(File{.entity = "GONE", .title = "Gone"}); },
     {R"(files menu: unknown entity "GONE")"}},
    {"NoTitle",
     [](Dictionary& d) { d.files[0].title = ""; },
     {R"(files menu: entity "ORDER" has no title)"}},
    {"NotesSaveAndTextWithoutNotes",
     [](Dictionary& d) { d.files[0].notes.reset(); },
     {"files menu ORDER: Notes save requires Notes",
      "files menu ORDER: Notes text requires Notes"}},
    {"NotesAsTabs",
     [](Dictionary& d) {
       // The presentation and the captions are tested in one condition, so Notes with both wrong
       // are reported once.
       notes(d).presentation = "tabs";
       notes(d).captions = {{"TEXT"}};
     },
     {"files menu ORDER: Notes uses a table presentation"}},
    {"NotesCaptions",
     [](Dictionary& d) { notes(d).captions = {{"TEXT"}}; },
     {"files menu ORDER: Notes uses a table presentation"}},
    {"NotesThroughOneToOne",
     [](Dictionary& d) { notes(d).relation = "ORDER_CUSTOMER"; },
     {"files menu ORDER: Notes requires a declared many relation"}},
    {"NotesChildHidden",
     [](Dictionary& d) { entity(d, "NOTE").exposure = "none"; },
     {"files menu ORDER: Notes child is not exposed"}},
    {"NotesWithoutColumns",
     [](Dictionary& d) { notes(d).columns.clear(); },
     {"files menu ORDER: Notes needs columns",
      "files menu ORDER: Notes text must name a displayed text column"}},
    {"NotesTextNotShown",
     [](Dictionary& d) { d.files[0].notes_text = "ORDNO"; },
     {"files menu ORDER: Notes text must name a displayed text column"}},
    {"NotesTextNotText",
     [](Dictionary& d) { d.files[0].notes_text = "NOTENO"; },
     {"files menu ORDER: Notes text must name a displayed text column"}},
    {"NotesColumns",
     [](Dictionary& d) {
       // NOTENO and the first TEXT pass, GONE is unknown and the second TEXT is a repeat. The
       // Notes text is still among the columns, so it adds no message.
       notes(d).columns = {"NOTENO", "TEXT", "GONE", "TEXT"};
     },
     {R"(files menu ORDER: invalid or duplicate Notes column "GONE")",
      R"(files menu ORDER: invalid or duplicate Notes column "TEXT")"}},
    {"ReservedNotesForm",
     [](Dictionary& d) { entity(d, "ORDER").forms[1].name = "$tessaly.notes"; },
     {"files menu ORDER: reserved Notes form name"}},
    {"EntryTwice",
     [](Dictionary& d) { d.files.push_back(d.files[0]); },
     {R"(files menu entry "ORDER" declared twice)"}},
    {"EntryWithoutEntity",
     [](Dictionary& d) { d.files.push_back(File{.title = "X"}); },
     {R"(files menu: unknown entity "")", "files menu entry without a name"}},
};
INSTANTIATE_TEST_SUITE_P(FilesMenu, FaultTest, ::testing::ValuesIn(kFilesMenuFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The lookup of ORDER.CUSTNO has one where field, so in the key ACTIVENO the column has to be
// parts[1] and ascending. Making that part descending, or asking for STATUS as the column, breaks
// the rule although the key itself is sound.
const faultCase kLookupFaults[] = {
    {"UnknownEntity",
     [](Dictionary& d) { custnoLookup(d).entity = "GONE"; },
     {R"(entity ORDER.CUSTNO: lookup: unknown entity "GONE")"}},
    {"NoColumns",
     [](Dictionary& d) { custnoLookup(d).columns.clear(); },
     {"entity ORDER.CUSTNO: lookup: needs one or two columns (one when distinct)"}},
    {"DistinctWithTwoColumns",
     [](Dictionary& d) { custnoLookup(d).distinct = true; },
     {"entity ORDER.CUSTNO: lookup: needs one or two columns (one when distinct)",
      "entity ORDER.CUSTNO: lookup: a distinct lookup returns its column"}},
    {"WhereFieldUnknown",
     [](Dictionary& d) { custnoLookup(d).where["GONE"] = "1"; },
     {R"(entity ORDER.CUSTNO: lookup: where field "GONE" is not a field of CUSTOMER)"}},
    {"WhereValueInvalid",
     [](Dictionary& d) {
       // ADDED is a field of CUSTOMER, so only its value is rejected and the keys are still
       // judged. Neither key starts with ADDED, which gives one more message for each of the two
       // columns.
       custnoLookup(d).where = {{"ADDED", "yesterday"}};
     },
     {R"(entity ORDER.CUSTNO: lookup: where ADDED = "yesterday" is not a valid timestamp)",
      R"(entity ORDER.CUSTNO: lookup: key "ACTIVENO" must start with the where fields, then "CUSTNO")",
      R"(entity ORDER.CUSTNO: lookup: key "ACTIVENAME" must start with the where fields, then "NAME")"}},
    {"WhereProblemsInAnyOrder",
     [](Dictionary& d) {
       // STATUS is valid, ADDED has a bad value and B is no field at all. Because of the unknown
       // field the key messages are held back, so two problems remain instead of four.
       custnoLookup(d).where = {{"STATUS", "A"}, {"ADDED", "x"}, {"B", "1"}};
     },
     {R"(entity ORDER.CUSTNO: lookup: where ADDED = "x" is not a valid timestamp)",
      R"(entity ORDER.CUSTNO: lookup: where field "B" is not a field of CUSTOMER)"},
     true},
    {"ColumnPicture",
     [](Dictionary& d) { custnoLookup(d).columns[1].picture = "@Q"; },
     {R"(entity ORDER.CUSTNO: lookup: column "NAME": picture "@Q": unknown function 'Q')"}},
    {"ColumnNotAField",
     [](Dictionary& d) { custnoLookup(d).columns[1].field = "GONE"; },
     {R"(entity ORDER.CUSTNO: lookup: column "GONE" is not a field of CUSTOMER)"}},
    {"ColumnKeyUnknown",
     [](Dictionary& d) { custnoLookup(d).columns[1].key = "GONE"; },
     {R"(entity ORDER.CUSTNO: lookup: column "NAME" orders by unknown search key "GONE")"}},
    {"KeyWithoutWhereFields",
     [](Dictionary& d) { custnoLookup(d).columns[0].key = "BYNO"; },
     {R"(entity ORDER.CUSTNO: lookup: key "BYNO" must start with the where fields, then "CUSTNO")"}},
    {"ColumnOnWhereField",
     [](Dictionary& d) { custnoLookup(d).columns[0].field = "STATUS"; },
     {R"(entity ORDER.CUSTNO: lookup: key "ACTIVENO" must start with the where fields, then "STATUS")"}},
    {"KeyDescending",
     [](Dictionary& d) { searchKey(d, "CUSTOMER", "ACTIVENO").parts[1].descending = true; },
     {R"(entity ORDER.CUSTNO: lookup: key "ACTIVENO" must start with the where fields, then "CUSTNO")"}},
    {"ReturnsUnknown",
     [](Dictionary& d) { custnoLookup(d).returns = "GONE"; },
     {R"(entity ORDER.CUSTNO: lookup: returns unknown field "GONE")"}},
    {"ReturnsOtherKind",
     [](Dictionary& d) { custnoLookup(d).returns = "CREDIT"; },
     {"entity ORDER.CUSTNO: lookup: returns CUSTOMER.CREDIT (decimal) into a text field"}},
    {"DistinctReturnsOtherColumn",
     [](Dictionary& d) { field(d, "CUSTOMER", "CITY").lookup->returns = "NAME"; },
     {"entity CUSTOMER.CITY: lookup: a distinct lookup returns its column"}},
};
INSTANTIATE_TEST_SUITE_P(Lookups, FaultTest, ::testing::ValuesIn(kLookupFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Nonstored fields come in two sorts, entry-only and calculated. An import on an entry-only field
// breaks the rules for both its own sort and nonstored fields in general, hence two messages.
const faultCase kNonstoredFaults[] = {
    {"EntryOnlyWithImport",
     [](Dictionary& d) { field(d, "ORDER", "LINEOFS").import = ImportRep{.type = "N"}; },
     {"entry-only field ORDER.LINEOFS cannot declare computed/physical/import/stamp metadata",
      "nonstored field ORDER.LINEOFS cannot declare physical/import/stamp metadata"}},
    {"CalculatedWithWriteRoles",
     [](Dictionary& d) { field(d, "LINE", "AMOUNT").policy.write = {"x"}; },
     {"nonstored field LINE.AMOUNT cannot declare entry/lookup/write bindings"}},
    {"CalculatedRecordOrder",
     [](Dictionary& d) { entity(d, "ORDER").record_order = "AGE"; },
     {"entity ORDER: record_order must name a stored integer append ordinal",
      "entity ORDER: record_order needs a declared unique key",
      "nonstored field ORDER.AGE cannot be an identity or record ordinal"}},
    {"CalculatedBrowseColumn",
     [](Dictionary& d) { entity(d, "ORDER").list.push_back("AGE"); },
     {"nonstored field ORDER.AGE cannot be a stored browse column"}},
    {"EntryOnlyBrowseColumn",
     [](Dictionary& d) { entity(d, "ORDER").list.push_back("LINEOFS"); },
     {"nonstored field ORDER.LINEOFS cannot be a stored browse column"}},
    {"CalculatedInTwoSearchKeys",
     [](Dictionary& d) {
       // AGE is calculated and can't take part in an SQL order. It is reported once for each key
       // that uses it, whether as a part or as a tie breaker, with the same text.
       searchKey(d, "ORDER", "BYNO").parts.push_back(KeyPart{.field = "AGE"});
       searchKey(d, "ORDER", "BYCUST").tie_breaker.push_back("AGE");
     },
     {"nonstored field ORDER.AGE cannot be an SQL search key or tie breaker",
      "nonstored field ORDER.AGE cannot be an SQL search key or tie breaker"}},
    {"CalculatedRelationKey",
     [](Dictionary& d) { relation(d, "ORDER_NOTES").from_keys = {"HEADING"}; },
     {"relation ORDER_NOTES: computed field ORDER.HEADING cannot be a stored relation key"}},
    {"NonstoredVirtualSource",
     [](Dictionary& d) {
       // AMOUNT is a real field of LINE, so the relation's own check passes it. The rule that the
       // source must be stored is a separate one.
       relation(d, "ORDER_LINES").virtual_fields = {VirtualField{.name = "AMT", .field = "AMOUNT"}};
     },
     {"relation ORDER_LINES: virtual source LINE.AMOUNT must be stored"}},
    {"NonstoredLookupSource",
     [](Dictionary& d) {
       // A lookup from LINE into itself. The where value parses and all names exist, so what
       // remains is that BYITEM does not start with AMOUNT and that AMOUNT is calculated, not
       // stored.
       field(d, "LINE", "ITEM").lookup = Lookup{.entity = "LINE",
                                                .columns = {LookupColumn{"ITEM", "BYITEM"}},
                                                .where = {{"AMOUNT", "1.00"}},
                                                .returns = "ITEM"};
     },
     {R"(entity LINE.ITEM: lookup: key "BYITEM" must start with the where fields, then "ITEM")",
      "lookup LINE.ITEM: source LINE.AMOUNT must be stored"}},
    {"EntryOnlyDialogField",
     [](Dictionary& d) { period(d).fields[0].entry_only = true; },
     {"dialog period.FROM: entry_only is entity GET metadata; GetBox fields are already "
      "nonstored"}},
    {"CalculatedDialogField",
     [](Dictionary& d) { period(d).fields[1].computed = "TODAY()"; },
     {"dialog period.TO: calculated GetBox fields are not connected"}},
};
INSTANTIATE_TEST_SUITE_P(Nonstored, FaultTest, ::testing::ValuesIn(kNonstoredFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Calculations see the entity's own fields together with the virtual fields of its one-to-one
// relations, so a fault in a relation can surface here a second time.
const faultCase kCalculatedFaults[] = {
    {"UnknownInput",
     [](Dictionary& d) { field(d, "LINE", "AMOUNT").computed = "QTY * PRIC"; },
     {"entity LINE: calculation AMOUNT: unknown field PRIC"}},
    {"FloatResult",
     [](Dictionary& d) {
       field(d, "LINE", "AMOUNT").type = value::Float;
       // The scale is cleared because it applies only to decimal fields and would give a message
       // of its own.
       field(d, "LINE", "AMOUNT").scale = 0;
     },
     {"entity LINE: calculation AMOUNT: value: wrong kind for operation: expression output "
      "float"}},
    {"Cycle",
     [](Dictionary& d) {
       // AGE now needs HEADING and HEADING needs AGE. The cycle is reported once, for AGE, and not
       // again for the other field.
       field(d, "ORDER", "AGE").computed = "LEN(HEADING)";
       field(d, "ORDER", "HEADING").computed = "CONCAT(ORDNO, AGE)";
     },
     {"entity ORDER: calculation AGE: dependency cycle"}},
    {"ProjectedFieldNamedLikeField",
     [](Dictionary& d) {
       // DUE is already a field of ORDER. The relation reports the clash, and the calculations
       // then report that the name has two meanings.
       relation(d, "ORDER_CUSTOMER")
           .virtual_fields.push_back(VirtualField{.name = "DUE", .field = "CITY"});
     },
     {R"(relation ORDER_CUSTOMER: virtual field "DUE" has the name of a field of ORDER)",
      "entity ORDER: calculation: ambiguous fields DUE and DUE"}},
    {"ProjectedSourceMissing",
     [](Dictionary& d) { relation(d, "ORDER_CUSTOMER").virtual_fields[0].field = "GONE"; },
     {R"(relation ORDER_CUSTOMER: virtual field "CUSTNAME" names unknown field "GONE" of CUSTOMER)",
      "entity ORDER: calculation HEADING: unknown field CUSTNAME"}},
};
INSTANTIATE_TEST_SUITE_P(Calculated, FaultTest, ::testing::ValuesIn(kCalculatedFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A dialog field goes through the general field check before the rules for dialogs alone. A stamp
// on a date field therefore gives two messages: that it doesn't fit the type, then that dialogs
// can't have stamps.
const faultCase kDialogFaults[] = {
    {"DuplicateDialog",
     [](Dictionary& d) { d.dialogs.push_back(period(d)); },
     {R"(dialog "period" declared twice)"}},
    {"UnnamedDialog",
     [](Dictionary& d) {
       // A copy, so that the sound dialog stays in place and only the added one lacks a name.
       Dialog copy = period(d);
       copy.name = "";
       d.dialogs.push_back(copy);
     },
     {"dialog without a name"}},
    {"DuplicateDialogField",
     [](Dictionary& d) { period(d).fields.push_back(period(d).fields[0]); },
     {R"(dialog period field "FROM" declared twice)"}},
    {"DialogFieldChecks",
     [](Dictionary& d) { period(d).fields[0].blank = ""; },
     {R"(dialog period.FROM: blank "" is not null or empty (declare what empty input stores))"}},
    {"DialogFieldRoles",
     [](Dictionary& d) { period(d).fields[0].policy.read = {"x"}; },
     {"dialog period.FROM: field-specific role policies are not connected yet"}},
    {"DialogFieldStamp",
     [](Dictionary& d) { period(d).fields[0].stamp = "created_at"; },
     {"dialog period.FROM: stamp created_at does not fit a date field",
      "dialog period.FROM cannot declare storage stamps"}},
    {"DialogFieldLookup",
     [](Dictionary& d) { period(d).fields[2].lookup->entity = "GONE"; },
     {R"(dialog period.CUSTNO: lookup: unknown entity "GONE")"}},
    {"DialogGroup",
     [](Dictionary& d) { period(d).groups[0].fields.push_back("GONE"); },
     {R"(dialog period: group "Dates" names unknown field "GONE")"}},
};
INSTANTIATE_TEST_SUITE_P(Dialogs, FaultTest, ::testing::ValuesIn(kDialogFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Take OffsetAsSlot: LINEOFS is not a valid slot, and being unplaced it counts as screen 0 while
// the other slots are on screen 1. At the end it is found among both the offsets and the slots,
// which makes three messages. SlotUsedTwice gives two, because ITEM1 is already taken and is text
// in a column of quantities.
const faultCase kScrollWindowFaults[] = {
    {"UnnamedWindowWithoutRelation",
     [](Dictionary& d) {
       // LINEOFS already belongs to the fixture's window, so it is not the new window's own. The
       // unknown relation ends the checks on this window, which is why its lack of columns is not
       // mentioned.
       orderForm(d).scroll_windows.push_back(ScrollWindow{.relation = "GONE", .offset = "LINEOFS"});
     },
     {"ORDER.main scroll window  without a name",
      "ORDER.main scroll window : offset must be its own ordinary EntryOnly integer",
      "ORDER.main scroll window : needs a declared owned many relation"}},
    {"DuplicateWindow",
     [](Dictionary& d) {
       // The second window gets an offset of its own, so that its name and its empty columns are
       // the only faults. An offset need not be placed on the form, unlike a slot.
       entity(d, "ORDER").fields.push_back(entryOnly("OFS2", value::Integer));
       orderForm(d).scroll_windows.push_back(ScrollWindow{
           .name = "LINES", .relation = "ORDER_LINES", .offset = "OFS2", .columns = {}});
     },
     {R"(ORDER.main scroll window LINES "LINES" declared twice)",
      "ORDER.main scroll window LINES: needs window columns"}},
    {"StoredOffset",
     [](Dictionary& d) { window(d).offset = "SEQ"; },
     {"ORDER.main scroll window LINES: offset must be its own ordinary EntryOnly integer"}},
    {"RequiredOffset",
     [](Dictionary& d) { field(d, "ORDER", "LINEOFS").required = true; },
     {"ORDER.main scroll window LINES: offset must be its own ordinary EntryOnly integer"}},
    {"CalculatedOffset",
     [](Dictionary& d) { field(d, "ORDER", "LINEOFS").computed = "1"; },
     {"entry-only field ORDER.LINEOFS cannot declare computed/physical/import/stamp metadata",
      "ORDER.main scroll window LINES: offset must be its own ordinary EntryOnly integer"}},
    {"WindowThroughOneToOne",
     [](Dictionary& d) { window(d).relation = "ORDER_CUSTOMER"; },
     {"ORDER.main scroll window LINES: needs a declared owned many relation"}},
    {"NoWindowColumns",
     [](Dictionary& d) { window(d).columns.clear(); },
     {"ORDER.main scroll window LINES: needs window columns"}},
    {"MostSlots", [](Dictionary& d) { wideWindow(d, 1000); }, {}},
    {"TooManySlots",
     [](Dictionary& d) { wideWindow(d, 1001); },
     {"ORDER.main scroll window LINES: visible slots must be 1..1000"}},
    {"NoSlots",
     [](Dictionary& d) {
       // Only one column is kept, as the slot count comes from the first and any other column
       // would be reported for not having zero slots as well.
       window(d).columns.resize(1);
       window(d).columns[0].fields.clear();
     },
     {"ORDER.main scroll window LINES: visible slots must be 1..1000"}},
    {"NonstoredSource",
     [](Dictionary& d) { window(d).columns[1].source = "AMOUNT"; },
     {"ORDER.main scroll window LINES: unknown, nonstored or duplicate source AMOUNT",
      "ORDER.main scroll window LINES: GET QTY1 must match source type and scale",
      "ORDER.main scroll window LINES: GET QTY2 must match source type and scale",
      "ORDER.main scroll window LINES: GET QTY3 must match source type and scale"}},
    {"DuplicateSource",
     [](Dictionary& d) {
       // ITEM is now the source of both columns. The slots of the second are changed to text to
       // match it, which leaves the repeated source as the only problem.
       window(d).columns[1].source = "ITEM";
       for (std::string name : {"QTY1", "QTY2", "QTY3"}) {
         field(d, "ORDER", name).type = value::Text;
       }
     },
     {"ORDER.main scroll window LINES: unknown, nonstored or duplicate source ITEM"}},
    {"UnequalSlots",
     [](Dictionary& d) { window(d).columns[1].fields.pop_back(); },
     {"ORDER.main scroll window LINES: all columns need the same visible slots"}},
    {"OffsetAsSlot",
     [](Dictionary& d) { window(d).columns[1].fields[0] = "LINEOFS"; },
     {"ORDER.main scroll window LINES: GET LINEOFS must be a unique placed ordinary EntryOnly "
      "field",
      "ORDER.main scroll window LINES: one window must occupy one screen",
      "ORDER.main: a scroll offset cannot also be a projected GET"}},
    {"SlotUsedTwice",
     [](Dictionary& d) { window(d).columns[1].fields[0] = "ITEM1"; },
     {"ORDER.main scroll window LINES: GET ITEM1 must be a unique placed ordinary EntryOnly "
      "field",
      "ORDER.main scroll window LINES: GET ITEM1 must match source type and scale"}},
    {"StoredSlotOnOtherScreen",
     [](Dictionary& d) { window(d).columns[0].fields[2] = "NOTE"; },
     {"ORDER.main scroll window LINES: GET NOTE must be a unique placed ordinary EntryOnly "
      "field",
      "ORDER.main scroll window LINES: one window must occupy one screen"}},
    {"SlotScale",
     [](Dictionary& d) {
       Field& qty = field(d, "ORDER", "QTY2");
       // The decimal kind makes a scale of 2 legal for the field itself. Kind and scale both
       // differ from the source now, and one message covers the two.
       qty.type = value::Decimal;
       qty.scale = 2;
     },
     {"ORDER.main scroll window LINES: GET QTY2 must match source type and scale"}},
    {"OffsetOfAnotherWindowAsSlot",
     [](Dictionary& d) {
       // EXTRA is a sound slot for the second window: an entry-only integer like LINENO, and
       // placed on the form.
       entity(d, "ORDER").fields.push_back(entryOnly("EXTRA", value::Integer));
       quickRegion(d).rows.push_back({"EXTRA"});
       // QTY3 is a slot of the first window and passes as an offset of this one, since each window
       // compares its slots only with its own offset. The clash is found by the comparison across
       // the whole form at the end.
       orderForm(d).scroll_windows.push_back(
           ScrollWindow{.name = "MORE",
                        .relation = "ORDER_LINES",
                        .offset = "QTY3",
                        .columns = {WindowColumn{.source = "LINENO", .fields = {"EXTRA"}}}});
     },
     {"ORDER.main: a scroll offset cannot also be a projected GET"}},
};
INSTANTIATE_TEST_SUITE_P(ScrollWindows, FaultTest, ::testing::ValuesIn(kScrollWindowFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The single-dialog check takes the entities directly and needs no dictionary around the dialog.
TEST(ValidateDialogTest, ChecksOneDialogAgainstTheEntities) {
  Dictionary d = testing::Fixture(TY_TESTDATA);
  // A copy, so that the dialog in the fixture is still sound for the last check below.
  Dialog dialog = period(d);
  EXPECT_THAT(texts(ValidateDialog(d.entities, dialog)), IsEmpty());

  dialog.name = "";
  dialog.fields[0].entry_only = true;  // reported only within a dictionary
  // The lookup's entity is still found, so the check gets as far as the returned field. With the
  // name emptied above, the context in the expected message reads "dialog .CUSTNO".
  dialog.fields[2].lookup->returns = "GONE";
  EXPECT_THAT(texts(ValidateDialog(d.entities, dialog)),
              ElementsAre("dict: dialog without a name",
                          R"(dict: dialog .CUSTNO: lookup: returns unknown field "GONE")"));
  // With no entities given, the lookup can't resolve CUSTOMER and stops there, so nothing is said
  // about its columns or returned field. The other fields of the dialog don't depend on entities
  // and stay without problems.
  EXPECT_THAT(texts(ValidateDialog({}, period(d))),
              ElementsAre(R"(dict: dialog period.CUSTNO: lookup: unknown entity "CUSTOMER")"));
}

}  // namespace
}  // namespace tessaly::dict
