/*
 * Checks how the key codec folds text, names derived columns, binds search keys into ordered parts
 * and turns raw values into key values. The tests bind either the shared fixture dictionary or the
 * single-entity dictionary from oneKey, then question the resulting Model through Order, Columns,
 * CursorValues and Changes. Expected derived names are hashed here from identities written by
 * hand, so a change in the codec's identity format fails these tests instead of passing along with
 * them. A fake normalizer that wraps a function lets a test choose the result or the error and
 * count the calls. Expected messages are compared as whole strings, so rewording an error means
 * editing it here too.
 */
#include "tessaly/store/keycodec/keycodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/unicode.h"
#include "tessaly/dict/testing.h"
#include "tessaly/value/testing.h"

namespace tessaly::store::keycodec {
namespace {

using value::Value;

// The derived name of an identity, computed here from the recipe: the
// compact JSON array written by hand, its SHA-256, the first 16 bytes in
// hexadecimal.
std::string recipeName(std::string_view identity_json) {
  // Six prefix characters and 32 hexadecimal digits give 38 characters. The hash covers the exact
  // bytes, so a stray space in the JSON would change the whole name.
  return "__tyk_" + Sha256Hex(identity_json).substr(0, 32);
}

// The derived columns of the fixture dictionary, from their identities.
std::string nameNocaseColumn() {
  // The array holds the version, entity, table, field and column, kind, scale, normalizer and
  // collation. With no normalizer, the nocase collation alone makes this a derived column, and its
  // folding is why the version names a Unicode release.
  return recipeName(
      R"(["keycodec-v1/unicode-17.0.0","CUSTOMER","customers","NAME","NAME","text",0,"","nocase"])");
}
std::string phoneDigitsColumn() {
  // Digits depends on Unicode's digit category, so the version carries the Unicode release
  // although the collation is plain binary.
  return recipeName(
      R"(["keycodec-v1/unicode-17.0.0","CUSTOMER","customers","PHONE","PHONE","text",0,"digits","binary"])");
}
std::string itemFoldColumn() {
  // The entity name LINE and the table name order_lines both enter the identity; renaming either
  // one changes the column name.
  return recipeName(
      R"(["keycodec-v1/unicode-17.0.0","LINE","order_lines","ITEM","ITEM","text",0,"fold","binary"])");
}

// Unwraps the result without a check, so it suits only literals that NewText accepts.
Value text(std::string_view s) { return *value::NewText(s); }

// A registered normalizer whose Key is a function, counting its calls.
class fakeNormalizer : public Normalizer {
 public:
  fakeNormalizer(std::string name, std::function<Result<Value>(const Value&)> key)
      : name_(std::move(name)), key_(std::move(key)) {}

  Result<Value> Key(const Value& v) const override {
    // Counted before the function runs, so a call that ends in an error counts too.
    ++calls;
    return key_(v);
  }
  std::string Name() const override { return name_; }

  // Mutable because Key is const and models take normalizers as pointers to const. A test that
  // keeps its own shared_ptr can still read the count after binding.
  mutable std::atomic<int> calls = 0;

