// The keys and the save policy of the customer form: the texts under which
// a customer being entered is checked for duplicates, and what the entry
// checked and chose, gathered for the customer save to check again.
//
// Widths are counted in characters, not bytes. Pure functions and plain
// values; any thread may use them.
#ifndef QUILLSTONE_STORE_CUSTOMER_FORM_H_
#define QUILLSTONE_STORE_CUSTOMER_FORM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// A chosen customer record. JSON {"id": integer, "version": integer}.
struct CustomerRef {
  std::int64_t ID = 0;
  std::int64_t Version = 0;

  friend bool operator==(const CustomerRef&, const CustomerRef&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<CustomerRef> ReadJSON(const nlohmann::json& tree);
};

// The text cut to `width` characters or padded with blanks to it.
std::string padCustomer(std::string_view text, std::size_t width);

// The duplicate key of a form field: PHONE without trailing blanks; L_NAME
// the phone in 13 characters and the personal name; COMPANY the billing key
// of PHONE and COMPANY; empty (no check) for any other field.
std::string CustomerFormKey(const Values& values, std::string_view field);

// What the entry of one customer checked and chose.
struct CustomerFormPolicy {
  // Field to the form key whose duplicate the user accepted.
  std::map<std::string, std::string> DuplicateKeys{};
  // Field to the form key that passed the duplicate check.
  std::map<std::string, std::string> CheckedKeys{};
  CustomerRef Billing{};  // zero when none
  std::vector<entry::OrderPartyReference> Parties{};

  friend bool operator==(const CustomerFormPolicy&, const CustomerFormPolicy&) = default;
};

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CUSTOMER_FORM_H_
