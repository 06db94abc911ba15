/*
 * Checks the dictionary's JSON form in both directions, then three derived answers of its records:
 * EntryOrder, CursorFields and SearchSourceField. The format tests compare whole strings, so
 * member order, the choice between null and absence, and the wording of errors all count. The
 * search tests load the fixture named by TY_TESTDATA, and one of them addresses its entities and
 * relations by index, so the order of records in that fixture matters too.
 */
#include "tessaly/dict/dict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tessaly/dict/testing.h"
#include "tessaly/value/errors.h"

namespace tessaly::dict {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The comparison is byte for byte, so the fixture must itself be laid out as the writer would lay
// it out. An edit to it that reads correctly but uses another member order or spacing still fails
// here.
TEST(FormatTest, FixtureRoundTripsByteForByte) {
  const std::string text = testing::FixtureText(TY_TESTDATA);
  Result<Dictionary> dictionary = Dictionary::FromJSON(text);
  ASSERT_TRUE(dictionary) << dictionary.error().message();
  EXPECT_EQ(dictionary->ToJSON(), text);
  EXPECT_EQ(dictionary->entities.size(), 4u);
}

TEST(FormatTest, LeavesOutEmptyMembersButAlwaysWritesTheRest) {
  Dictionary d;
  d.format = 1;
  d.app = "a";
  Entity e;
  e.name = "E";
  e.table = "t";
  e.key = {"ID"};
  e.fields.push_back(Field{.name = "ID", .column = "ID", .type = value::Integer});
  e.fields.push_back(Field{.entry_only = true, .name = "G", .type = value::Text});
  e.search_keys.push_back(SearchKey{.name = "K", .parts = {KeyPart{.field = "ID"}}});
  // The one row is itself empty. The outer list has an item and is therefore written, while the
  // inner list is empty and becomes null, which gives "rows":[null] below.
  e.forms.push_back(Form{.name = "f", .screens = {Screen{.regions = {Region{.rows = {{}}}}}}});
  d.entities.push_back(e);
  d.relations.push_back(Relation{.name = "R"});
  // Files, dialogs and reports are all empty here, yet only "files":null appears, because the
  // writer leaves the other two out. The same split shows in the key, where "tie_breaker" is null
  // and the false flags are absent.
  EXPECT_EQ(d.ToJSON(),
            R"({"format":1,"app":"a","files":null,"entities":[{"name":"E","table":"t",)"
            R"("label":"","key":["ID"],"fields":[{"name":"ID","column":"ID","label":"",)"
            R"("type":"integer","blank":"","policy":{}},{"entry_only":true,"name":"G",)"
            R"("column":"","label":"","type":"text","blank":"","policy":{}}],)"
            R"("search_keys":[{"name":"K","parts":[{"field":"ID"}],"nulls":"",)"
            R"("tie_breaker":null}],"forms":[{"name":"f","title":"","screens":[{"title":"",)"
            R"("regions":[{"title":"","rows":[null]}]}]}],"exposure":"","system":{},)"
            R"("delete":""}],"relations":[{"name":"R","from":"","from_keys":null,"to":"",)"
            R"("to_keys":null,"missing":""}]})");
}

// The null "lookup" sits on the entity, which has no such member, so it is skipped as unknown.
// "Delete" lands in delete_mode, the one name here that differs between text and record.
TEST(FormatTest, ReadsNamesWithoutRegardToCaseAndIgnoresUnknownMembers) {
  Result<Dictionary> d = Dictionary::FromJSON(
      R"({"FORMAT":1,"App":"a","extra":{"x":[1]},"entities":[{"NAME":"E",)"
      R"("Fields":[{"name":"F","TYPE":"decimal","Scale":2,"Entry_Only":true}],)"
      R"("System":{"Version":"V"},"Delete":"soft","lookup":null}]})");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->format, 1);
  EXPECT_EQ(d->app, "a");
  ASSERT_EQ(d->entities.size(), 1u);
  const Entity& e = d->entities[0];
  EXPECT_EQ(e.name, "E");
  EXPECT_EQ(e.system.version, "V");
  EXPECT_EQ(e.delete_mode, "soft");
  ASSERT_EQ(e.fields.size(), 1u);
  EXPECT_EQ(e.fields[0].type, value::Decimal);
  EXPECT_EQ(e.fields[0].scale, 2);
  EXPECT_TRUE(e.fields[0].entry_only);
}

// Two passes are needed: the first shows that an absent type leaves the default kind, the second
// that the null written for it is not taken for an unknown kind name.
TEST(FormatTest, MissingTypeReadsAsKindZeroAndWritesBack) {
  Result<Dictionary> d = Dictionary::FromJSON(R"({"entities":[{"fields":[{"name":"F"}]}]})");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->entities[0].fields[0].type, value::Kind{});
  Result<Dictionary> again = Dictionary::FromJSON(d->ToJSON());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->entities[0].fields[0].type, value::Kind{});
}

