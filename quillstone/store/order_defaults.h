// The fields a new order takes from the user's order-entry profile (the
// user's row of the legacy users and settings table), and the billing
// fields it takes from its own site fields when the user typed none.
//
// The functions change only the map they are given. Pure functions; any
// thread may call them.
#ifndef QUILLSTONE_STORE_ORDER_DEFAULTS_H_
#define QUILLSTONE_STORE_ORDER_DEFAULTS_H_

#include <string>

#include "quillstone/store/record.h"

namespace quillstone::store {

// The initial PHONE of a new order. A profile counts as configured when it
// has the key COUNTRY, whatever its value; an empty profile (the user has
// none) is not configured and gives an empty phone.
std::string PhoneDefaultForProfile(const Values& profile);

// CITY, STATE, ZIP and SALUTATION exactly as the profile has them (no value
// when it lacks one), COMPANY_ID from a non-empty DEF_COMP, and PHONE for a
// configured profile.
void ApplyOrderProfileDefaults(Values& values, const Values& profile);

struct BillingDefaults {
  bool Applied = false;   // the billing fields were filled
  bool Personal = false;  // the order has no company: the billing name is a person's

  friend bool operator==(const BillingDefaults&, const BillingDefaults&) = default;
};

// Fills the billing fields from the site fields unless BILL_TO has text:
// BILL_TO the account name, each blank billing address field (a BILL_PHONE
// holding only the empty phone mask counts as blank) its site field, and
// for a company order each missing or empty contact name field its site
// field.
BillingDefaults OrderBillingDefaults(Values& values);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_ORDER_DEFAULTS_H_
