/*
 * Decides how each header field behaves from its name, the profile's country and the state of the
 * entry. The country text is first reduced to a small enum, from which the postal, date and phone
 * rules branch. PhoneMasked is the shared switch for phones: the default, formatting, validity,
 * upper case and picture all ask it, so they agree on whether the mask applies.
 * CustomerHeaderFields stands apart and builds a patch of header fields from a customer's values.
 */
#include "quillstone/orders/header.h"

#include <optional>

#include "quillstone/orders/number_key.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace quillstone::orders {
namespace {

enum class Country { Other, UK, Australia, NewZealand, Canada };

// The whole trimmed name must match: " u.k. " gives UK, but "UK" without the points falls to Other
// and gets the North American forms.
Country countryOf(std::string_view name) {
  std::string key(tessaly::unicode::TrimSpace(name));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (key == "U.K.") return Country::UK;
  if (key == "AUSTRALIA") return Country::Australia;
  if (key == "NEW ZEALAND") return Country::NewZealand;
  if (key == "CANADA") return Country::Canada;
  return Country::Other;
}

// The countries whose phones and states follow no North American form.
bool overseas(Country country) {
  return country == Country::UK || country == Country::Australia || country == Country::NewZealand;
}

// Leading blanks stay, and text of blanks alone becomes empty. The result is a view into the
// argument, so it must not outlive it.
std::string_view trimTrailingBlanks(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool notBlank(std::string_view text) { return !tessaly::unicode::TrimSpace(text).empty(); }

bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so callers check the length as well.
bool allAsciiDigits(std::string_view text) {
  for (char c : text) {
    if (!asciiDigit(c)) return false;
  }
  return true;
}

bool oneOf(std::string_view field, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (field == name) return true;
  }
  return false;
}

// Every key is written on each call. For a customer that is not commercial the three name parts
// are set to empty text, not left out of the patch.
void addBillingBlock(ServiceValues& patch, const ServiceValues& customer, bool commercial) {
  patch["BILL_TO"] = ValueOf(customer, "ACCT_NAME");
  patch["BILL_PHONE"] = ValueOf(customer, "PHONE");
  patch["BILL_ST"] = ValueOf(customer, "STREET");
  patch["BILL_CITY"] = ValueOf(customer, "CITY");
  patch["BILL_STATE"] = ValueOf(customer, "STATE");
  patch["BILL_ZIP"] = ValueOf(customer, "ZIP");
  patch["BILL_SALUT"] = commercial ? ValueOf(customer, "SALUTATION") : "";
  patch["BILL_FNAME"] = commercial ? ValueOf(customer, "F_NAME") : "";
  patch["BILL_LNAME"] = commercial ? ValueOf(customer, "L_NAME") : "";
}

}  // namespace

std::string DatePicture(std::string_view country) {
  return overseas(countryOf(country)) ? "@E" : "@D";
}

std::string ShownDate(std::string_view date, std::string_view picture) {
  // Only the length and the two hyphens are tested, which is enough for the fixed offsets below to
  // be in range.
  if (picture.empty() || date.size() != 10 || date[4] != '-' || date[7] != '-') {
    return std::string(date);
  }
  const std::string_view year = date.substr(0, 4);
  const std::string_view month = date.substr(5, 2);
  const std::string_view day = date.substr(8, 2);
  const bool day_first = picture.find('E') != std::string_view::npos;
  std::string shown;
  shown.reserve(10);
  shown.append(day_first ? day : month).append("/").append(day_first ? month : day);
  return shown.append("/").append(year);
}

std::string PostalPicture(std::string_view country) {
  switch (countryOf(country)) {
    case Country::UK:
    case Country::NewZealand:
      return "@K!";
    case Country::Canada:
      return "@K !9! 9!9";
    case Country::Australia:
      return "@K 9999";
    case Country::Other:
      break;
  }
  return "@K 99999-9999";
}

