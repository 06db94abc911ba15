/*
 * Follows a pricing basis through its life: made from a catalog item or typed values, extended by
 * a quantity, checked, and written to and read from JSON. The later tests build lines by hand, add
 * them up with and without a tax context, and cover lines still being edited or left blank.
 * Expected results are mostly exact texts, so the number of decimals, the padding and the lowest
 * terms of a fraction are tested along with the value. Refused input is recognised by its error
 * kind or message.
 */
#include "quillstone/orders/pricing.h"

#include <gtest/gtest.h>

#include <vector>

#include "tessaly/base/json_codec.h"

namespace quillstone::orders {
namespace {

// Dereferences without a test, so it may only be given texts that Exact::Read accepts.
Exact exact(std::string_view text) { return *Exact::Read(text); }

// A basis without catalog link or name, for cases where only the two exact texts matter.
Basis rated(std::string rate, std::string seconds) {
  return Basis{std::move(rate), std::move(seconds), 0, 0, ""};
}

TEST(CatalogBasisTest, PercentageOfTheOtherLines) {
  // 10 percent of 250.00 is 25, and 0:45 is 45 minutes, which is 2700 seconds.
  Result<Basis> got = CatalogBasis(7, 3, "SPOT", "10", "0:45", "%", 25000);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (Basis{"25", "2700", 7, 3, "SPOT"}));
  // With an empty kind the 25000 is ignored and the price is kept as a fraction in lowest terms;
  // an empty duration counts as 0 seconds.
  Result<Basis> plain = CatalogBasis(7, 3, "RUG", "19.99", "", "", 25000);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Rate, "1999/100");
  EXPECT_EQ(plain->Seconds, "0");
  // Five decimals are one more than a price may have, and in the next call "45" has no colon and
  // is not a time.
  EXPECT_FALSE(CatalogBasis(7, 3, "RUG", "1.23456", "", "", 0));
  EXPECT_FALSE(CatalogBasis(7, 3, "RUG", "1", "45", "", 0));
}

TEST(InferTest, RateAndTimePerUnitExtendBack) {
  // One hour over three units is 3600 / 3 = 1200 seconds each, and the price stays 100/3.
  Result<Basis> third = Infer("RUG", "3", "100.00", "1:00");
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(*third, (Basis{"100/3", "1200", 0, 0, "RUG"}));

  const struct {
    std::string_view quantity;
    Extension want;
  } cases[] = {
      {"3", {"100.00", "01:00:00", "33.3333"}},
      {"1", {"33.33", "00:20:00", "33.3333"}},
  };
  // One unit rounds to 33.33, but three units return the full 100.00, since the amount is
  // calculated from the fraction and not from the rounded unit rate.
  for (const auto& c : cases) {
    Result<Extension> got = Extend(*third, c.quantity);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Amount, c.want.Amount) << c.quantity;
    EXPECT_EQ(got->Time, c.want.Time) << c.quantity;
    EXPECT_EQ(got->UnitRate, c.want.UnitRate) << c.quantity;
  }

  Result<Basis> zero = Infer("RUG", "0", "100.00", "1:00");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->Rate, "0");
  EXPECT_EQ(zero->Seconds, "0");
  // The 100.00 given to Infer is gone: with a zero rate, any later quantity extends to nothing.
  Result<Extension> none = Extend(*zero, "12.50");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Amount, "0.00");
  EXPECT_EQ(none->Time, "00:00:00");
  EXPECT_EQ(none->UnitRate, "0.0000");

  // All three texts are unreadable; the message names the quantity because it is read first.
  EXPECT_EQ(Infer("RUG", "x", "1:00", "y").error().message(), "invalid decimal \"x\"");
}

TEST(ExtendTest, Refusals) {
  const Basis rug{"100", "3600", 0, 0, "RUG"};
  Result<Extension> places = Extend(rug, "1.005");
  EXPECT_EQ(places.error().message(), "\"1.005\" exceeds 2 decimal places");

  // 10000 units would also take 10000 hours, but the amount is tested before the time, so the
  // amount limit is what comes back.
  Result<Extension> amount = Extend(rug, "10000");
  ASSERT_FALSE(amount);
  const AmountLimitError* limit = amount.error().As<AmountLimitError>();
  // As gives a null pointer for any other kind of error, so this must stop the test before the
  // members are read.
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->Label, "line amount");
  EXPECT_EQ(limit->Amount, "1000000.00");

  // The amount of 10000.00 passes here, leaving the 100 hours as the reason for the refusal.
  Result<Extension> time = Extend(rug, "100");
  ASSERT_FALSE(time);
  EXPECT_TRUE(time.error().Is(ErrServiceDuration));

  EXPECT_TRUE(Extend(rated("", "0"), "1").error().Is(ErrInvalidBasis));
}

