/*
 * Turns the REGISTER entity into the cash register file and answers the framework's questions
 * about it at run time. registerFile edits the entity in place once, then derives the index
 * migration from the finished result. The registerBehavior methods work per request on the reader
 * and session they are given: they choose the phone picture, judge typed values, compute the
 * display fields of a stored receipt and supply the layout. Names hold the two halves together:
 * the handler names set on the Search GETs come back in Valid, and the entry-only fields added to
 * the entity are the keys Display fills.
 */
#include "quillstone/tessalyqs/posting/register_file.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/editor/receipt.h"
#include "quillstone/orders/header.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/order_accounts.h"
#include "quillstone/tessalyqs/reference/company.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

constexpr std::string_view kLayoutFile = "register_layout.json";
// Names both a sort order and the Search GET that uses it, and is what Picture compares the field
// with, so these places must change together.
constexpr std::string_view kPhoneGet = "phone";
constexpr std::string_view kNumberGet = "receipt_number";
// Agrees with the picture "999999" of the receipt number GET, which lets at most six digits be
// typed.
constexpr int kReceiptNumberWidth = 6;
constexpr std::string_view kAmountPicture = "999,999.99";

struct caption {
  std::string_view field;
  std::string_view label;
};
// Matched by field name in registerFile. A field not listed here keeps the label it came with.
constexpr caption kCaptions[] = {
    {"CUST_ID", "Phone"},
    {"CUST_NAME", "Name"},
    {"LAST_DATE", "Entered"},
    {"RECEIPT_NO", "Receipt number"},
    {"RECE_DATE", "Transaction date"},
    {"AMOUNT", "Receipt amount"},
    {"CHECK_AMN", "Check"},
    {"CHECK_NO", "Check number"},
    {"CHECK_DATE", "Check date"},
    {"CRED_AMN", "Charge"},
    {"CRED_NO", "Card number"},
    {"CRED_DATE", "Expiration"},
    {"CASH_AMN", "Cash"},
    {"OTHER_AMN", "Other"},
    {"EXPLAIN", "Explain"},
    {"OVER_SHORT", "Over/Short"},
    {"RECE_DESC", "Notes"},
    {"COMPANY_ID", "Company"},
};
constexpr std::string_view kAmounts[] = {"AMOUNT",    "CASH_AMN",  "CRED_AMN",
                                         "CHECK_AMN", "OTHER_AMN", "OVER_SHORT"};

// An indexed sort order over the given fields. Rows without a value come last, and rows equal in
// the fields are ordered by the tie field and then by id, so two receipts of one phone number
// still have a fixed order.
dict::SearchKey sortOrder(std::string name, std::vector<std::string> fields) {
  dict::SearchKey key{.name = std::move(name),
                      .nulls = "last",
                      .tie_breaker = {std::string(conversion::TieField), "id"},
                      .indexed = true};
  for (std::string& field : fields) key.parts.push_back({.field = std::move(field)});
  return key;
}

// A field that belongs to entry and display but is not stored in the table.
dict::Field entryOnly(std::string name, std::string label, value::Kind kind, int width,
                      std::string picture = "") {
  dict::Field field{.entry_only = true,
                    .name = std::move(name),
                    .label = std::move(label),
                    .type = kind,
                    .width = width,
                    .picture = std::move(picture),
                    .blank = "empty"};
  // Decimal fields carry two places, and other kinds keep the default scale.
  if (kind == value::Decimal) field.scale = 2;
  return field;
}

// Each inner list is one row of the screen. The rows name stored fields and the four entry-only
// ones alike, so registerFile has to add the latter to the entity for the names to resolve.
dict::Form receiptsForm() {
  using Rows = std::vector<std::vector<std::string>>;
  return dict::Form{
      .name = std::string(kReceiptsForm),
      .title = "Receipts",
      .screens = {dict::Screen{
          .title = "Receipts",
          .regions = {
              dict::Region{
                  .title = "Customer's Information",
                  .rows = Rows{{"WORK_ORDER", "CUST_ID", "CUST_NAME"}, {"CUSTOMER_ADDRESS"}}},
              dict::Region{.title = "Receipt Information",
                           .rows = Rows{{"RECEIPT_STATUS", "LAST_DATE"},
                                        {"RECEIPT_NO", "RECE_DATE", "CUSTOMER_BALANCE"},
                                        {"AMOUNT"},
                                        {"CHECK_AMN", "CHECK_NO", "CHECK_DATE"},
                                        {"CRED_AMN", "CRED_NO", "CRED_DATE"},
                                        {"CASH_AMN"},
                                        {"OTHER_AMN", "EXPLAIN"},
                                        {"OVER_SHORT", "RECE_DESC"},
                                        {"COMPANY_ID"}}},
          }}}};
}