bool PhoneMasked(bool configured, std::string_view country) {
  return configured && !overseas(countryOf(country));
}

std::string PhoneDefault(bool configured, std::string_view country, std::string_view area_code) {
  if (!configured) return "";
  // Overseas the area code stands alone, without parentheses: "02  " gives "02".
  if (!PhoneMasked(configured, country)) return std::string(trimTrailingBlanks(area_code));
  // Cut or padded to exactly three code points, so that the closing parenthesis lands where the
  // mask has it: "41567" gives "(415)" and an empty code gives "(   )". Decoding first keeps a
  // multi-byte character whole.
  std::u32string area = tessaly::utf8::Decode(area_code);
  area.resize(3, U' ');
  return "(" + tessaly::utf8::Encode(area) + ")";
}

bool HeaderUppercase(std::string_view field, bool configured, std::string_view country) {
  if (oneOf(field,
            {"AGENT",      "BILL_CITY", "BILL_FNAME", "BILL_LNAME", "BILL_SALUT", "BILL_ST",
             "BILL_STATE", "BILL_TO",   "CANCEL_RES", "CITY",       "COMMENTS",   "COMPANY",
             "CONFIRMED",  "F_NAME",    "L_NAME",     "PO_NO",      "SALUTATION", "SCHEDULER",
             "SOURCE",     "STATE",     "STREET",     "WORK_DAY",   "WORK_PHONE"})) {
    return true;
  }
  // Unlike WORK_PHONE, which is in the list above, these two depend on the mask: they are upper
  // case only when free text can be typed.
  if (field == "PHONE" || field == "BILL_PHONE") return !PhoneMasked(configured, country);
  if (field == "ZIP" || field == "BILL_ZIP") {
    // Derived from the picture, so the two cannot disagree: the masks with "!" (UK, New Zealand,
    // Canada) give true, the digit-only ones false.
    return PostalPicture(country).find('!') != std::string::npos;
  }
  return false;
}

std::string HeaderCharacterPicture(std::string_view field, bool configured,
                                   std::string_view country) {
  if (field == "ZIP" || field == "BILL_ZIP") return PostalPicture(country);
  if (field == "PHONE" || field == "BILL_PHONE") {
    return PhoneMasked(configured, country) ? "@K (999)999-9999" : "";
  }
  if (field == "BEST_TIME") return "99:99";
  if (field == "STATE" || field == "BILL_STATE") {
    return overseas(countryOf(country)) ? "@K !!!" : "@K !!";
  }
  return "";
}

std::string FormatPhone(bool configured, std::string_view country, std::string_view area_code,
                        std::string_view typed) {
  if (!PhoneMasked(configured, country)) return std::string(typed);
  std::string digits;
  for (char c : typed) {
    if (asciiDigit(c)) {
      digits.push_back(c);
    } else if (std::string_view("()-. +").find(c) == std::string_view::npos) {
      // One character outside the accepted set, such as the "e" of "ext 2", abandons formatting
      // and keeps the whole text as typed.
      return std::string(typed);
    }
  }
  const std::string_view area = tessaly::unicode::TrimSpace(area_code);
  // "555-0101" with area " 415 " becomes 4155550101 and then "(415)555-0101". With area "41"
  // nothing is added, and the seven digits fail the count below.
  if (digits.size() == 7 && area.size() == 3 && allAsciiDigits(area)) {
    digits.insert(0, area);
  }
  // Eleven digits, as in "1-415-555-0101", are not shortened; the typed text is returned.
  if (digits.size() != 10) return std::string(typed);
  return "(" + digits.substr(0, 3) + ")" + digits.substr(3, 3) + "-" + digits.substr(6);
}

bool ValidPhone(bool configured, std::string_view country, std::string_view text) {
  // Without the mask, a profile accepts any text, even none, while no profile requires some text.
  if (!PhoneMasked(configured, country)) return configured || !text.empty();
  // The length comes first, so the indexes after it are in range.
  return text.size() == 13 && text[0] == '(' && allAsciiDigits(text.substr(1, 3)) &&
         text[4] == ')' && allAsciiDigits(text.substr(5, 3)) && text[8] == '-' &&
         allAsciiDigits(text.substr(9, 4));
}