TEST(FormatTest, RefusesWhatItCannotRead) {
  // 4294967296 is 2^32: it fits in 64 bits but a plain cast to a 32-bit int would turn it into 0,
  // so this case proves the range check. The last case shows "." standing for the root, whose path
  // is empty.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"entities":[{"fields":[{"name":"F","type":"money"}]}]})",
       R"(dict: json: entities[0].fields[0].type: value: invalid input: unknown kind "money")"},
      {R"({"entities":[{"fields":[{"name":"F","type":"Text"}]}]})",
       R"(dict: json: entities[0].fields[0].type: value: invalid input: unknown kind "Text")"},
      {R"({"entities":[{"name":"E"},{"name":5}]})",
       "dict: json: entities[1].name: want a string, have 5"},
      {R"({"format":1.5})", "dict: json: format: want a whole number, have 1.5"},
      {R"({"format":4294967296})",
       "dict: json: format: whole number out of range, have 4294967296"},
      {R"({"entities":{}})", "dict: json: entities: want a list, have {}"},
      {R"({"relations":[{"virtual":[7]}]})",
       "dict: json: relations[0].virtual[0]: want an object, have 7"},
      {R"({"entities":[{"fields":[{"lookup":{"where":{"A":1}}}]}]})",
       "dict: json: entities[0].fields[0].lookup.where.A: want a string, have 1"},
      {"[]", "dict: json: .: want an object, have []"},
  };
  for (const auto& c : cases) {
    Result<Dictionary> d = Dictionary::FromJSON(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().message(), c.message);
  }
  // Relies on the unknown kind staying first in the table. The cause must still be found through
  // two layers of wrapping, the member path and the "dict:" prefix.
  Result<Dictionary> money = Dictionary::FromJSON(cases[0].text);
  EXPECT_TRUE(money.error().Is(value::ErrInvalid));
  Result<Dictionary> malformed = Dictionary::FromJSON("{");
  ASSERT_FALSE(malformed);
  // Only the prefix is compared, since the rest of the message comes from parsing the malformed
  // text.
  EXPECT_THAT(malformed.error().message(), HasSubstr("dict: json: "));
}

TEST(EntryOrderTest, IsAUniqueIndexedKeyOnTheRecordOrder) {
  Entity e;
  EXPECT_FALSE(e.EntryOrder());
  e.record_order = "SEQ";
  std::optional<SearchKey> key = e.EntryOrder();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->name, "");
  ASSERT_EQ(key->parts.size(), 1u);
  EXPECT_EQ(key->parts[0].field, "SEQ");
  EXPECT_TRUE(key->parts[0].Raw());
  EXPECT_FALSE(key->parts[0].descending);
  EXPECT_EQ(key->nulls, "last");
  // The tie breaker names the same field as the only part. That part is raw, so by the rule tested
  // below it adds no second cursor field.
  EXPECT_THAT(key->tie_breaker, ElementsAre("SEQ"));
  EXPECT_TRUE(key->unique);
  EXPECT_TRUE(key->indexed);
}

TEST(CursorFieldsTest, AppendsTieBreakersThatAreNotRawParts) {
  SearchKey key{.parts = {KeyPart{.field = "NAME", .normalize = "fold"}, KeyPart{.field = "ID"}},
                .tie_breaker = {"NAME", "ID", "ID"}};
  // The folded NAME part is not raw, so the tie breaker NAME is appended. ID is a raw part, so
  // both of its tie breaker entries are dropped.
  EXPECT_THAT(key.CursorFields(), ElementsAre("NAME", "ID", "NAME"));

  SearchKey nocase{.parts = {KeyPart{.field = "A", .collation = "nocase"},
                             KeyPart{.field = "A", .collation = "binary"}},
                   .tie_breaker = {"B", "A", "B"}};
  // The "binary" collation counts as raw, which drops the tie breaker A. B is listed twice but
  // appended once.
  EXPECT_THAT(nocase.CursorFields(), ElementsAre("A", "A", "B"));
}

TEST(SearchSourceFieldTest, FindsTheFieldOrdinaryAndVirtualKeysStartOn) {
  const Dictionary d = testing::Fixture(TY_TESTDATA);
  const struct {
    std::string_view entity, key;
    std::optional<std::string_view> field;
  } cases[] = {
      {"ORDER", "BYCUST", "CUSTNO"},  {"ORDER", "BYITEM", "ITEM"},
      {"CUSTOMER", "BYNAME", "NAME"}, {"ORDER", "NOPE", std::nullopt},
      {"NOPE", "BYNO", std::nullopt}, {"LINE", "BYITEM", "ITEM"},
  };
  for (const auto& c : cases) {
    std::optional<Field> field = d.SearchSourceField(c.entity, c.key);
    // Presence is compared first, so the expected name below is dereferenced only when there is
    // one.
    ASSERT_EQ(field.has_value(), c.field.has_value()) << c.entity << " " << c.key;
    if (field) {
      EXPECT_EQ(field->name, *c.field);
    }
  }
  // The child's field is found through the virtual key, not an own field.
  EXPECT_EQ(d.SearchSourceField("ORDER", "BYITEM")->column, "ITEM");
}

TEST(SearchSourceFieldTest, FallsThroughToVirtualKeys) {
  Dictionary d = testing::Fixture(TY_TESTDATA);
  // A reference into `d`, so the key pushed below changes the dictionary itself. It stays valid
  // only while d.entities does not grow.
  Entity& order = d.entities[1];
  ASSERT_EQ(order.name, "ORDER");
  // A search key whose first part is no field gives way to a virtual key of
  // the same name.
  order.search_keys.push_back(SearchKey{.name = "BYITEM", .parts = {KeyPart{.field = "GONE"}}});
  std::optional<Field> field = d.SearchSourceField("ORDER", "BYITEM");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->name, "ITEM");
  // A virtual key whose relation is not a many relation from the entity
  // leads nowhere.
  d.relations[0].many = false;
  // The broken search key is still in place, so with the relation no longer many, neither route
  // finds a field.
  EXPECT_FALSE(d.SearchSourceField("ORDER", "BYITEM"));
}

}  // namespace
}  // namespace tessaly::dict