 private:
  std::string name_;
  std::function<Result<Value>(const Value&)> key_;
};

// Returns its input unchanged, for tests about registration and naming where the key value itself
// does not matter.
std::shared_ptr<const Normalizer> identityNormalizer(std::string name) {
  return std::make_shared<fakeNormalizer>(std::move(name), [](const Value& v) { return v; });
}

using normalizerList = std::vector<std::shared_ptr<const Normalizer>>;

dict::Dictionary fixture() { return dict::testing::Fixture(TY_DICT_TESTDATA); }

// Registers no normalizers, so the fixture's keys can use nothing beyond the built-in fold, digits
// and nocase.
Model bindFixture() {
  Result<Model> model = Bind(fixture(), {});
  // EXPECT, not ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(model) << model.error().message();
  return *std::move(model);
}

// One entity "ITEM" in table "items" with a field of each shape the binding
// tells apart, and the search key `key`.
dict::Dictionary oneKey(dict::SearchKey key) {
  // The column takes the field's name, so a derived identity built from these fields shows the
  // same string twice in a row.
  auto field = [](std::string name, value::Kind type) {
    return dict::Field{.name = name, .column = name, .type = type, .blank = "null"};
  };
  dict::Entity item{.name = "ITEM", .table = "items", .key = {"CODE"}};
  item.fields = {field("CODE", value::Text), field("NAME", value::Text),
                 field("PRICE", value::Decimal), field("DUE", value::Date),
                 field("QTY", value::Integer)};
  // Position 2 is PRICE. Other tests reach NAME as fields[1] and PRICE as fields[2], so the order
  // of the first fields must stay and new fields belong at the end.
  item.fields[2].scale = 2;
  // SLOT is entry-only and SHOUT, added next, is computed. Neither has a stored column, so a key
  // built on them must be refused.
  item.fields.push_back(dict::Field{.entry_only = true, .name = "SLOT", .type = value::Text});
  item.fields.push_back(
      dict::Field{.name = "SHOUT", .type = value::Text, .computed = "UPPER(NAME)"});
  item.search_keys = {std::move(key)};
  return dict::Dictionary{.format = 1, .app = "test", .entities = {std::move(item)}};
}

// The tie-breaker CODE is a plain stored field, so a derived column can come only from the part
// passed in.
dict::SearchKey keyOn(dict::KeyPart part) {
  return dict::SearchKey{.name = "K", .parts = {std::move(part)}, .tie_breaker = {"CODE"}};
}

// The name of the one derived column of the dictionary's first entity.
std::string derivedNameOf(dict::Dictionary dictionary, const normalizerList& normalizers = {}) {
  Result<Model> model = Bind(dictionary, normalizers);
  EXPECT_TRUE(model) << model.error().message();
  if (!model) return "";
  // Looks the entity up under its present name, since a caller may have renamed it, as
  // IdentityDecidesTheName does with ITEM2.
  std::vector<Column> columns = model->Columns(dictionary.entities[0].name);
  EXPECT_EQ(columns.size(), 1u);
  return columns.empty() ? "" : columns[0].name;
}

// Folding picks the lowest code point among the case variants of a letter, which is not the same
// as upper-casing. For k (U+006B), K (U+004B) and the Kelvin sign (U+212A) the lowest is K, while
// for the Greek mu it is the micro sign U+00B5, below both Greek letters.
TEST(FoldTest, SmallestCodePointOfEachOrbit) {
  struct Case {
    std::string in, want;
  };
  // The literal with the invalid byte is split before its last letter because a hex escape
  // swallows every hex digit after it, and b is one.
  const Case cases[] = {
      {"abcXYZ", "ABCXYZ"},
      {"\u212A", "K"},                   // Kelvin sign
      {"\u017F", "S"},                   // long s
      {"\u00B5", "\u00B5"},              // micro sign is the smallest of its orbit
      {"\u03BC\u039C", "\u00B5\u00B5"},  // Greek small and capital mu
      {"Stra\u00DFe", "STRA\u00DFE"},    // sharp s stays
      {"\u1E9E", "\u00DF"},              // capital sharp s folds to the small one
      {"\u0130\u0131", "\u0130\u0131"},  // dotted I and dotless i have no orbit
      {"\u00E9t\u00C9", "\u00C9T\u00C9"},
      {"", ""},
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},  // invalid bytes are kept
  };
  for (const Case& c : cases) EXPECT_EQ(Fold(c.in), c.want) << c.in;
}

TEST(NormalizerTest, BuiltInsOnFixtureColumns) {
  Model model = bindFixture();
  Result<std::vector<Part>> by_item = model.Order("LINE", "BYITEM");
  ASSERT_TRUE(by_item) << by_item.error().message();
  // This reference, like digits and nocase below, points into the vector held by its result, so
  // by_item, by_phone and by_name must live until the last case has run.
  const Part& fold = (*by_item)[0];
  Result<std::vector<Part>> by_phone = model.Order("CUSTOMER", "BYPHONE");
  ASSERT_TRUE(by_phone) << by_phone.error().message();
  const Part& digits = (*by_phone)[0];
  Result<std::vector<Part>> by_name = model.Order("CUSTOMER", "BYNAME");
  ASSERT_TRUE(by_name) << by_name.error().message();
  const Part& nocase = (*by_name)[0];

  struct Case {
    const Part& part;
    std::string in, want;
  };
  // U+0663 and U+0664 are Arabic-Indic digits and U+FF11 is a fullwidth one, all in category Nd,
  // so they stay as they are. Superscript two, U+00B2, is in category No and is dropped. Text
  // without digits becomes empty text, not null.
  const Case cases[] = {
      {fold, "\u212Aelvin \u00B5m", "KELVIN \u00B5M"},
      {fold, "Stra\u00DFe", "STRA\u00DFE"},
      {digits, "(555) 123-4567", "5551234567"},
      {digits, "no digits", ""},
      {digits, "\u0663\u0664x\u00B2\uFF11", "\u0663\u0664\uFF11"},  // Nd only, unconverted
      {nocase, "M\u00FCller", "M\u00DCLLER"},
  };
  for (const Case& c : cases) {
    Result<Value> key = c.part.Value(text(c.in));
    ASSERT_TRUE(key) << c.in << ": " << key.error().message();
    EXPECT_EQ(*key, text(c.want)) << c.in;
  }
  // A null gives a null of the same kind for all three. For digits this keeps a missing phone
  // apart from one without digits, whose key is the empty text.
  for (const Part* part : {&fold, &digits, &nocase}) {
    EXPECT_EQ(part->Value(value::Null(value::Text)), value::Null(value::Text));
  }
}

TEST(DerivedNameTest, GoldenNamesOfTheFixture) {
  Model model = bindFixture();
  const std::string name_nocase = nameNocaseColumn();
  const std::string phone_digits = phoneDigitsColumn();
  const std::string item_fold = itemFoldColumn();
  // Checks the recipe's own output first: 6 prefix characters plus 32 digits. A slip in recipeName
  // then fails here, before it can be mistaken for a codec error.
  ASSERT_EQ(name_nocase.size(), 38u);

  std::vector<Column> customer = model.Columns("CUSTOMER");
  ASSERT_EQ(customer.size(), 2u);
  std::vector<std::string> names = {customer[0].name, customer[1].name};
  std::vector<std::string> want = {name_nocase, phone_digits};
  // Columns returns its entries sorted by derived name. The hashes decide which of the two comes
  // first, so the expected list is sorted instead of being written in a fixed order.
  std::ranges::sort(want);
  EXPECT_EQ(names, want);

  std::vector<Column> line = model.Columns("LINE");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].name, item_fold);
  EXPECT_EQ(line[0].version, "keycodec-v1/unicode-17.0.0");
  EXPECT_EQ(line[0].normalize, "fold");
  EXPECT_EQ(line[0].collation, "binary");

  // Columns gives an empty list both for an entity without derived columns and for an unknown one.
  // A caller who must tell them apart needs Order or Changes, which report the unknown entity.
  EXPECT_TRUE(model.Columns("ORDER").empty());
  EXPECT_TRUE(model.Columns("NOSUCH").empty());
}