std::size_t PhoneInputSkip(std::string_view phone, std::string_view area_code) {
  const std::u32string runes = tessaly::utf8::Decode(phone);
  // Code point 0 is the parenthesis, 1 the first area character and 5 the first place after
  // "(415)". A blank at 1 means no area code, and a non-blank at 5 means a number has been
  // started; both give 0.
  if (runes.size() < 2 || runes[1] == U' ' || (runes.size() > 5 && runes[5] != U' ')) return 0;
  // Counts the area code without its parentheses: 3 for "(415)" with area "415".
  return tessaly::utf8::RuneCount(tessaly::unicode::TrimSpace(area_code));
}

bool HeaderWhen(std::string_view field, const HeaderAvailability& state) {
  if (field == "PO_NO") return state.UsePO && !state.PO.starts_with("INP#");
  if (field == "CITY" || field == "STATE") {
    // Going forward, both fields are skipped while the city is still the profile's own, and also
    // while ZIP is empty. Trailing blanks do not make a city different.
    return state.Backward ||
           (trimTrailingBlanks(state.City) != trimTrailingBlanks(state.DefaultCity) &&
            !state.PostalEmpty);
  }
  if (field == "BILL_CITY") return state.Backward || !state.BillingPostalEmpty;
  // The billing state follows the service postal code, as it always has.
  if (field == "BILL_STATE") return state.Backward || !state.PostalEmpty;
  if (field == "CONFIRMED") return state.Editing && state.Backward;
  if (field == "AGENT_COM" || field == "AGENT_PRC") return notBlank(state.Agent);
  if (field == "SOURCE_COM" || field == "SOURCE_PRC") return notBlank(state.Source);
  // These three are not entered in either direction; a name with no rule above is entered.
  return !oneOf(field, {"WORK_ORDER", "INVOICE_NO", "ORDER_DATE"});
}

std::string ReferenceAccountKey(std::string_view typed, std::size_t width) {
  return padNumberKey(typed, width, referenceNumberPrefix());
}

// Three outcomes: the billing block alone, the site fields plus the billing block, or the site
// fields plus the customer's separate billing name and phone. Billing is true in the first two.
CustomerHeader CustomerHeaderFields(const ServiceValues& customer, bool billing) {
  const bool commercial = ValueOf(customer, "COMMERCIAL") == "true";
  CustomerHeader out;
  if (billing) {
    addBillingBlock(out.Patch, customer, commercial);
    out.Billing = true;
    return out;
  }
  for (std::string_view field : {"PHONE", "WORK_PHONE", "SALUTATION", "F_NAME", "L_NAME", "STREET",
                                 "CITY", "STATE", "ZIP"}) {
    // A field the customer lacks still gets an entry, with no value, so the patch has the same
    // nine site keys for every customer.
    out.Patch[std::string(field)] = ValueOf(customer, field);
  }
  if (commercial) out.Patch["COMPANY"] = ValueOf(customer, "ACCT_NAME");
  const std::string_view site_bill = TextOf(customer, "SITE_BILL");
  // Only the first character counts, so "2 - site" qualifies as well as "2" and "B".
  if (site_bill.starts_with('2') || site_bill.starts_with('B')) {
    addBillingBlock(out.Patch, customer, commercial);
    out.Billing = true;
    return out;
  }
  // The billing party is someone else here. BILL_ST is emptied, and the other billing fields are
  // left out of the patch.
  out.Patch["BILL_TO"] = ValueOf(customer, "BILL_TO");
  out.Patch["BILL_PHONE"] = ValueOf(customer, "BILL_PHONE");
  out.Patch["BILL_ST"] = "";
  return out;
}

}  // namespace quillstone::orders
