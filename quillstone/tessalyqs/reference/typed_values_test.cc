/*
 * Checks the conversions in both directions and the record number of a draft. The tables pair a
 * legacy field with a text and the typed value it must give, so the field's type letter and
 * decimals decide the kind expected.
 */
#include "quillstone/tessalyqs/reference/typed_values.h"

#include <gtest/gtest.h>

#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;

// An N field is a decimal when it has decimals and an integer when it has none, so "12.50" is 1250
// at scale 2 and "-7" a plain integer. The M field has no valid kind: its absent text gives the
// same as a default value::Value().
TEST(CatalogTypedTest, KindsFollowTheTypeLetter) {
  const struct {
    schema::Field field;
    std::optional<std::string> text;
    value::Value want;
  } cases[] = {
      {{.Name = "PRICE", .Type = "N", .Width = 9, .Decimals = 2},
       std::nullopt,
       value::Null(value::Decimal)},
      {{.Name = "COUNT", .Type = "N", .Width = 3}, std::nullopt, value::Null(value::Integer)},
      {{.Name = "OK", .Type = "L", .Width = 1}, std::nullopt, value::Null(value::Bool)},
      {{.Name = "DAY", .Type = "D", .Width = 8}, std::nullopt, value::Null(value::Date)},
      {{.Name = "NAME", .Type = "C", .Width = 5}, std::nullopt, value::Null(value::Text)},
      {{.Name = "PRICE", .Type = "N", .Width = 9, .Decimals = 2},
       "12.50",
       *value::NewDecimal(1250, 2)},
      {{.Name = "COUNT", .Type = "N", .Width = 3}, "-7", value::NewInteger(-7)},
      {{.Name = "OK", .Type = "L", .Width = 1}, "true", value::NewBool(true)},
      {{.Name = "DAY", .Type = "D", .Width = 8}, "2026-02-28", *value::NewDate(2026, 2, 28)},
      {{.Name = "NAME", .Type = "C", .Width = 5}, "AB", *value::NewText("AB")},
      {{.Name = "MEMO", .Type = "M", .Width = 10}, std::nullopt, value::Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field.Type + (c.text ? " " + *c.text : " absent"));
    const auto got = catalogTyped(c.field, c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Kind and null state are compared on their own, so a failure shows which of them differs.
    EXPECT_EQ(got->Kind(), c.want.Kind());
    EXPECT_EQ(got->IsNull(), c.want.IsNull());
    EXPECT_EQ(*got, c.want);
  }
}

// Each text fails for its kind: a logical must be spelled "true" or "false", a date needs its
// dashes, and "1.5" is no integer, which is what an N field without decimals holds. A field of
// type M refuses present text, having no kind to read it as.
TEST(CatalogTypedTest, RefusesTextThatIsNotCanonical) {
  const struct {
    schema::Field field;
    const char* text;
  } cases[] = {
      {{.Type = "L", .Width = 1}, "T"},
      {{.Type = "D", .Width = 8}, "20260228"},
      {{.Type = "N", .Width = 3}, "1.5"},
      {{.Type = "M", .Width = 10}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = catalogTyped(c.field, std::string(c.text));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(value::ErrInvalid)) << got.error().message();
  }
}

TEST(CatalogStringTest, CanonicalTextOrAbsent) {
  EXPECT_EQ(catalogString(value::Value()), std::nullopt);
  EXPECT_EQ(catalogString(value::Null(value::Decimal)), std::nullopt);
  EXPECT_EQ(catalogString(*value::NewDecimal(1250, 2)), "12.50");
  EXPECT_EQ(catalogString(value::NewBool(false)), "false");
  // Empty text must stay apart from an absent one, or a blank field would come back as null.
  EXPECT_EQ(catalogString(*value::NewText("")), "");
}

TEST(CatalogRecordIDTest, OneIntegerIdentity) {
  tessaly::record::Draft draft;
  EXPECT_EQ(catalogRecordID(draft), 0);

  draft.Base = tessaly::record::Record{.ID = tessaly::record::ID{value::NewInteger(42)}};
  EXPECT_EQ(catalogRecordID(draft), 42);

  // An identity with no value and one with two both miss the required single value and give the
  // same message.
  for (const tessaly::record::ID& id :
       {tessaly::record::ID{}, tessaly::record::ID{value::NewInteger(1), value::NewInteger(2)}}) {
    draft.Base->ID = id;
    const auto got = catalogRecordID(draft);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "catalog requires one physical row identity");
  }
  // One value is present here, but a null integer and the text "42" are both refused: text is not
  // parsed into a number.
  for (const value::Value& id : {value::Null(value::Integer), *value::NewText("42")}) {
    draft.Base->ID = tessaly::record::ID{id};
    const auto got = catalogRecordID(draft);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(value::ErrKind)) << got.error().message();
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
