/*
 * Prepares the values of a new order in two separate steps, both writing into the map they are
 * given. One step copies the user's profile over the order; the other copies the order's own site
 * fields into its billing fields. Billing reads the site fields as they stand at that call, so
 * profile defaults that should reach billing must be applied before it.
 */
#include "quillstone/store/order_defaults.h"

#include <array>
#include <string_view>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/names.h"
#include "tessaly/base/unicode.h"
#include "tessaly/entry/picture/picture.h"

namespace quillstone::store {
namespace {

using fieldPair = std::pair<std::string_view, std::string_view>;  // billing, site

constexpr std::array<fieldPair, 5> kBillingAddress = {{{"BILL_PHONE", "PHONE"},
                                                       {"BILL_ST", "STREET"},
                                                       {"BILL_CITY", "CITY"},
                                                       {"BILL_STATE", "STATE"},
                                                       {"BILL_ZIP", "ZIP"}}};
constexpr std::array<fieldPair, 3> kBillingContact = {
    {{"BILL_SALUT", "SALUTATION"}, {"BILL_FNAME", "F_NAME"}, {"BILL_LNAME", "L_NAME"}}};

bool blank(std::string_view text) { return tessaly::unicode::TrimSpace(text).empty(); }

bool configured(const Values& profile) { return profile.contains("COUNTRY"); }

}  // namespace

std::string PhoneDefaultForProfile(const Values& profile) {
  return orders::PhoneDefault(configured(profile), Text(profile, "COUNTRY"),
                              Text(profile, "AREA_CODE"));
}

void ApplyOrderProfileDefaults(Values& values, const Values& profile) {
  // Assigned even when the profile lacks the field, so an old value does not survive: with an
  // empty profile, CITY "OLDTOWN" ends as a key without a value.
  for (const char* field : {"CITY", "STATE", "ZIP", "SALUTATION"}) {
    values[field] = orders::ValueOf(profile, field);
  }
  // Unlike the fields above, COMPANY_ID keeps what the order holds when the profile has nothing to
  // offer.
  if (const std::string company = Text(profile, "DEF_COMP"); !company.empty()) {
    values["COMPANY_ID"] = company;
  }
  if (configured(profile)) values["PHONE"] = PhoneDefaultForProfile(profile);
}

BillingDefaults OrderBillingDefaults(Values& values) {
  if (!blank(Text(values, "BILL_TO"))) return {};
  const bool company = !TrimTrailingBlanks(Text(values, "COMPANY")).empty();
  values["BILL_TO"] = OrderAccountName(values);
  for (const auto& [billing, site] : kBillingAddress) {
    const std::string text = Text(values, billing);
    // An unfilled phone such as "(   )   -    " is not blank by itself because of its punctuation,
    // so the mask characters are ignored in a separate test.
    const bool empty_phone = billing == "BILL_PHONE" && tessaly::entry::picture::Empty(text, "()-");
    // A site field without a value still creates the billing key: with no ZIP, BILL_ZIP is present
    // but has no value.
    if (blank(text) || empty_phone) values[std::string(billing)] = orders::ValueOf(values, site);
  }
  if (company) {
    // A contact name of blanks was typed on purpose and stays.
    for (const auto& [billing, site] : kBillingContact) {
      if (Text(values, billing).empty())
        values[std::string(billing)] = orders::ValueOf(values, site);
    }
  }
  return {.Applied = true, .Personal = !company};
}

}  // namespace quillstone::store
