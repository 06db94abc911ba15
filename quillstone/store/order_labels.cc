/*
 * Works out the texts one order label needs, with customers found by a fixed-width key of phone
 * and account name. The widths come from the catalogue first, Add then files the customers, and
 * Columns looks up orders in that map. Both sides build the key with the same function, so padding
 * and cutting cannot make them differ.
 */
#include "quillstone/store/order_labels.h"

#include "quillstone/store/names.h"
#include "quillstone/store/register_report.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {

namespace {

// A missing table or field gives 0, which reportFixed turns into empty text, so that part drops
// out of a key instead of failing.
int fieldWidth(const schema::Catalog& catalog, std::string_view table, std::string_view field) {
  const schema::Table* found = catalog.Table(table);
  if (!found) return 0;
  const schema::Field* column = found->Field(field);
  return column ? column->Width : 0;
}

bool blank(std::string_view text) { return tessaly::unicode::TrimSpace(text).empty(); }

}  // namespace

std::string reportFixed(std::string_view text, int width) {
  // Must come before the cast, which would turn a negative width into a huge count.
  if (width < 1) return {};
  return FirstCharacters(text, static_cast<std::size_t>(width), true);
}

const std::map<std::string, std::string>& labelFields() {
  static const std::map<std::string, std::string> fields = {
      {"1", "WORK_ORDER"}, {"2", "L_NAME"}, {"3", "BILL_TO"}, {"6", "SOURCE"},
      {"7", "PHONE"},      {"8", "ZIP"},    {"9", "AGENT"},   {"10", "COMPANY"},
  };
  return fields;
}

OrderLabels NewOrderLabels(const schema::Catalog& catalog) {
  return OrderLabels{
      .phone = fieldWidth(catalog, "CUSTOMER", "PHONE"),
      .account = fieldWidth(catalog, "CUSTOMER", "ACCT_NAME"),
      .bill = fieldWidth(catalog, "ORDERS", "BILL_TO"),
      .first = fieldWidth(catalog, "ORDERS", "F_NAME"),
      .last = fieldWidth(catalog, "ORDERS", "L_NAME"),
  };
}

std::string OrderLabels::key(std::string_view number, std::string_view name) const {
  return reportFixed(number, phone) + reportFixed(name, account);
}

void OrderLabels::Add(std::string_view identity, const Values& customer) {
  // try_emplace leaves an existing entry alone: when customers "7" and then "9" share a key, "7"
  // stays.
  customers.try_emplace(key(Text(customer, "PHONE"), Text(customer, "ACCT_NAME")), identity);
}

std::map<std::string, std::string> OrderLabels::Columns(const Values& order,
                                                        std::string_view party,
                                                        std::string_view sort) const {
  const std::string company = Text(order, "COMPANY");
  std::string number = Text(order, "PHONE");
  std::string name = company;
  if (blank(company)) {
    // The inner parts lose their blanks so that "Mr  ", "Ann " and "Lee" join as "Mr Ann Lee", the
    // form an account name has. L_NAME needs no trimming, since the result is padded or cut
    // anyway.
    name = reportFixed(std::string(TrimTrailingBlanks(Text(order, "SALUTATION"))) + " " +
                           std::string(TrimTrailingBlanks(Text(order, "F_NAME"))) + " " +
                           Text(order, "L_NAME"),
                       bill);
  }
  const bool billing = party == "B";
  if (billing) {
    number = Text(order, "BILL_PHONE");
    name = Text(order, "BILL_TO");
  }
  // Fixed columns let private names sort by last name, then first name. With widths of 15 the key
  // has 15 + 1 + 15 + 4 = 35 characters.
  const std::string companyKey =
      blank(company) ? reportFixed(Text(order, "L_NAME"), last) + " " +
                           reportFixed(Text(order, "F_NAME"), first) + "    "
                     : company;
  const auto field = labelFields().find(std::string(sort));
  // A sort without an entry in labelFields gives an empty query instead of an error.
  const std::string query = field == labelFields().end() ? "" : Text(order, field->second);

  const std::string labelKey = key(number, name);
  const auto customer = customers.find(labelKey);
  return {
      {"R.RECIPIENT", customer == customers.end() ? "K:" + labelKey : customer->second},
      {"R.CONTACT", reportContact(order, billing)},
      {"R.COMPANY_KEY", companyKey},
      {"R.QUERY", query},
  };
}

}  // namespace quillstone::store