TEST(CheckTest, RatesMustBeExactTexts) {
  // A sign is allowed in front of the number but not in the denominator, and blanks, exponents and
  // hexadecimal digits are refused. The longest text accepted among these has 2048 characters.
  const struct {
    std::string rate;
    bool valid;
  } cases[] = {
      {"100/3", true},
      {"-7", true},
      {"12.5", true},
      {".5", true},
      {"", false},
      {std::string(2049, '1'), false},
      {std::string(2048, '1'), true},
      {"1/0", false},
      {"0x1A", false},
      {"1e3", false},
      {" 1", false},
      {"1/-3", false},
      {"/3", false},
      {".", false},
  };
  for (const auto& c : cases) {
    // Each text is tried in both places with a valid partner, since the rate is read first and its
    // failure would hide that of the seconds.
    Status rate = Check(rated(c.rate, "1200"));
    Status seconds = Check(rated("1", c.rate));
    EXPECT_EQ(bool(rate), c.valid) << c.rate.substr(0, 10);
    EXPECT_EQ(bool(seconds), c.valid) << c.rate.substr(0, 10);
    if (!c.valid) {
      EXPECT_EQ(rate.error().message(), "invalid stored service pricing basis");
    }
  }
  // Texts come back in lowest terms, which matters because two Basis values are compared by text.
  EXPECT_EQ(exact("-6/4").Text(), "-3/2");
  EXPECT_EQ(exact("12.50").Text(), "25/2");
}

