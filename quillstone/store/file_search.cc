/*
 * Offers the search keys of the reference files and turns typed text into the form their indexes
 * hold. normalizeFileSearch borrows the order search rules by renaming the field, then gives
 * complete identifier numbers their stored form. CustomerSeekExpression builds the matching key in
 * SQL, so both sides of a customer comparison must keep the same trimming and upper-casing.
 */
#include "quillstone/store/file_search.h"

#include "quillstone/numbering/numbering.h"
#include "quillstone/store/sql_identifier.h"

namespace quillstone::store {
namespace {

// The order search rules a field is normalised by.
std::string_view normalisationKind(std::string_view field) {
  // The register's customer ID is a telephone number, so 1234567 must take the same mask as PHONE.
  if (field == "CUST_ID") return "PHONE";
  if (field == "ACCT_NAME" || field == "CUST_NAME" || field == "ITEM_NAME" ||
      field == "SCHEDULER") {
    return "COMPANY";
  }
  return field;
}

}  // namespace

const std::map<std::string, std::vector<OrderSearchKey>>& fileSearchKeys() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::map<std::string, std::vector<OrderSearchKey>> keys = {
      {"CUSTOMER",
       {{.Field = "PHONE", .Title = "Phone / customer ID", .Index = 1},
        {.Field = "ACCT_NAME", .Title = "Customer name", .Index = 2},
        {.Field = "L_NAME", .Title = "Last name", .Index = 3},
        {.Field = "STREET", .Title = "Street", .Index = 5}}},
      {"CATALOG",
       {{.Field = "ITEM_ID", .Title = "Item number", .Index = 1},
        {.Field = "ITEM_NAME", .Title = "Item name", .Index = 2}}},
      {"PERSON",
       {{.Field = "ACCT_ID", .Title = "Account number", .Index = 1},
        {.Field = "ACCT_NAME", .Title = "Name", .Index = 2}}},
      {"SOURCES",
       {{.Field = "ACCT_ID", .Title = "Account number", .Index = 1},
        {.Field = "ACCT_NAME", .Title = "Name", .Index = 2}}},
      {"REGISTER",
       {{.Field = "CUST_ID", .Title = "Phone / customer ID", .Index = 2},
        {.Field = "CUST_NAME", .Title = "Customer name", .Index = 5},
        {.Field = "RECEIPT_NO", .Title = "Receipt number", .Index = 3}}},
      {"ZIP", {{.Field = "ZIP", .Title = "Postal code", .Index = 1}}},
      {"ROUTES", {{.Field = "SCHEDULER", .Title = "Crew / route", .Index = 1}}},
      {"SCHEDULE", {{.Field = "SCHEDULER", .Title = "Calendar", .Index = 2}}},
  };
  return keys;
}

Result<std::string> normalizeFileSearch(const OrderSearchKey& key, std::string_view text,
                                        bool incremental, const FileSearchOptions& options) {
  // The renamed field lives in a copy; the identifier test below still needs the file's own field
  // name.
  OrderSearchKey as_order = key;
  as_order.Field = normalisationKind(key.Field);
  const OrderSearchOptions order_options{
      .PhoneMasked = options.PhoneMasked, .AreaCode = options.AreaCode, .Country = options.Country};
  const bool order_phone = options.Table == "ORDERS" || options.Table == "CONTRACT";
  TY_ASSIGN_OR_RETURN(std::string out,
                      normalizeSearchKey(order_options, as_order, text, incremental, order_phone));
  // Padding waits until typing ends: with width 5, 12 becomes 00012, but while typing it stays 12
  // and can still match as a prefix. Blank text stays empty and is not padded into a number.
  if (!out.empty() && !incremental &&
      (key.Field == "ITEM_ID" || key.Field == "ACCT_ID" || key.Field == "RECEIPT_NO")) {
    auto identifier = numbering::SearchIdentifier(out, static_cast<int>(key.Width));
    if (!identifier) return std::unexpected(Error(ErrInvalid));
    return *std::move(identifier);
  }
  return out;
}

std::string CustomerSeekExpression(std::string_view field) {
  const std::string column = QuoteIdentifier(field);
  // A NULL field becomes an empty text, since NULL would otherwise pass through the trimming and
  // casing and match no comparison.
  const std::string text =
      field == "STREET" ? smartStreetSQL(column) : "COALESCE(" + column + ",'')";
  return sqlSearchUpper("rtrim(" + text + ")");
}

}  // namespace quillstone::store