TEST(DerivedNameTest, GoldenNameEscapesAndCarriesTheScale) {
  dict::Dictionary dictionary = oneKey(keyOn({.field = "PRICE", .normalize = "round"}));
  dictionary.entities[0].table = "a<b&c>";
  // A registered normalizer keeps the bare version; the scale is a number.
  EXPECT_EQ(derivedNameOf(dictionary, {identityNormalizer("round")}),
            recipeName(R"(["keycodec-v1","ITEM","a\u003cb\u0026c\u003e","PRICE","PRICE",)"
                       R"("decimal",2,"round","binary"])"));
}

TEST(DerivedNameTest, IdentityDecidesTheName) {
  const normalizerList round = {identityNormalizer("round")};
  // Builds a fresh dictionary for each name and applies the change before binding, so two compared
  // names differ in just the one thing the call varies.
  auto name = [&](dict::KeyPart part, std::function<void(dict::Entity&)> change = nullptr) {
    dict::Dictionary dictionary = oneKey(keyOn(std::move(part)));
    if (change) change(dictionary.entities[0]);
    return derivedNameOf(dictionary, round);
  };
  const std::string folded = name({.field = "NAME", .normalize = "fold"});
  // An empty collation means binary, so spelling it out must not create a second column.
  EXPECT_EQ(folded, name({.field = "NAME", .normalize = "fold", .collation = "binary"}));
  // Direction belongs to the key's order, not to the stored value; ascending and descending keys
  // can share one column.
  EXPECT_EQ(folded, name({.field = "NAME", .normalize = "fold", .descending = true}));
  EXPECT_NE(folded, name({.field = "NAME", .normalize = "digits"}));
  EXPECT_NE(folded, name({.field = "NAME", .normalize = "fold", .collation = "nocase"}));
  EXPECT_NE(folded, name({.field = "NAME", .normalize = "fold"},
                         [](dict::Entity& e) { e.table = "items2"; }));
  // Position 1 is NAME. The field keeps its name and only its column changes, which shows that the
  // column itself is part of the identity.
  EXPECT_NE(folded, name({.field = "NAME", .normalize = "fold"},
                         [](dict::Entity& e) { e.fields[1].column = "NAME2"; }));
  EXPECT_NE(folded, name({.field = "NAME", .normalize = "fold"},
                         [](dict::Entity& e) { e.name = "ITEM2"; }));

  const std::string rounded = name({.field = "PRICE", .normalize = "round"});
  // Position 2 is PRICE, whose scale goes from 2 to 3. Its key values are stored at the column's
  // scale, so the old column could not serve the new scale.
  EXPECT_NE(rounded, name({.field = "PRICE", .normalize = "round"},
                          [](dict::Entity& e) { e.fields[2].scale = 3; }));

  // Both keys use the same registered normalizer. Adding nocase brings in Unicode folding, so b's
  // version names the Unicode release while a's stays bare.
  Result<Model> plain = Bind(oneKey(keyOn({.field = "NAME", .normalize = "round"})), round);
  Result<Model> with_nocase =
      Bind(oneKey(keyOn({.field = "NAME", .normalize = "round", .collation = "nocase"})), round);
  ASSERT_TRUE(plain && with_nocase);
  Column a = plain->Columns("ITEM")[0];
  Column b = with_nocase->Columns("ITEM")[0];
  EXPECT_EQ(a.version, "keycodec-v1");
  EXPECT_EQ(b.version, "keycodec-v1/unicode-17.0.0");
  EXPECT_NE(a.name, b.name);
}

