/*
 * Checks the service-line rules by calling them with small literal lines and comparing the
 * returned fields and basis. Catalog cases share one rug item, whose fields a case may override,
 * and usually a zero basis, so that a price in the result can only have come from the item. Cases
 * that recalculate pass a basis of their own, and one feeds the result of a call into the next, as
 * a user editing a line would. The last test runs the rules over constant input and compares it
 * with copies.
 */
#include "quillstone/orders/service.h"

#include <gtest/gtest.h>

namespace quillstone::orders {
namespace {

// The entries of extra replace the defaults, so a case names just the fields it is about. ID 12
// and version 4 differ so that swapping them would show.
CatalogService rug(ServiceValues extra = {}) {
  ServiceValues values{{"ITEM_NAME", "RUG CLEAN"}, {"ITEM_PRICE", "19.99"}, {"ITEM_TIME", "0:45"},
                       {"PRICE_TYPE", ""},         {"ITEM_UNIT", "EA"},     {"ITEM_TAX", "1"},
                       {"ITEM_GROUP", "RUGS"},     {"COMMISSION", "1.0"},   {"OPTIMUM", "0"}};
  for (auto& [field, text] : extra) values[field] = text;
  return CatalogService{12, 4, std::move(values)};
}

// The outer-catalog tests that expect a price bring their own basis; with this one a line would
// come out at zero.
const Basis kNoBasis{"0", "0", 0, 0, ""};

TEST(SelectServiceTest, FromTheCatalog) {
  // A selection writes nothing to AREA, so finding it in the result shows that unrelated fields
  // are carried over.
  const ServiceValues line{{"QUANTITY", "2.50"}, {"AREA", "HALL"}};
  Result<SelectedService> got = SelectService(line, kNoBasis, rug(), 0);
  ASSERT_TRUE(got) << got.error().message();
  // The price is 19.99 x 2.50 = 49.975, rounded to 49.98, and the time 45 minutes x 2.50 = 6750
  // seconds, or 01:52:30. Comparing the whole map also catches a key that should not be there.
  const ServiceValues want{
      {"AREA", "HALL"},
      {"QUANTITY", "2.50"},
      {"I_NAME", "RUG CLEAN"},
      {"I_UNIT", "EA"},
      {"I_TAX", "1"},
      {"GROUP", "RUGS"},
      {"PAY_COMM", "1.0"},
      {"STOCK", "false"},
      {"PRICE", "49.98"},
      {"I_TIME", "01:52:30"},
      {"UNIT_RATE", "19.9900"},
      {"UN_PRICE", "19.99"},
      {"_LAST_PRICE", "49.98"},
      {"_LAST_I_TIME", "01:52:30"},
      {"_LAST_QUANTITY", "2.50"},
      {"_RESOLVED_NAME", "RUG CLEAN"},
      {"_LAST_I_NAME", "RUG CLEAN"},
      {"_LAST_I_TAX", "1"},
  };
  EXPECT_EQ(got->Values, want);
  // The basis holds the unit price as an exact fraction and 0:45 as 2700 seconds per unit, not the
  // extended figures.
  EXPECT_EQ(got->Basis, (Basis{"1999/100", "2700", 12, 4, "RUG CLEAN"}));
}

TEST(SelectServiceTest, QuantityTimeAndStock) {
  const struct {
    std::string name;
    ServiceValues line;
    ServiceValues catalog;
    std::string quantity, price, time, stock;
  } cases[] = {
      {"blank quantity", {{"QUANTITY", ""}}, {}, "1.00", "19.99", "00:45:00", "false"},
      {"absent quantity", {}, {{"OPTIMUM", "12"}}, "1.00", "19.99", "00:45:00", "true"},
      {"two", {{"QUANTITY", "2"}}, {{"OPTIMUM", ""}}, "2", "39.98", "01:30:00", "false"},
      {"percentage",
       {{"QUANTITY", "1"}},
       {{"ITEM_PRICE", "10"}, {"PRICE_TYPE", "%"}},
       "1",
       "25.00",
       "00:45:00",
       "false"},
  };
  for (const auto& c : cases) {
    // Each case gets 25000 cents of other lines, but it matters to the percentage case alone: 10
    // percent of 250.00 is 25.00.
    Result<SelectedService> got = SelectService(c.line, kNoBasis, rug(c.catalog), 25000);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(ValueOf(got->Values, "QUANTITY"), c.quantity) << c.name;
    EXPECT_EQ(ValueOf(got->Values, "PRICE"), c.price) << c.name;
    EXPECT_EQ(ValueOf(got->Values, "I_TIME"), c.time) << c.name;
    EXPECT_EQ(ValueOf(got->Values, "STOCK"), c.stock) << c.name;
  }
  // An absent catalog value leaves the line's value absent.
  CatalogService no_unit = rug();
  no_unit.Values.erase("ITEM_UNIT");
  // The line starts with a unit of its own, so a copy that merely skipped missing catalog values
  // would leave "FT" and fail here.
  Result<SelectedService> got = SelectService({{"I_UNIT", "FT"}}, kNoBasis, no_unit, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(ValueOf(got->Values, "I_UNIT"), std::nullopt);
}

TEST(SelectServiceTest, Refusals) {
  const ServiceValues line{{"QUANTITY", "1"}};
  EXPECT_EQ(SelectService(line, kNoBasis, rug({{"OPTIMUM", "1.5"}}), 0).error().message(),
            "\"1.5\" exceeds 0 decimal places");
  // One of the two numbers is zero in each pair, so the checks on ID and version are proved
  // separately.
  for (auto [id, version] : {std::pair{0, 1}, std::pair{1, 0}}) {
    CatalogService item = rug();
    item.ID = id;
    item.Version = version;
    EXPECT_TRUE(SelectService(line, kNoBasis, item, 0).error().Is(ErrCatalogSelection));
  }
  // The quantity is read before the item is used, so a bad one fails even with a good item.
  EXPECT_FALSE(SelectService({{"QUANTITY", "x"}}, kNoBasis, rug(), 0));
  // The error must keep its type on the way out through the selection, as As looks for
  // AmountLimitError.
  EXPECT_TRUE(SelectService(line, kNoBasis, rug({{"ITEM_PRICE", "9999999"}}), 0)
                  .error()
                  .As<AmountLimitError>());
}

TEST(SelectServiceTest, OutsideTheCatalog) {
  // The old ID, version and name must not survive. The rate is a fraction on purpose: 100/3 x 3 is
  // exactly 100.00, where a rate cut to 33.33 would give 99.99.
  const Basis typed{"100/3", "1200", 7, 2, "OLD"};
  Result<SelectedService> got =
      SelectService({{"I_NAME", "straße rug "}, {"QUANTITY", "3"}}, typed, std::nullopt, 0);
  ASSERT_TRUE(got) << got.error().message();
  // The ß has no change under ToUpper, and the trailing blank stays because trimming is used just
  // to test for an empty name.
  EXPECT_EQ(ValueOf(got->Values, "I_NAME"), "STRAßE RUG ");
  EXPECT_EQ(ValueOf(got->Values, "_RESOLVED_NAME"), "STRAßE RUG ");
  EXPECT_EQ(ValueOf(got->Values, "GROUP"), "NON CATALOG ITEMS");
  EXPECT_EQ(ValueOf(got->Values, "PRICE"), "100.00");
  EXPECT_EQ(ValueOf(got->Values, "I_TIME"), "01:00:00");
  EXPECT_EQ(got->Basis, (Basis{"100/3", "1200", 0, 0, "STRAßE RUG "}));

  Result<SelectedService> grouped =
      SelectService({{"I_NAME", "x"}, {"GROUP", "MISC"}}, kNoBasis, std::nullopt, 0);
  ASSERT_TRUE(grouped);
  EXPECT_EQ(ValueOf(grouped->Values, "GROUP"), "MISC");

  // A name of blanks and a missing name are refused alike.
  for (const ServiceValues& line : {ServiceValues{{"I_NAME", "  "}}, ServiceValues{}}) {
    EXPECT_EQ(SelectService(line, kNoBasis, std::nullopt, 0).error().message(),
              "enter a service description");
  }
}

TEST(ResetServiceLookupTest, ZeroRateOutsideTheCatalog) {
  // The old price and unit have to disappear, while the name and quantity go through the
  // selection, which turns "rug" into "RUG" and 0 into 1.00.
  Result<SelectedService> got = ResetServiceLookup(
      {{"I_NAME", "rug"}, {"QUANTITY", "0"}, {"PRICE", "49.98"}, {"I_UNIT", "EA"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(ValueOf(got->Values, "I_NAME"), "RUG");
  EXPECT_EQ(ValueOf(got->Values, "QUANTITY"), "1.00");
  EXPECT_EQ(ValueOf(got->Values, "PRICE"), "0.00");
  EXPECT_EQ(ValueOf(got->Values, "I_TIME"), "00:00:00");
  // The unit is an empty text here, not an absent value, unlike after a selection from an item
  // that has no unit.
  EXPECT_EQ(ValueOf(got->Values, "I_UNIT"), "");
  EXPECT_EQ(ValueOf(got->Values, "PAY_COMM"), "0.0");
  EXPECT_EQ(ValueOf(got->Values, "GROUP"), "NON CATALOG ITEMS");
  EXPECT_EQ(got->Basis, (Basis{"0", "0", 0, 0, "RUG"}));
  EXPECT_TRUE(ResetServiceLookup({{"QUANTITY", "1"}}).error().Is(ErrServiceDescription));
}

TEST(RecalculateServiceFieldTest, RoomSizes) {
  const Basis basis{"2", "60", 0, 0, "CARPET"};
  // There is no last value for ROOM_LEN, so it counts as changed. The area is 10.0 x 12.5 =
  // 125.00; at 2 a unit that is 250.00, and at 60 seconds a unit 7500 seconds, or 02:05:00.
  Result<RecalculatedLine> room =
      RecalculateServiceField("ROOM_LEN", {{"ROOM_LEN", "10.0"}, {"ROOM_WID", "12.5"}}, basis);
  ASSERT_TRUE(room) << room.error().message();
  EXPECT_EQ(room->Values.at("QUANTITY"), "125.00");
  EXPECT_EQ(room->Values.at("PRICE"), "250.00");
  EXPECT_EQ(room->Values.at("I_TIME"), "02:05:00");
  EXPECT_EQ(room->Values.at("_LAST_ROOM_LEN"), "10.0");

  // With the width blanked there is no area. The quantity of 4.00 falls to 0.00 where the price is
  // zero, blank or unreadable, and stays where the line has a real price.
  const struct {
    std::string price;
    std::string quantity;
  } narrow[] = {{"0.00", "0.00"}, {"", "0.00"}, {"x", "0.00"}, {"12.00", "4.00"}};
  for (const auto& c : narrow) {
    Result<RecalculatedLine> got = RecalculateServiceField("ROOM_WID",
                                                           {{"ROOM_LEN", "10.0"},
                                                            {"ROOM_WID", ""},
                                                            {"_LAST_ROOM_WID", "3.0"},
                                                            {"PRICE", c.price},
                                                            {"QUANTITY", "4.00"}},
                                                           basis);
    ASSERT_TRUE(got) << c.price;
    EXPECT_EQ(got->Values.at("QUANTITY"), c.quantity) << c.price;
    EXPECT_EQ(got->Values.at("PRICE"), c.price) << c.price;
  }
  // Room sizes take one decimal place, so 1.25 is refused.
  EXPECT_FALSE(RecalculateServiceField("ROOM_LEN", {{"ROOM_LEN", "1.25"}}, basis));
}

TEST(RecalculateServiceFieldTest, TypedPriceAndTimeDeriveTheBasis) {
  const Basis basis{"10", "600", 3, 1, "RUG"};
  // PRICE differs from its last value in amount, I_TIME just in the way it is written; both count
  // as changes.
  const FieldTexts line{{"QUANTITY", "3"},           {"_LAST_QUANTITY", "3"}, {"PRICE", "100.00"},
                        {"_LAST_PRICE", "30.00"},    {"UN_PRICE", "10.00"},   {"I_TIME", "0:30"},
                        {"_LAST_I_TIME", "00:30:00"}};
  Result<RecalculatedLine> priced = RecalculateServiceField("PRICE", line, basis);
  ASSERT_TRUE(priced) << priced.error().message();
  // Only the rate moves: the seconds and the link to item 3, version 1 stay.
  EXPECT_EQ(priced->Basis, (Basis{"100/3", "600", 3, 1, "RUG"}));
  EXPECT_EQ(priced->Values.at("UNIT_RATE"), "33.3333");
  EXPECT_EQ(priced->Values.at("PRICE"), "100.00");
  EXPECT_EQ(priced->Values.at("UN_PRICE"), "10.00");
  EXPECT_EQ(priced->Values.at("_LAST_PRICE"), "100.00");

  FieldTexts doubled = priced->Values;
  doubled["QUANTITY"] = "6";
  // The derived basis goes into the next call, as the screen's line would: 6 x 100/3 is 200.00.
  // With the first basis it would be 60.00.
  Result<RecalculatedLine> six = RecalculateServiceField("QUANTITY", doubled, priced->Basis);
  ASSERT_TRUE(six) << six.error().message();
  EXPECT_EQ(six->Values.at("PRICE"), "200.00");
  EXPECT_EQ(six->Values.at("_LAST_QUANTITY"), "6");

  Result<RecalculatedLine> timed = RecalculateServiceField("I_TIME", line, basis);
  ASSERT_TRUE(timed) << timed.error().message();
  // Half an hour over 3 units is 1800 / 3 = 600 seconds, the rate the basis already had, and the
  // typed text is not rewritten.
  EXPECT_EQ(timed->Basis.Seconds, "600");
  EXPECT_EQ(timed->Values.at("I_TIME"), "0:30");
  FieldTexts longer = line;
  longer["I_TIME"] = "1:00";
  EXPECT_EQ(RecalculateServiceField("I_TIME", longer, basis)->Basis.Seconds, "1200");

  FieldTexts no_quantity = line;
  no_quantity["QUANTITY"] = "";
  // A blank quantity reads as zero, so no rate can be derived and the last price is the one thing
  // that changes.
  Result<RecalculatedLine> zero = RecalculateServiceField("PRICE", no_quantity, basis);
  ASSERT_TRUE(zero);
  FieldTexts want = no_quantity;
  want["_LAST_PRICE"] = "100.00";
  EXPECT_EQ(zero->Values, want);
  EXPECT_EQ(zero->Basis, basis);
}

TEST(RecalculateServiceFieldTest, UnchangedFieldsOnlyTouchTheirLastValue) {
  const Basis basis{"10", "600", 0, 0, "RUG"};
  // At a rate of 10 this line would extend to 30.00, so a PRICE still at 1.00 proves that the
  // unchanged QUANTITY was not extended. AREA has no last value and counts as changed, but no rule
  // depends on it.
  const FieldTexts line{
      {"QUANTITY", "3"}, {"_LAST_QUANTITY", "3"}, {"PRICE", "1.00"}, {"AREA", "HALL"}};
  for (std::string_view field : {"QUANTITY", "AREA", "I_NAME"}) {
    Result<RecalculatedLine> got = RecalculateServiceField(field, line, basis);
    ASSERT_TRUE(got) << field;
    FieldTexts want = line;
    want[LastKey(field)] = std::string(TextOf(line, field));
    EXPECT_EQ(got->Values, want) << field;
    EXPECT_EQ(got->Basis, basis) << field;
  }
}

TEST(CatalogLookupTermsTest, NumbersArePadded) {
  // Zeros are returned without padding, as are texts that begin with a letter, while "0.5x" is
  // filled up to five characters. The name term is expected exactly as typed.
  const struct {
    std::string typed;
    std::size_t width;
    std::string id;
  } cases[] = {
      {"12", 5, "00012"},    {" 12 ", 5, "00012"}, {"0", 5, "0"},   {"ABC", 5, "ABC"},
      {"12345", 5, "12345"}, {"0.5x", 5, "00.5x"}, {"00", 5, "00"}, {"ü1", 5, "ü1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CatalogLookupTerms(c.typed, c.width),
              (std::vector<LookupTerm>{{"ITEM_ID", c.id}, {"ITEM_NAME", c.typed}}))
        << c.typed;
  }
}

TEST(ApplyItemOptionsTest, RateAndFactor) {
  const ServiceValues line{{"QUANTITY", "3"},     {"PRICE", "30.00"},     {"UNIT_RATE", "10.0000"},
                           {"UN_PRICE", "10.00"}, {"I_TIME", "01:00:00"}, {"PAY_COMM", "1.0"}};
  const Basis basis{"10", "1200", 0, 0, "RUG"};
  // Equal rate texts leave the price and basis alone, and the factor is still stored.
  Result<SelectedService> same = ApplyItemOptions(line, basis, "10.0000", "10.0000", "0.5");
  ASSERT_TRUE(same);
  ServiceValues want = line;
  want["PAY_COMM"] = "0.5";
  EXPECT_EQ(same->Values, want);
  EXPECT_EQ(same->Basis, basis);

  // The amount is 12.345 x 3 = 37.035, rounded to 37.04, and the unit price rounds to 12.35. The
  // basis keeps the unrounded rate, 2469/200.
  Result<SelectedService> repriced = ApplyItemOptions(line, basis, "10.0000", "12.345", "1.0");
  ASSERT_TRUE(repriced) << repriced.error().message();
  EXPECT_EQ(ValueOf(repriced->Values, "PRICE"), "37.04");
  EXPECT_EQ(ValueOf(repriced->Values, "_LAST_PRICE"), "37.04");
  EXPECT_EQ(ValueOf(repriced->Values, "UNIT_RATE"), "12.345");
  EXPECT_EQ(ValueOf(repriced->Values, "UN_PRICE"), "12.35");
  EXPECT_EQ(ValueOf(repriced->Values, "I_TIME"), "01:00:00");
  EXPECT_EQ(repriced->Basis, (Basis{"2469/200", "1200", 0, 0, "RUG"}));

  // Five decimal places are one too many for a rate; 400000 can be read, but three units of it
  // exceed the amount limit.
  EXPECT_FALSE(ApplyItemOptions(line, basis, "10", "1.23456", "1.0"));
  EXPECT_TRUE(ApplyItemOptions(line, basis, "10", "400000", "1.0").error().As<AmountLimitError>());
}

TEST(ServiceRulesTest, LeaveTheCallersValuesAlone) {
  const ServiceValues values{{"I_NAME", "rug"}, {"QUANTITY", ""}, {"PRICE", "5.00"}};
  const FieldTexts texts{{"QUANTITY", "2"}, {"PRICE", "7.00"}, {"ROOM_LEN", "3.0"}};
  const ServiceValues values_before = values;
  const FieldTexts texts_before = texts;
  const Basis basis{"5", "60", 0, 0, "RUG"};
  EXPECT_TRUE(SelectService(values, basis, rug(), 0));
  EXPECT_TRUE(SelectService(values, basis, std::nullopt, 0));
  EXPECT_TRUE(ResetServiceLookup(values));
  EXPECT_TRUE(ApplyItemOptions(values, basis, "5", "6", "1.0"));
  EXPECT_TRUE(ExtendServiceValues(texts, basis));
  // None of these fields has a last value in texts, so each call gets past the comparison and into
  // its own branch.
  for (std::string_view field : {"QUANTITY", "PRICE", "ROOM_LEN"}) {
    EXPECT_TRUE(RecalculateServiceField(field, texts, basis));
  }
  EXPECT_EQ(values, values_before);
  EXPECT_EQ(texts, texts_before);
}

}  // namespace
}  // namespace quillstone::orders
