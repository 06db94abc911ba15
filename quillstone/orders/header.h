// The field rules of a work order's or contract's header, entered field by
// field: which fields are skipped (WHEN), their PICTURE masks, which are
// forced to upper case, the North American phone mask, account numbers
// typed as numbers, and the block of header fields that choosing a
// customer fills.
//
// `configured` is true when the signed-in user has a preferences profile;
// `country` is that profile's COUNTRY. Countries are compared after
// trimming blanks and upper-casing ASCII letters; "U.K.", "AUSTRALIA",
// "NEW ZEALAND" and, for postal codes, "CANADA" are special. Lengths count
// code points. None of these fails: what no rule names takes the default.
//
// Pure functions; any number may run at once.
#ifndef QUILLSTONE_ORDERS_HEADER_H_
#define QUILLSTONE_ORDERS_HEADER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "quillstone/orders/values.h"

namespace quillstone::orders {

// The state a header WHEN rule is judged on.
struct HeaderAvailability {
  bool Editing = false;             // an existing order is being edited
  bool Backward = false;            // the cursor moves backward
  bool UsePO = false;               // purchase order numbers are in use
  bool PostalEmpty = false;         // ZIP holds nothing but its picture's literals
  bool BillingPostalEmpty = false;  // BILL_ZIP likewise
  std::string PO;                   // PO_NO
  std::string City;                 // CITY
  std::string DefaultCity;          // the profile's CITY
  std::string Source;               // SOURCE
  std::string Agent;                // AGENT
};

// The header fields a chosen customer fills.
struct CustomerHeader {
  ServiceValues Patch;
  bool Billing = false;  // the billing account is this customer
};

// The PICTURE of a postal code field.
std::string PostalPicture(std::string_view country);

// The picture the user reads dates in: "@E" (day before month) for the
// countries that write the day first, else "@D".
std::string DatePicture(std::string_view country);

// A stored date YYYY-MM-DD as the date picture shows it: DD/MM/YYYY under
// "@E", else MM/DD/YYYY. Without a picture (empty), and for any other text
// (a blank date), the text stays as it is.
std::string ShownDate(std::string_view date, std::string_view picture);

// Whether phone fields take the mask "(999)999-9999".
bool PhoneMasked(bool configured, std::string_view country);

// The initial phone of a new order.
std::string PhoneDefault(bool configured, std::string_view country, std::string_view area_code);

// Whether the field is entered in upper case.
bool HeaderUppercase(std::string_view field, bool configured, std::string_view country);

// The PICTURE of the field; empty for none.
std::string HeaderCharacterPicture(std::string_view field, bool configured,
                                   std::string_view country);

// The phone text to store: under the mask, seven or ten digits typed with
// any of "()-. +" become "(415)555-0101" (seven take the area code in
// front); any other text is kept as typed.
std::string FormatPhone(bool configured, std::string_view country, std::string_view area_code,
                        std::string_view typed);

// Whether the phone text is acceptable.
bool ValidPhone(bool configured, std::string_view country, std::string_view text);

// How many characters the caret skips on entering a phone field that still
// holds only the default "(" + area code + ")".
std::size_t PhoneInputSkip(std::string_view phone, std::string_view area_code);

// Whether the field is entered (its WHEN).
bool HeaderWhen(std::string_view field, const HeaderAvailability& state);

// The account number to look up: a non-zero number padded with zeros to
// `width`, else the trimmed text.
std::string ReferenceAccountKey(std::string_view typed, std::size_t width);

// The header patch of a customer chosen as the billing account (`billing`)
// or for the service site.
CustomerHeader CustomerHeaderFields(const ServiceValues& customer, bool billing);

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_HEADER_H_