TEST(ModelTest, OrderOfFixtureKeys) {
  Model model = bindFixture();
  const std::string name_nocase = nameNocaseColumn();

  struct WantPart {
    std::string field, name;
    bool derived, descending;
  };
  struct Case {
    std::string entity, key;
    std::vector<WantPart> parts;
  };
  // BYNAME lists NAME twice because the folded key is not the raw value: two spellings that differ
  // in case have equal keys, and the raw column then separates them. The empty key name asks for
  // the record order, which ORDER declares.
  const Case cases[] = {
      // The nocase part's field is a tie-breaker too: the cursor needs its
      // raw column after the derived one.
      {"CUSTOMER",
       "BYNAME",
       {{"NAME", name_nocase, true, false},
        {"NAME", "NAME", false, false},
        {"CUSTNO", "CUSTNO", false, false}}},
      {"CUSTOMER",
       "ACTIVENAME",
       {{"STATUS", "STATUS", false, false},
        {"NAME", name_nocase, true, false},
        {"CUSTNO", "CUSTNO", false, false}}},
      {"CUSTOMER", "BYNO", {{"CUSTNO", "CUSTNO", false, false}}},
      {"ORDER",
       "BYCUST",
       {{"CUSTNO", "CUSTNO", false, false},
        {"ORDDATE", "ORDDATE", false, true},
        {"ORDNO", "ORDNO", false, false}}},
      {"ORDER", "", {{"SEQ", "SEQ", false, false}}},  // the record order
  };
  for (const Case& c : cases) {
    Result<std::vector<Part>> parts = model.Order(c.entity, c.key);
    ASSERT_TRUE(parts) << c.entity << "." << c.key << ": " << parts.error().message();
    // The sizes must agree before the loop indexes both lists; ASSERT ends the test here instead
    // of reading past the shorter one.
    ASSERT_EQ(parts->size(), c.parts.size()) << c.entity << "." << c.key;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const Part& got = (*parts)[i];
      const WantPart& want = c.parts[i];
      EXPECT_EQ(got.entity, c.entity);
      EXPECT_EQ(got.field, want.field) << c.key << " part " << i;
      EXPECT_EQ(got.name, want.name) << c.key << " part " << i;
      EXPECT_EQ(got.derived, want.derived) << c.key << " part " << i;
      EXPECT_EQ(got.descending, want.descending) << c.key << " part " << i;
      // The derived parts in these cases all come from the nocase NAME column, so the derived flag
      // is enough to predict both version and collation.
      EXPECT_EQ(got.version, want.derived ? "keycodec-v1/unicode-17.0.0" : "keycodec-v1");
      EXPECT_EQ(got.collation, want.derived ? "nocase" : "binary");
    }
  }

  Result<std::vector<Part>> by_no = model.Order("CUSTOMER", "BYNO");
  ASSERT_TRUE(by_no);
  EXPECT_EQ((*by_no)[0].type, value::Text);

  Result<std::vector<Part>> unknown_entity = model.Order("NOSUCH", "BYNO");
  ASSERT_FALSE(unknown_entity);
  EXPECT_TRUE(unknown_entity.error().Is(ErrDefinition));
  EXPECT_EQ(unknown_entity.error().message(),
            "keycodec: invalid key definition: unknown entity NOSUCH");
  // CUSTOMER has no record order, so the empty name that ORDER accepted above is an unknown key
  // here, and the message ends with the bare dot.
  Result<std::vector<Part>> unknown_key = model.Order("CUSTOMER", "");
  ASSERT_FALSE(unknown_key);
  EXPECT_EQ(unknown_key.error().message(),
            "keycodec: invalid key definition: unknown key CUSTOMER.");
}

