/*
 * Runs both default steps on tables of starting maps and compares the whole map afterwards, so a
 * field changed by mistake fails just as one left unfilled does. The profile cases start from one
 * fully filled order. The billing cases are built as small changes to one shared site address.
 */
#include "quillstone/store/order_defaults.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

// Typed as an optional so that a braced row can list a key that is present without a value. That
// is different from leaving the key out, and the map comparison tells the two apart.
const std::optional<std::string> kNone = std::nullopt;

TEST(ApplyOrderProfileDefaultsTest, Profiles) {
  // Each field the function can write starts with an old value, so a case shows whether it is
  // cleared, replaced or kept.
  const Values order = {{"CITY", "OLDTOWN"},  {"STATE", "NY"},      {"ZIP", "10001"},
                        {"SALUTATION", "MR"}, {"COMPANY_ID", "01"}, {"PHONE", "555"}};
  const struct {
    std::string name;
    // The key COUNTRY decides about the phone: without it "555" stays, while COUNTRY without a
    // value still gives the mask "(   )". With "U.S." the area code "61" becomes "(61 )", and with
    // "U.K." the code "020  " just loses its blanks.
    Values profile;
    Values want;
  } cases[] = {
      {"no profile",
       {},
       {{"CITY", kNone},
        {"STATE", kNone},
        {"ZIP", kNone},
        {"SALUTATION", kNone},
        {"COMPANY_ID", "01"},
        {"PHONE", "555"}}},
      {"default company and an unmasked area code",
       {{"COUNTRY", "U.K."},
        {"AREA_CODE", "020  "},
        {"CITY", "LEEDS"},
        {"STATE", kNone},
        {"ZIP", "LS1"},
        {"SALUTATION", "MS"},
        {"DEF_COMP", "03"}},
       {{"CITY", "LEEDS"},
        {"STATE", kNone},
        {"ZIP", "LS1"},
        {"SALUTATION", "MS"},
        {"COMPANY_ID", "03"},
        {"PHONE", "020"}}},
      {"masked area code, empty default company",
       {{"COUNTRY", "U.S."}, {"AREA_CODE", "61"}, {"DEF_COMP", ""}},
       {{"CITY", kNone},
        {"STATE", kNone},
        {"ZIP", kNone},
        {"SALUTATION", kNone},
        {"COMPANY_ID", "01"},
        {"PHONE", "(61 )"}}},
      {"configured by the key alone",
       {{"COUNTRY", kNone}, {"AREA_CODE", kNone}},
       {{"CITY", kNone},
        {"STATE", kNone},
        {"ZIP", kNone},
        {"SALUTATION", kNone},
        {"COMPANY_ID", "01"},
        {"PHONE", "(   )"}}},
  };
  for (const auto& c : cases) {
    Values values = order;
    ApplyOrderProfileDefaults(values, c.profile);
    EXPECT_EQ(values, c.want) << c.name;
  }
}

TEST(OrderBillingDefaultsTest, FillsBillingFromTheSite) {
  // ZIP is left out on purpose, so filled orders must end with BILL_ZIP present but without a
  // value.
  const Values site = {
      {"PHONE", "(415)555-0101"}, {"STREET", "1 MAIN ST"}, {"CITY", "SF"},   {"STATE", "CA"},
      {"SALUTATION", "MS"},       {"F_NAME", "ANN"},       {"L_NAME", "LEE"}};
  // Takes the map by value and assigns over the copy, so a case states its differences and the
  // shared base stays unchanged.
  auto with = [](Values values, const Values& changes) {
    for (const auto& [key, value] : changes) values[key] = value;
    return values;
  };
  // The trailing blanks show that the account name is trimmed: BILL_TO is expected as "ACME".
  const Values company = with(site, {{"COMPANY", "ACME  "}});
  const struct {
    std::string name;
    Values values;
    // Given as Applied, then Personal. BILL_TO " X" counts as text, so that case returns both as
    // false and its empty BILL_PHONE stays empty.
    BillingDefaults result;
    Values want;
  } cases[] = {
      {"billing already named",
       with(company, {{"BILL_TO", " X"}, {"BILL_PHONE", ""}}),
       {false, false},
       with(company, {{"BILL_TO", " X"}, {"BILL_PHONE", ""}})},
      {"empty phone mask and blank contact name",
       with(company, {{"BILL_TO", "  "},
                      {"BILL_PHONE", "(   )   -    "},
                      {"BILL_ST", " "},
                      {"BILL_FNAME", "  "},
                      {"BILL_SALUT", ""}}),
       {true, false},
       with(company, {{"BILL_TO", "ACME"},
                      {"BILL_PHONE", "(415)555-0101"},
                      {"BILL_ST", "1 MAIN ST"},
                      {"BILL_CITY", "SF"},
                      {"BILL_STATE", "CA"},
                      {"BILL_ZIP", kNone},
                      {"BILL_SALUT", "MS"},
                      {"BILL_FNAME", "  "},
                      {"BILL_LNAME", "LEE"}})},
      {"typed billing phone and empty first name",
       with(company, {{"BILL_PHONE", "(212)555-0199"}, {"BILL_FNAME", ""}}),
       {true, false},
       with(company, {{"BILL_TO", "ACME"},
                      {"BILL_PHONE", "(212)555-0199"},
                      {"BILL_ST", "1 MAIN ST"},
                      {"BILL_CITY", "SF"},
                      {"BILL_STATE", "CA"},
                      {"BILL_ZIP", kNone},
                      {"BILL_SALUT", "MS"},
                      {"BILL_FNAME", "ANN"},
                      {"BILL_LNAME", "LEE"}})},
      {"personal order",
       with(site, {{"COMPANY", "   "}}),
       {true, true},
       with(site, {{"COMPANY", "   "},
                   {"BILL_TO", "MS ANN LEE"},
                   {"BILL_PHONE", "(415)555-0101"},
                   {"BILL_ST", "1 MAIN ST"},
                   {"BILL_CITY", "SF"},
                   {"BILL_STATE", "CA"},
                   {"BILL_ZIP", kNone}})},
  };
  for (const auto& c : cases) {
    Values values = c.values;
    // The call must come before the map comparison, because it fills `values` in place.
    EXPECT_EQ(OrderBillingDefaults(values), c.result) << c.name;
    EXPECT_EQ(values, c.want) << c.name;
  }
}

}  // namespace
}  // namespace quillstone::store
