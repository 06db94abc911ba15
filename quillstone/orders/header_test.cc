/*
 * Checks the header rules mostly through tables: each row holds inputs and the expected result,
 * and a loop runs the function over them with a label that names the failing row. The country
 * table runs several functions on the same row, so that picture, mask and upper case are seen to
 * agree. The availability rows start from one shared state and change only what the row is about.
 * The customer tests compare whole patches where a surplus key would matter, and single entries
 * elsewhere.
 */
#include "quillstone/orders/header.h"

#include <gtest/gtest.h>

namespace quillstone::orders {
namespace {

// Each country appears with a profile and some also without one. The postal and state pictures
// stay the same in both; only the phone mask is lost, as the two "AUSTRALIA" rows and the two "UK"
// rows let one compare.
TEST(CountryRulesTest, PicturesMaskAndCase) {
  const struct {
    std::string country;
    bool configured;
    std::string postal;
    bool masked;
    std::string state;
    bool zip_upper;
  } cases[] = {
      {" canada ", true, "@K !9! 9!9", true, "@K !!", true},
      {"UK", true, "@K 99999-9999", true, "@K !!", false},
      {"u.k.", true, "@K!", false, "@K !!!", true},
      {"AUSTRALIA", true, "@K 9999", false, "@K !!!", false},
      {"New Zealand", true, "@K!", false, "@K !!!", true},
      {"", true, "@K 99999-9999", true, "@K !!", false},
      {"", false, "@K 99999-9999", false, "@K !!", false},
      {"AUSTRALIA", false, "@K 9999", false, "@K !!!", false},
      {"canada", false, "@K !9! 9!9", false, "@K !!", true},
      {"UK", false, "@K 99999-9999", false, "@K !!", false},
  };
  for (const auto& c : cases) {
    const std::string name = c.country + (c.configured ? " with a profile" : " without");
    EXPECT_EQ(PostalPicture(c.country), c.postal) << name;
    EXPECT_EQ(HeaderCharacterPicture("BILL_ZIP", c.configured, c.country), c.postal) << name;
    EXPECT_EQ(PhoneMasked(c.configured, c.country), c.masked) << name;
    EXPECT_EQ(HeaderCharacterPicture("PHONE", c.configured, c.country),
              c.masked ? "@K (999)999-9999" : "")
        << name;
    EXPECT_EQ(HeaderCharacterPicture("STATE", c.configured, c.country), c.state) << name;
    // Written as the negation of the mask column because an unmasked phone is free text in upper
    // case; the table needs no column of its own for it.
    EXPECT_EQ(HeaderUppercase("BILL_PHONE", c.configured, c.country), !c.masked) << name;
    EXPECT_EQ(HeaderUppercase("ZIP", c.configured, c.country), c.zip_upper) << name;
  }
  EXPECT_EQ(HeaderCharacterPicture("BEST_TIME", false, ""), "99:99");
  EXPECT_EQ(HeaderCharacterPicture("COMPANY", true, ""), "");
  // WORK_PHONE is upper case even where PHONE would be masked, with a profile and no special
  // country.
  EXPECT_TRUE(HeaderUppercase("WORK_PHONE", true, ""));
  EXPECT_TRUE(HeaderUppercase("CANCEL_RES", true, ""));
  EXPECT_FALSE(HeaderUppercase("BEST_TIME", true, ""));
  // Field names are matched exactly, so the lower-case name finds no rule and takes the default.
  EXPECT_FALSE(HeaderUppercase("company", true, ""));
}

TEST(CountryRulesTest, DatesInTheCountrysPicture) {
  // The last three rows have the wrong length for a stored date: empty, eight blanks, and eight
  // digits without hyphens. Each must come back unchanged, whichever picture applies.
  const struct {
    std::string country, date, shown;
  } cases[] = {
      {"", "2026-12-31", "12/31/2026"},
      {"CANADA", "2024-03-09", "03/09/2024"},
      {" u.k. ", "2026-12-31", "31/12/2026"},
      {"AUSTRALIA", "2024-03-09", "09/03/2024"},
      {"New Zealand", "2024-03-09", "09/03/2024"},
      {"U.S.", "", ""},
      {"U.S.", "        ", "        "},
      {"U.K.", "20261231", "20261231"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country + " " + c.date);
    // Chains the two functions as a caller would: " u.k. " gives "@E", and "2026-12-31" then shows
    // as 31/12/2026.
    EXPECT_EQ(ShownDate(c.date, DatePicture(c.country)), c.shown);
  }
  // A well-formed date, so it is the empty picture alone that leaves it as stored.
  EXPECT_EQ(ShownDate("2026-12-31", ""), "2026-12-31");
}

TEST(PhoneTest, DefaultFormatAndValidity) {
  // Without a profile the area code is ignored altogether.
  EXPECT_EQ(PhoneDefault(false, "", "415"), "");
  EXPECT_EQ(PhoneDefault(true, "", "415"), "(415)");
  EXPECT_EQ(PhoneDefault(true, "", ""), "(   )");
  EXPECT_EQ(PhoneDefault(true, "", "41567"), "(415)");
  EXPECT_EQ(PhoneDefault(true, "AUSTRALIA", "02  "), "02");

  // Rows vary the digit count and the area code. Ten digits need no area code, seven need one of
  // exactly three digits, and eleven are kept as typed. "+4155550101" has eleven characters but
  // ten digits, so it is formatted.
  const struct {
    std::string typed, area, want;
  } formats[] = {
      {"415.555.0101", "", "(415)555-0101"},
      {"555-0101", "415", "(415)555-0101"},
      {"555-0101", " 415 ", "(415)555-0101"},
      {"555-0101", "41", "555-0101"},
      {"1-415-555-0101", "415", "1-415-555-0101"},
      {"415-555-0101 ext 2", "415", "415-555-0101 ext 2"},
      {"(415) 555 0101", "", "(415)555-0101"},
      {"+4155550101", "", "(415)555-0101"},
  };
  for (const auto& c : formats) {
    EXPECT_EQ(FormatPhone(true, "", c.area, c.typed), c.want) << c.typed;
  }
  // The same text that the first row reformats stays as typed once the mask is off, be it through
  // the country or the absence of a profile.
  EXPECT_EQ(FormatPhone(true, "AUSTRALIA", "", "415.555.0101"), "415.555.0101");
  EXPECT_EQ(FormatPhone(false, "", "", "415.555.0101"), "415.555.0101");

  // Near misses of the mask: one blank too many makes 14 characters, one digit too few makes 12,
  // and "(415)555-010a" has the right 13 but a letter in the last group. The rows without the mask
  // show that empty text passes overseas and fails without a profile.
  const struct {
    bool configured;
    std::string country, text;
    bool valid;
  } phones[] = {
      {true, "", "(415)555-0101", true},
      {true, "", "(415) 555-0101", false},
      {true, "", "(415)555-010", false},
      {true, "", "(415)555-010a", false},
      {true, "", "", false},
      {true, "AUSTRALIA", "", true},
      {true, "AUSTRALIA", "anything", true},
      {false, "", "", false},
      {false, "", "555", true},
  };
  for (const auto& c : phones) {
    EXPECT_EQ(ValidPhone(c.configured, c.country, c.text), c.valid)
        << c.country << " " << c.text << " " << c.configured;
  }
}

TEST(PhoneInputSkipTest, PastTheDefaultAreaCode) {
  // "(415)555" has a digit at index 5, so the caret does not skip. "(" is too short, and "( 415)"
  // has a blank where the area code should begin. The "é15" row gives 3, not 4, because code
  // points are counted and not bytes.
  const struct {
    std::string phone, area;
    std::size_t skip;
  } cases[] = {
      {"(415)        ", "415", 3},
      {"(415)", "415", 3},
      {"(415)555", "415", 0},
      {"", "415", 0},
      {"(", "415", 0},
      {"( 415)", "415", 0},
      {"(41) ", " 41 ", 2},
      {"(é15)   ", "é15", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneInputSkip(c.phone, c.area), c.skip) << "[" << c.phone << "]";
  }
}

TEST(HeaderWhenTest, FieldsEnteredOnlyWhenTheyMatter) {
  // The trailing blanks in City are deliberate input: they must not make it differ from
  // DefaultCity. Both postal flags stay false, meaning that both codes are filled in.
  HeaderAvailability base;
  base.UsePO = true;
  base.City = "SPRINGFIELD  ";
  base.DefaultCity = "SPRINGFIELD";
  // Works on a copy, so a change made for one row does not leak into the next.
  const auto with = [&](auto change) {
    HeaderAvailability state = base;
    change(state);
    return state;
  };
  const struct {
    std::string name, field;
    HeaderAvailability state;
    bool entered;
  } cases[] = {
      {"PO in use", "PO_NO", base, true},
      {"PO from an import", "PO_NO", with([](auto& s) { s.PO = "INP#1234"; }), false},
      {"PO not in use", "PO_NO", with([](auto& s) { s.UsePO = false; }), false},
      {"default city", "CITY", base, false},
      {"default city backward", "STATE", with([](auto& s) { s.Backward = true; }), true},
      {"other city", "CITY", with([](auto& s) { s.City = "SHELBYVILLE"; }), true},
      {"other city, no postal code", "STATE", with([](auto& s) {
         // The city has to differ as well; otherwise the field would be skipped for being the
         // default and the row would say nothing about the postal code.
         s.City = "SHELBYVILLE";
         s.PostalEmpty = true;
       }),
       false},
      {"billing postal code", "BILL_CITY", base, true},
      {"no billing postal code", "BILL_CITY", with([](auto& s) { s.BillingPostalEmpty = true; }),
       false},
      {"billing state follows the service postal code", "BILL_STATE",
       with([](auto& s) { s.BillingPostalEmpty = true; }), true},
      {"no service postal code", "BILL_STATE", with([](auto& s) { s.PostalEmpty = true; }), false},
      {"confirmed forward", "CONFIRMED", with([](auto& s) { s.Editing = true; }), false},
      {"confirmed backward", "CONFIRMED", with([](auto& s) {
         // CONFIRMED needs both flags. The row before sets Editing alone and expects the field to
         // be skipped.
         s.Editing = true;
         s.Backward = true;
       }),
       true},
      {"no agent", "AGENT_COM", with([](auto& s) { s.Agent = "  "; }), false},
      {"agent", "AGENT_PRC", with([](auto& s) { s.Agent = "A1"; }), true},
      {"no source", "SOURCE_PRC", base, false},
      {"source", "SOURCE_COM", with([](auto& s) { s.Source = "S1"; }), true},
      {"order number", "WORK_ORDER", with([](auto& s) { s.Backward = true; }), false},
      {"invoice number", "INVOICE_NO", base, false},
      {"order date", "ORDER_DATE", base, false},
      {"any other", "COMMENTS", base, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeaderWhen(c.field, c.state), c.entered) << c.name;
  }
}

TEST(ReferenceAccountKeyTest, NumbersPaddedToTheWidth) {
  // "0042" is brought to the width asked for, and "1234567" is longer than 6 but is not cut. Zero
  // in either spelling, "0" or "-0.0", is not padded, and "A42" is no number. For ".5" the point
  // counts towards the width: "0000.5" is six characters.
  const struct {
    std::string typed;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"42", 6, "000042"}, {"0042", 6, "000042"}, {"0042", 4, "0042"},
      {"A42", 6, "A42"},   {"0", 6, "0"},         {" 42 ", 6, "000042"},
      {".5", 6, "0000.5"}, {"-0.0", 6, "-0.0"},   {"1234567", 6, "1234567"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReferenceAccountKey(c.typed, c.width), c.want) << c.typed << " " << c.width;
  }
}

TEST(CustomerHeaderFieldsTest, BillingAndSiteBlocks) {
  // ACCT_NAME and BILL_TO differ, as do the two phones, so a patch shows which of them it was
  // filled from. WORK_PHONE is present but empty, in contrast to the commercial customer below,
  // who lacks it.
  const ServiceValues residential{{"ACCT_NAME", "SMITH, JOHN"},
                                  {"PHONE", "(415)555-0101"},
                                  {"WORK_PHONE", ""},
                                  {"SALUTATION", "MR"},
                                  {"F_NAME", "JOHN"},
                                  {"L_NAME", "SMITH"},
                                  {"STREET", "1 MAIN ST"},
                                  {"CITY", "SPRINGFIELD"},
                                  {"STATE", "IL"},
                                  {"ZIP", "62701"},
                                  {"COMMERCIAL", "false"},
                                  {"BILL_TO", "ACME"},
                                  {"BILL_PHONE", "(415)555-0199"}};
  ServiceValues commercial = residential;
  commercial["COMMERCIAL"] = "true";
  commercial["ACCT_NAME"] = "ACME";
  commercial.erase("WORK_PHONE");

  // The customer's own address under the billing names. The last three are empty because the
  // customer is not commercial, although SALUTATION, F_NAME and L_NAME are filled.
  const ServiceValues billing_block{{"BILL_TO", "SMITH, JOHN"}, {"BILL_PHONE", "(415)555-0101"},
                                    {"BILL_ST", "1 MAIN ST"},   {"BILL_CITY", "SPRINGFIELD"},
                                    {"BILL_STATE", "IL"},       {"BILL_ZIP", "62701"},
                                    {"BILL_SALUT", ""},         {"BILL_FNAME", ""},
                                    {"BILL_LNAME", ""}};
  CustomerHeader billing = CustomerHeaderFields(residential, true);
  EXPECT_TRUE(billing.Billing);
  // Comparing the whole map also proves that no site field, such as PHONE, slips into a
  // billing-only patch.
  EXPECT_EQ(billing.Patch, billing_block);

  CustomerHeader company = CustomerHeaderFields(commercial, true);
  EXPECT_EQ(company.Patch.at("BILL_TO"), "ACME");
  EXPECT_EQ(company.Patch.at("BILL_SALUT"), "MR");
  EXPECT_EQ(company.Patch.at("BILL_FNAME"), "JOHN");
  EXPECT_EQ(company.Patch.at("BILL_LNAME"), "SMITH");

  const ServiceValues site_fields{
      {"PHONE", "(415)555-0101"}, {"WORK_PHONE", ""},  {"SALUTATION", "MR"},
      {"F_NAME", "JOHN"},         {"L_NAME", "SMITH"}, {"STREET", "1 MAIN ST"},
      {"CITY", "SPRINGFIELD"},    {"STATE", "IL"},     {"ZIP", "62701"}};
  // The customer has no SITE_BILL, so this takes the path of a separate billing party.
  CustomerHeader site = CustomerHeaderFields(residential, false);
  EXPECT_FALSE(site.Billing);
  ServiceValues want = site_fields;
  want["BILL_TO"] = "ACME";
  want["BILL_PHONE"] = "(415)555-0199";
  want["BILL_ST"] = "";
  // Equality also requires BILL_CITY, BILL_STATE, BILL_ZIP and the name parts to be absent, not
  // merely empty.
  EXPECT_EQ(site.Patch, want);

  for (std::string_view site_bill : {"2", "B", "2 - site"}) {
    ServiceValues self_billing = residential;
    self_billing["SITE_BILL"] = std::string(site_bill);
    CustomerHeader got = CustomerHeaderFields(self_billing, false);
    EXPECT_TRUE(got.Billing) << site_bill;
    ServiceValues both = site_fields;
    // insert would keep an existing entry on a duplicate key, but the two sets share none, so the
    // expected patch is their full union.
    both.insert(billing_block.begin(), billing_block.end());
    EXPECT_EQ(got.Patch, both) << site_bill;
  }

  CustomerHeader company_site = CustomerHeaderFields(commercial, false);
  EXPECT_EQ(company_site.Patch.at("COMPANY"), "ACME");
  // Presence is asserted first, because the entry must exist and yet hold no value: a missing
  // field is passed on as such, not dropped and not turned into empty text.
  ASSERT_TRUE(company_site.Patch.contains("WORK_PHONE"));
  EXPECT_EQ(company_site.Patch.at("WORK_PHONE"), std::nullopt);
  EXPECT_FALSE(CustomerHeaderFields(residential, false).Patch.contains("COMPANY"));
}

}  // namespace
}  // namespace quillstone::orders