// Changes what the model returned and asks again. If Order or Columns exposed the model's own
// storage, one caller's edit would reach every later one.
TEST(ModelTest, OrderHandsOutCopies) {
  Model model = bindFixture();
  Result<std::vector<Part>> parts = model.Order("CUSTOMER", "BYNAME");
  ASSERT_TRUE(parts);
  (*parts)[0].name = "changed";
  std::vector<Column> columns = model.Columns("CUSTOMER");
  columns[0].name = "changed";
  EXPECT_NE(model.Order("CUSTOMER", "BYNAME")->at(0).name, "changed");
  EXPECT_NE(model.Columns("CUSTOMER")[0].name, "changed");
}

TEST(ModelTest, CursorValues) {
  Model model = bindFixture();
  // One raw value for each part of ACTIVENAME, in order: STATUS, NAME, CUSTNO. The caller passes
  // the name as stored, and the model turns it into the folded key, changing the small u umlaut
  // U+00FC to U+00DC and leaving the other two as given.
  const Value raw[] = {text("A"), text("M\u00FCller"), text("C1")};
  Result<std::vector<Value>> values = model.CursorValues("CUSTOMER", "ACTIVENAME", raw);
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(*values, (std::vector<Value>{text("A"), text("M\u00DCLLER"), text("C1")}));

  // Two values for three parts are refused outright; the model does not build a cursor from a
  // prefix of the key.
  Result<std::vector<Value>> short_cursor =
      model.CursorValues("CUSTOMER", "ACTIVENAME", std::span(raw).first(2));
  ASSERT_FALSE(short_cursor);
  EXPECT_TRUE(short_cursor.error().Is(ErrDefinition));
  EXPECT_EQ(short_cursor.error().message(),
            "keycodec: invalid key definition: cursor needs 3 raw values");

  // The integer stands in the place of NAME. The error names the entity and field, not the
  // position, and is a kind error, not a definition error.
  const Value wrong_kind[] = {text("A"), value::NewInteger(7), text("C1")};
  Result<std::vector<Value>> mismatch = model.CursorValues("CUSTOMER", "ACTIVENAME", wrong_kind);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().Is(value::ErrKind));
  EXPECT_EQ(mismatch.error().message(),
            "value: wrong kind for operation: CUSTOMER.NAME expects text");

  Result<std::vector<Value>> unknown = model.CursorValues("CUSTOMER", "NOSUCH", raw);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "keycodec: invalid key definition: unknown key CUSTOMER.NOSUCH");
}

TEST(ModelTest, Changes) {
  Model model = bindFixture();
  const std::string name_nocase = nameNocaseColumn();
  const std::string phone_digits = phoneDigitsColumn();

  // The input is keyed by field and the result by derived column. CITY feeds no derived column and
  // drops out, and the phone number keeps its eight digits, giving 47223344.
  Result<std::map<std::string, Value>> changes = model.Changes(
      "CUSTOMER",
      {{"NAME", text("Smith")}, {"PHONE", text("+47 (22) 33-44")}, {"CITY", text("Oslo")}});
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(*changes, (std::map<std::string, Value>{{name_nocase, text("SMITH")},
                                                    {phone_digits, text("47223344")}}));

  // Only the derived columns whose source is present; a null stays null.
  changes = model.Changes("CUSTOMER", {{"NAME", value::Null(value::Text)}, {"CITY", text("x")}});
  ASSERT_TRUE(changes);
  EXPECT_EQ(*changes, (std::map<std::string, Value>{{name_nocase, value::Null(value::Text)}}));

  // An entity without derived columns gives an empty map, not an error, so a caller need not ask
  // first whether there are any.
  changes = model.Changes("ORDER", {{"ORDNO", text("1")}});
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->empty());

  // A source of the wrong kind fails the whole call; ITEM expects text.
  changes = model.Changes("LINE", {{"ITEM", value::NewInteger(1)}});
  ASSERT_FALSE(changes);
  EXPECT_TRUE(changes.error().Is(value::ErrKind));

  // The entity is checked even when there are no values to convert.
  changes = model.Changes("NOSUCH", {});
  ASSERT_FALSE(changes);
  EXPECT_TRUE(changes.error().Is(ErrDefinition));
  EXPECT_EQ(changes.error().message(), "keycodec: invalid key definition: unknown entity NOSUCH");
}