TEST(BasisJSONTest, MembersOmittedAndReadWithoutCase) {
  // The members are compared as one text, so their order counts. Catalog numbers of 0 are left
  // out, and an ampersand in the name is written as an escape.
  EXPECT_EQ(tessaly::json::ToText(Basis{"100/3", "1200", 0, 0, "RUG"}).value(),
            R"({"rate":"100/3","seconds":"1200","name":"RUG"})");
  EXPECT_EQ(tessaly::json::ToText(Basis{"25", "0", 7, 3, "R&D"}).value(),
            R"({"rate":"25","seconds":"0","catalog_id":7,"catalog_version":3,"name":"R\u0026D"})");

  // Member names match whatever their case, and the absent catalog_version stays 0.
  Result<Basis> read =
      decodeServiceBasis(R"({"RATE":"100/3","Seconds":"1200","Catalog_ID":7,"name":"RUG"})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (Basis{"100/3", "1200", 7, 0, "RUG"}));

  // This is valid JSON with a text as rate, so it is the check after reading that refuses it; a
  // rate given as a JSON number, further down, already fails while being read.
  EXPECT_TRUE(decodeServiceBasis(R"({"rate":"1/0","seconds":"0"})").error().Is(ErrInvalidBasis));
  EXPECT_TRUE(decodeServiceBasis("null").error().Is(ErrInvalidBasis));
  EXPECT_FALSE(decodeServiceBasis(R"({"rate":25,"seconds":"0"})"));
  EXPECT_FALSE(decodeServiceBasis("{"));
}

// The last text is Source, the only one of the three that Sum copies into its result.
Tax knownTax(std::string_view first, std::string_view second, bool over) {
  return Tax{exact(first), exact(second), over, true, "", "", "profile"};
}

TEST(SumTest, TaxesTimeAndCommission) {
  const struct {
    std::string name;
    std::vector<Line> lines;
    Tax tax;
    Totals want;
  } cases[] = {
      {"no lines", {}, Tax{}, {"0.00", "0.00", "0.00", "0.00", "  0:00", "0.00", 0, ""}},
      {"over tax",
       {{10000, "3", 3600, 0}},
       knownTax("5", "8", true),
       {"100.00", "5.00", "8.40", "113.40", "  1:00", "0.00", 1, "profile"}},
      {"plain tax",
       {{10000, "3", 3600, 0}},
       knownTax("5", "8", false),
       {"100.00", "5.00", "8.00", "113.00", "  1:00", "0.00", 1, "profile"}},
      {"half a cent up",
       {{250, "1", 0, 0}},
       knownTax("5", "0", false),
       {"2.50", "0.13", "0.00", "2.63", "  0:00", "0.00", 1, "profile"}},
      {"half a cent down",
       {{-250, "1", 0, 0}},
       knownTax("5", "0", false),
       {"-2.50", "-0.13", "0.00", "-2.63", "  0:00", "0.00", 1, "profile"}},
      {"commissionable",
       {{10000, "0", 5400, 10}, {5000, "", 5459, 5}},
       Tax{},
       {"150.00", "0.00", "0.00", "150.00", "  3:00", "125.00", 2, ""}},
      {"an instalment bears its share, the tax rounded once over all lines",
       {{12001, "0", 0, 0, TaxShare{Exact(435) / Exact(6000), Exact(1) / Exact(1000)}},
        {1001, "1", 0, 0}},
       knownTax("5", "0", false),
       {"130.02", "9.20", "0.12", "139.34", "  0:00", "0.00", 2, "profile"}},
      {"blank before the code is untaxed",
       {{10000, " 1", 0, 0}},
       Tax{},
       {"100.00", "0.00", "0.00", "100.00", "  0:00", "0.00", 1, ""}},
  };
  for (const auto& c : cases) {
    Result<Totals> got = Sum(c.lines, c.tax);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SumTest, Refusals) {
  const std::vector<Line> taxed{{10000, "2", 0, 0}};
  EXPECT_TRUE(Sum(taxed, Tax{}).error().Is(ErrTaxContext));
  // One second more than a single line may have.
  const std::vector<Line> long_line{{100, "0", 100'000'000, 0}};
  EXPECT_TRUE(Sum(long_line, Tax{}).error().Is(ErrInvalidDuration));
  const std::vector<Line> negative_time{{100, "0", -1, 0}};
  EXPECT_TRUE(Sum(negative_time, Tax{}).error().Is(ErrInvalidDuration));
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<Line> huge{{kMax, "0", 0, 0}, {1, "0", 0, 0}};
  EXPECT_TRUE(Sum(huge, Tax{}).error().Is(ErrTotalRange));
  // The sum exceeds 64 bits after the second line and fits again after the third, so it must be
  // accepted: the range applies to the result, not to the steps.
  const std::vector<Line> back{{kMax, "0", 0, 0}, {1, "0", 0, 0}, {-1, "0", 0, 0}};
  EXPECT_TRUE(Sum(back, Tax{}));
}

TEST(CheckDocumentTotalsTest, FirstFigureOutOfRangeIsNamed) {
  // Both tax 1 and the total are too large; tax 1 is expected because it is tested earlier.
  Totals totals{"100.00", "1000000.00", "0.00", "2000000.00", "", "", 0, ""};
  const Status got = CheckDocumentTotals(totals);
  ASSERT_FALSE(got);
  const AmountLimitError* limit = got.error().As<AmountLimitError>();
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->Label, "tax 1");
  EXPECT_TRUE(CheckDocumentTotals(Totals{"1.00", "0.00", "0.00", "1.00", "", "", 0, ""}));
}

TEST(PreviewLineTest, FallsBackToTheLastAcceptedValues) {
  // Each field falls back on its own: "12.3x" is replaced by the last price and the unknown code
  // "7" by the last code, while an unreadable commission becomes 0. If the last value is
  // unreadable too, the field keeps the default of an empty Line.
  const struct {
    std::string name;
    ServiceValues values;
    Line want;
  } cases[] = {
      {"typed",
       {{"PRICE", "12.30"}, {"I_TAX", " 1"}, {"I_TIME", "1:30"}, {"PAY_COMM", "1.5"}},
       {1230, "1", 5400, 15}},
      {"half-typed",
       {{"PRICE", "12.3x"},
        {"_LAST_PRICE", "12.30"},
        {"I_TAX", "7"},
        {"_LAST_I_TAX", "2"},
        {"I_TIME", "1:3a"},
        {"_LAST_I_TIME", "0:45"},
        {"PAY_COMM", "x"}},
       {1230, "2", 2700, 0}},
      {"absent", {{"PRICE", std::nullopt}, {"I_TAX", "9"}}, {0, "", 0, 0}},
      {"nothing to fall back to",
       {{"PRICE", "x"}, {"_LAST_PRICE", "y"}, {"I_TIME", "x"}, {"_LAST_I_TIME", "y"}},
       {0, "", 0, 0}},
  };
  for (const auto& c : cases) {
    // Compared member by member because Line defines no equality.
    Line got = PreviewLine(c.values);
    EXPECT_EQ(got.Amount, c.want.Amount) << c.name;
    EXPECT_EQ(got.Tax, c.want.Tax) << c.name;
    EXPECT_EQ(got.Seconds, c.want.Seconds) << c.name;
    EXPECT_EQ(got.Commission, c.want.Commission) << c.name;
  }
  // The code is trimmed here, so the line that Sum leaves untaxed is taxed.
  const Line line = PreviewLine({{"PRICE", "100.00"}, {"I_TAX", " 1"}});
  EXPECT_TRUE(Sum(std::vector<Line>{line}, Tax{}).error().Is(ErrTaxContext));
}

TEST(BlankServiceLineTest, OnlyEmptyOrZeroFields) {
  // Blanks around a name are ignored, but a tax code of " 0" counts as content. Figures and times
  // that cannot be read, such as "abc" and "soon", also keep the line.
  const struct {
    FieldTexts values;
    bool blank;
  } cases[] = {
      {{}, true},
      {{{"QUANTITY", "1.00"}}, false},
      {{{"QUANTITY", "0.0000"}, {"I_TAX", "0"}, {"I_TIME", "00:00:00"}}, true},
      {{{"I_TAX", " 0"}}, false},
      {{{"AREA", "  "}, {"ROOM_LEN", "0.0"}, {"PRICE", ""}}, true},
      {{{"I_NAME", " RUG"}}, false},
      {{{"PRICE", "abc"}}, false},
      {{{"I_TIME", "0:01"}}, false},
      {{{"I_TIME", "soon"}}, false},
      {{{"I_TAX", "1"}}, false},
  };
  // The rows have no names, so the index is what identifies a failing one.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(BlankServiceLine(cases[i].values), cases[i].blank) << "case " << i;
  }
}

}  // namespace
}  // namespace quillstone::orders