// The field as text. A record without values, an absent field and a value catalogString gives no
// string for all read as "", so callers cannot tell these apart from a blank field.
std::string textOf(const tessaly::record::Record& record, std::string_view field) {
  if (!record.Values) return "";
  const auto found = record.Values->find(std::string(field));
  if (found == record.Values->end()) return "";
  return catalogString(found->second).value_or("");
}

}  // namespace

Result<tessaly::layout::Form> registerResource() {
  std::string_view bytes;
  // When no embedded file has the layout's name, bytes stays empty. Empty input is not valid JSON,
  // so that case ends in the "invalid JSON" error below.
  for (const tessaly::EmbeddedFile& file : registerGeometry()) {
    if (file.name == kLayoutFile) bytes = file.bytes;
  }
  // The false argument turns parse exceptions off, and a bad document comes back as a discarded
  // value instead.
  nlohmann::json tree = nlohmann::json::parse(bytes, nullptr, false);
  if (tree.is_discarded()) return std::unexpected(Error::New("receipts layout: invalid JSON"));
  // Parsing can succeed and still yield no form, which is why the optional is tested separately
  // from the error.
  TY_ASSIGN_OR_RETURN(std::optional<tessaly::layout::Form> form, tessaly::layout::Parse(tree));
  if (!form) return std::unexpected(Error::New("receipts layout: no document"));
  return std::move(*form);
}

Result<tessaly::store::Migration> registerFile(dict::Entity& entity) {
  // Read before the entity is touched, so a missing table leaves it unchanged. A failure in the
  // binding or index steps further down returns with the entity already edited.
  TY_ASSIGN_OR_RETURN(const schema::Table table,
                      runtimeTable(kRegisterEntity, "REGISTER structure missing"));
  // The second field settles the order within the first: receipts of one transaction date, for
  // instance, follow their receipt numbers.
  entity.search_keys = {
      sortOrder("transaction_date", {"RECE_DATE", "RECEIPT_NO"}),
      sortOrder("phone", {"CUST_ID"}),
      sortOrder("receipt_number", {"RECEIPT_NO"}),
      sortOrder("entry_date", {"LAST_DATE", "RECEIPT_NO"}),
      sortOrder("customer_name", {"CUST_NAME"}),
  };
  // Shared by the phone and receipt number GETs. Valid tells them apart by field and checks only
  // the number, while the name GET has no handler.
  const dict::EntryBinding search{.when = std::string(kRegisterSearchHandler),
                                  .valid = std::string(kRegisterSearchHandler)};
  entity.get_keys = {
      dict::SearchGET{
          .key = std::string(kPhoneGet), .title = "Phone", .picture = "@K!", .entry = search},
      dict::SearchGET{.key = "customer_name", .title = "Name", .picture = "@K!"},
      dict::SearchGET{.key = std::string(kNumberGet),
                      .title = "Receipt number",
                      .picture = "999999",
                      .entry = search},
  };
  entity.list = {"RECEIPT_NO", "RECE_DATE", "CUST_NAME", "AMOUNT", "RECE_TYPE"};
  // Done before the entry-only fields are appended, because growing the vector inside this loop
  // would invalidate its iterators. The appended fields bring their own labels and pictures.
  for (dict::Field& field : entity.fields) {
    for (const caption& c : kCaptions) {
      if (field.name == c.field) field.label = std::string(c.label);
    }
    for (std::string_view amount : kAmounts) {
      if (field.name == amount) field.picture = std::string(kAmountPicture);
    }
  }
  entity.fields.push_back(entryOnly("WORK_ORDER", "Job number", value::Text, 5));
  entity.fields.push_back(entryOnly("CUSTOMER_ADDRESS", "Address", value::Text, 160));
  entity.fields.push_back(entryOnly("RECEIPT_STATUS", "Status", value::Text, 32));
  // Its picture has one more whole digit than the receipt amounts: 9,999,999.99 against
  // 999,999.99.
  entity.fields.push_back(
      entryOnly("CUSTOMER_BALANCE", "Customer balance", value::Decimal, 14, "9,999,999.99"));
  entity.forms = {receiptsForm()};

  dict::Dictionary one;
  // Copies the entity, so this must follow the last edit above. A sort order or field added later
  // would be absent from the model and its indexes.
  one.entities.push_back(entity);
  TY_ASSIGN_OR_RETURN(const tessaly::store::keycodec::Model model,
                      tessaly::store::keycodec::Bind(one, {}));
  TY_ASSIGN_OR_RETURN(std::string indexes,
                      conversion::conversionSearchIndexes(table, entity, model, false));
  return tessaly::store::Migration{.Version = 10,
                                   .Name = "QS Cash Register sort orders",
                                   .SQL = {{std::string(conversion::Driver), std::move(indexes)}}};
}