TEST(ModelTest, KeysShareOneDerivedColumn) {
  dict::Dictionary dictionary = oneKey(keyOn({.field = "NAME", .normalize = "fold"}));
  // Adds a second key on the same folded field, with the other direction and a further part.
  // Neither enters the identity, so both keys must end up on the one column.
  dictionary.entities[0].search_keys.push_back(dict::SearchKey{
      .name = "DOWN",
      .parts = {{.field = "NAME", .normalize = "fold", .descending = true}, {.field = "CODE"}},
      .tie_breaker = {"CODE"}});
  Result<Model> model = Bind(dictionary, {});
  ASSERT_TRUE(model) << model.error().message();
  ASSERT_EQ(model->Columns("ITEM").size(), 1u);
  EXPECT_EQ(model->Order("ITEM", "K")->at(0).name, model->Order("ITEM", "DOWN")->at(0).name);
  EXPECT_TRUE(model->Order("ITEM", "DOWN")->at(0).descending);
}

TEST(ColumnTest, ValueBringsDecimalsToScale) {
  // Filled in by hand, with no normalizer or collation, so that Value does nothing but check the
  // kind and adjust the scale.
  Column column;
  column.entity = "ITEM";
  column.field = "PRICE";
  column.type = value::Decimal;
  column.scale = 2;

  // The arguments are units and scale: 15 at scale 1 is 1.5, which becomes 150 at scale 2.
  // Widening adds zeros and loses nothing.
  Result<Value> widened = column.Value(*value::NewDecimal(15, 1));
  ASSERT_TRUE(widened) << widened.error().message();
  EXPECT_EQ(*widened, *value::NewDecimal(150, 2));
  // 1.2300 drops two trailing zeros and becomes 1.23, which is exact and so allowed.
  EXPECT_EQ(*column.Value(*value::NewDecimal(12300, 4)), *value::NewDecimal(123, 2));
  // 1.234 does not fit two decimals without losing the 4, so the column refuses it instead of
  // rounding.
  Result<Value> narrowed = column.Value(*value::NewDecimal(1234, 3));
  ASSERT_FALSE(narrowed);
  EXPECT_TRUE(narrowed.error().Is(value::ErrPrecision));
  EXPECT_EQ(column.Value(value::Null(value::Decimal)), value::Null(value::Decimal));

  // The kind is checked for nulls as well; a null integer is not accepted as a null decimal.
  Result<Value> null_integer = column.Value(value::Null(value::Integer));
  ASSERT_FALSE(null_integer);
  EXPECT_EQ(null_integer.error().message(),
            "value: wrong kind for operation: ITEM.PRICE expects decimal");
}

TEST(ColumnTest, RegisteredNormalizers) {
  // The model ends with this lambda while callers go on to use the part, so a Part must work on
  // its own, without the model it came from.
  auto bound = [](std::shared_ptr<fakeNormalizer> normalizer, std::string field,
                  std::string collation = "") {
    Result<Model> model = Bind(
        oneKey(keyOn({.field = field, .normalize = normalizer->Name(), .collation = collation})),
        normalizerList{normalizer});
    EXPECT_TRUE(model) << model.error().message();
    return model ? model->Order("ITEM", "K")->at(0) : Part{};
  };

  // Decimals reach the normalizer at the column's scale and leave at it.
  auto half = std::make_shared<fakeNormalizer>("half", [](const Value& v) {
    EXPECT_EQ(v.DecimalUnits()->scale, 2);
    return value::NewDecimal(v.DecimalUnits()->units / 20, 1);
  });
  Result<Value> halved = bound(half, "PRICE").Value(*value::NewDecimal(5, 0));
  ASSERT_TRUE(halved) << halved.error().message();
  EXPECT_EQ(*halved, *value::NewDecimal(250, 2));

  // A null skips the normalizer altogether, shown by the count of 0, so registered code need not
  // handle nulls.
  auto counted = std::make_shared<fakeNormalizer>("trim", [](const Value& v) { return v; });
  Part trim = bound(counted, "NAME");
  EXPECT_EQ(trim.Value(value::Null(value::Text)), value::Null(value::Text));
  EXPECT_EQ(counted->calls.load(), 0);

  // After the normalizer, "nocase" folds.
  auto shout = std::make_shared<fakeNormalizer>(
      "rev", [](const Value& v) { return value::NewText(*v.Text() + "\u212A"); });
  EXPECT_EQ(bound(shout, "NAME", "nocase").Value(text("ok")), text("OKK"));

  // The normalizer's own error gains the entity and field as a prefix but can still be recognised
  // with Is.
  const Error failure = Error::New("no key");
  auto failing = std::make_shared<fakeNormalizer>(
      "bad", [&](const Value&) -> Result<Value> { return std::unexpected(failure); });
  Result<Value> failed = bound(failing, "NAME").Value(text("x"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(failure));
  EXPECT_EQ(failed.error().message(), "keycodec ITEM.NAME: no key");

  // Two ways to break the contract: a null for a value, and an integer for text. Both must fail,
  // because the key column would otherwise hold something its declared kind and null status do not
  // allow.
  auto nulling = std::make_shared<fakeNormalizer>(
      "null", [](const Value&) { return value::Null(value::Text); });
  auto retyping =
      std::make_shared<fakeNormalizer>("int", [](const Value&) { return value::NewInteger(1); });
  for (auto normalizer : {nulling, retyping}) {
    Result<Value> changed = bound(normalizer, "NAME").Value(text("x"));
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().Is(value::ErrKind));
    EXPECT_EQ(changed.error().message(),
              "value: wrong kind for operation: normalizer for ITEM.NAME changed kind or NULL "
              "status");
  }

  // A normalizer that turns text into null leaves nothing for "nocase".
  Result<Value> null_then_fold = bound(nulling, "NAME", "nocase").Value(text("x"));
  ASSERT_FALSE(null_then_fold);
  EXPECT_EQ(null_then_fold.error().message(),
            "keycodec ITEM.NAME: value: wrong kind for operation");

  // A registered normalizer may serve any kind, and may be called nocase.
  EXPECT_TRUE(Bind(oneKey(keyOn({.field = "DUE", .normalize = "nocase"})),
                   normalizerList{identityNormalizer("nocase")}));
}