// These are the names Valid compares eval.Handler with. A handler name used in an entry binding
// but not listed here would not be announced as belonging to this object.
std::vector<std::string> registerBehavior::EntryHandlers() const {
  return {std::string(kRegisterSearchHandler), std::string(kRegisterGetHandler)};
}

Result<tessaly::dict::Picture> registerBehavior::Picture(const tessaly::Context& ctx,
                                                         const tessaly::app::Session& session,
                                                         tessaly::store::Reader* reader,
                                                         std::string_view field) const {
  // Returns before the profile is read, so fields other than the two phone ones cost no read.
  if (field != kPhoneGet && field != "CUST_ID") return tessaly::dict::Picture{};
  // The caller's reader comes first, so that the profile is read in the same view as the rest of
  // the request. The session's tables serve only when there is none.
  tessaly::store::Reader* source = reader != nullptr ? reader : session.Tables.get();
  if (source == nullptr)
    return std::unexpected(Error::New("Receipt entry requires application tables"));
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, *source, session.Principal));
  const std::string country = profile.Text("COUNTRY");
  // A profile ID of 0 means the user has no profile, and PhoneMasked is told so along with the
  // country. Without masking the result is "@K!", the picture the phone GET also declares.
  const bool masked = orders::PhoneMasked(profile.ID != 0, country);
  if (!masked) return tessaly::dict::Picture{"@K!"};
  return tessaly::dict::Picture{orders::HeaderCharacterPicture("PHONE", masked, country)};
}

Result<tessaly::entry::Result> registerBehavior::Valid(const tessaly::Context& ctx,
                                                       const tessaly::app::Session& session,
                                                       tessaly::store::Reader* reader,
                                                       tessaly::record::Draft& draft,
                                                       const tessaly::entry::Eval& eval) const {
  // Both handler and field must match, because the phone GET has the same handler. A typed 123
  // becomes 000123, and a phone search falls through to the acceptance at the end.
  if (eval.Handler == kRegisterSearchHandler && eval.Field == kNumberGet) {
    return paddedSearchNumber(draft, kNumberGet, kReceiptNumberWidth,
                              "Enter a receipt number of up to six digits.");
  }
  // The false marks departure from the field, as opposed to arrival.
  if (eval.Handler == kRegisterGetHandler) return run(ctx, session, reader, draft, eval, false);
  return tessaly::entry::Result{.Accept = true};
}

// Computes the four entry-only fields of a stored receipt, which have no column to be read from.
// The steps return on their first error, so the map is either complete or not given.
Result<tessaly::record::ValueMap> registerBehavior::Display(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, const tessaly::record::Record& record) const {
  const std::string phone = textOf(record, "CUST_ID");
  const std::string name = textOf(record, "CUST_NAME");
  CanonicalOrderCustomerReader customers(reader);
  // Phone and name together pick the customer, and the same pair selects the balance below, so
  // address and balance concern the same party.
  TY_ASSIGN_OR_RETURN(const store::Record customer, customers.FindOrderCustomer(ctx, phone, name));
  TY_ASSIGN_OR_RETURN(const CustomerBalance balance,
                      ReadCustomerBalance(ctx, reader, phone, name, session.BusinessDate));
  TY_ASSIGN_OR_RETURN(value::Value address, value::NewText(editor::customerAddress(customer)));
  TY_ASSIGN_OR_RETURN(value::Value open, value::NewDecimal(balance.Balance, 2));
  // Only a type of exactly "V" counts as voided. A missing type reads as "" and leaves the status
  // blank.
  TY_ASSIGN_OR_RETURN(value::Value status,
                      value::NewText(textOf(record, "RECE_TYPE") == "V" ? "*** Voided ***" : ""));
  TY_ASSIGN_OR_RETURN(value::Value job, value::NewText(""));
  // The keys must stay equal to the names registerFile appends to the entity.
  return tessaly::record::ValueMap{{"CUSTOMER_ADDRESS", std::move(address)},
                                   {"CUSTOMER_BALANCE", std::move(open)},
                                   {"RECEIPT_STATUS", std::move(status)},
                                   {"WORK_ORDER", std::move(job)}};
}

Result<nlohmann::json> registerBehavior::Layout(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                std::string_view entity,
                                                std::string_view form) const {
  // A null document tells the caller there is no layout from here for that entity or form.
  if (entity != kRegisterEntity || form != kReceiptsForm) return nlohmann::json();
  // The embedded document is decoded afresh on each call, so companyLayout receives a form of its
  // own and can adapt it to the user without affecting other requests.
  TY_ASSIGN_OR_RETURN(tessaly::layout::Form document, registerResource());
  return companyLayout(ctx, session, std::move(document));
}

}  // namespace quillstone::tessalyqs