TEST(BindTest, DefinitionErrors) {
  struct Case {
    std::string name;
    // Empty when the case is about the normalizer list and the dictionary stays valid.
    std::function<void(dict::Dictionary&)> change;
    normalizerList normalizers;
    std::string want;  // after "keycodec: invalid key definition: "
  };
  // Replaces the parts of the key K and leaves its name and tie-breaker alone. The part is
  // captured by value because the returned function runs after this call has ended.
  auto key = [](dict::KeyPart part) {
    return [part](dict::Dictionary& d) { d.entities[0].search_keys[0].parts = {part}; };
  };
  // Rejected names appear quoted and escaped in the message, so the byte FF reads as \xff and NUL
  // as \x00. The NUL case gives its length of 3, since a plain literal would end at the NUL and
  // leave the valid name a.
  const Case cases[] = {
      {"nil normalizer", nullptr, {nullptr}, "nil normalizer"},
      {"reserved fold",
       nullptr,
       {identityNormalizer("fold")},
       R"(duplicate, reserved or invalid normalizer "fold")"},
      {"reserved digits",
       nullptr,
       {identityNormalizer("digits")},
       R"(duplicate, reserved or invalid normalizer "digits")"},
      {"empty name",
       nullptr,
       {identityNormalizer("")},
       R"(duplicate, reserved or invalid normalizer "")"},
      {"invalid UTF-8",
       nullptr,
       {identityNormalizer("a\xFF")},
       R"(duplicate, reserved or invalid normalizer "a\xff")"},
      {"NUL",
       nullptr,
       {identityNormalizer(std::string("a\0b", 3))},
       R"(duplicate, reserved or invalid normalizer "a\x00b")"},
      {"registered twice",
       nullptr,
       {identityNormalizer("x"), identityNormalizer("x")},
       R"(duplicate, reserved or invalid normalizer "x")"},
      {"duplicate entity",
       [](dict::Dictionary& d) { d.entities.push_back(d.entities[0]); },
       {},
       "duplicate entity ITEM"},
      {"duplicate key",
       [](dict::Dictionary& d) {
         d.entities[0].search_keys.push_back(d.entities[0].search_keys[0]);
       },
       {},
       "duplicate key ITEM.K"},
      {"empty key name beside a record order",
       [](dict::Dictionary& d) {
         // Setting a record order takes the empty key name, so a search key that is also unnamed
         // becomes a duplicate. Without this line the case would not show that clash.
         d.entities[0].record_order = "QTY";
         d.entities[0].search_keys[0].name = "";
       },
       {},
       "duplicate key ITEM."},
      {"missing field", key({.field = "NOSUCH"}), {}, "ITEM.K source NOSUCH is not stored"},
      {"entry-only field", key({.field = "SLOT"}), {}, "ITEM.K source SLOT is not stored"},
      {"calculated field", key({.field = "SHOUT"}), {}, "ITEM.K source SHOUT is not stored"},
      {"field without column",
       [](dict::Dictionary& d) { d.entities[0].fields[1].column = ""; },
       {},
       "ITEM.K source NAME is not stored"},
      {"invalid kind",
       [](dict::Dictionary& d) { d.entities[0].fields[1].type = value::Kind(9); },
       {},
       "invalid source kind for ITEM.NAME"},
      {"unknown collation",
       key({.field = "NAME", .collation = "NOCASE"}),
       {},
       R"(unknown collation "NOCASE")"},
      {"unregistered normalizer",
       key({.field = "NAME", .normalize = "soundex"}),
       {},
       R"(unregistered normalizer "soundex")"},
      {"fold on a date",
       key({.field = "DUE", .normalize = "fold"}),
       {},
       "text normalization on ITEM.DUE"},
      {"digits on a decimal",
       key({.field = "PRICE", .normalize = "digits"}),
       {},
       "text normalization on ITEM.PRICE"},
      {"nocase on an integer",
       key({.field = "QTY", .collation = "nocase"}),
       {},
       "text normalization on ITEM.QTY"},
      {"missing tie breaker",
       [](dict::Dictionary& d) {
         // CODE is valid and comes first, which shows that each tie-breaker is checked and that
         // the message names the bad one.
         d.entities[0].search_keys[0].tie_breaker = {"CODE", "GONE"};
       },
       {},
       "invalid tie breaker ITEM.GONE"},
      {"calculated tie breaker",
       [](dict::Dictionary& d) { d.entities[0].search_keys[0].tie_breaker = {"SHOUT"}; },
       {},
       "invalid tie breaker ITEM.SHOUT"},
  };
  for (const Case& c : cases) {
    // Starts from a definition that binds without error, so the failure can come only from the
    // case's change or its normalizers.
    dict::Dictionary dictionary = oneKey(keyOn({.field = "NAME", .normalize = "fold"}));
    if (c.change) c.change(dictionary);
    Result<Model> model = Bind(dictionary, c.normalizers);
    ASSERT_FALSE(model) << c.name;
    EXPECT_TRUE(model.error().Is(ErrDefinition)) << c.name;
    EXPECT_EQ(model.error().message(), "keycodec: invalid key definition: " + c.want) << c.name;
  }
}

TEST(BindTest, DerivedNameCollidingWithAFieldColumn) {
  dict::Dictionary dictionary = oneKey(keyOn({.field = "NAME", .normalize = "fold"}));
  // Learned from the dictionary before the extra field goes in. Other fields are not part of the
  // identity, so the name is still the same when Bind runs again.
  const std::string derived = derivedNameOf(dictionary);
  // The column is the derived name in upper case, so the clash is found only if column names are
  // compared without regard to case.
  dictionary.entities[0].fields.push_back(
      dict::Field{.name = "OLD", .column = unicode::ToUpper(derived), .type = value::Text});
  Result<Model> model = Bind(dictionary, {});
  ASSERT_FALSE(model);
  EXPECT_TRUE(model.error().Is(ErrDefinition));
  // The message spells the key column as the codec generated it, in lower case, not as the field
  // declares it.
  EXPECT_EQ(model.error().message(), "keycodec: invalid key definition: key column " + derived +
                                         " collides with stored field OLD");
}

}  // namespace
}  // namespace tessaly::store::keycodec
