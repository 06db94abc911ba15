/*
 * Extends the CUSTOMER entity in a fixed sequence and returns the SQL that goes with it. Sort
 * orders over seek columns come first, since the index SQL and the search GETs are derived from
 * them; then the entry-only company field, the labels and choices, the bindings of the form rules
 * and the form. What the rules and GETs need at run time is collected in maps and handed to one
 * customerView, which takes the place of the registered picture behaviour and keeps it inside. The
 * helpers above customerFile are pure tables or work on the entity passed to them.
 */
#include "quillstone/tessalyqs/orders/customer_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/editor/customer_form.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/file_search.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/orders/customer_view.h"
#include "quillstone/tessalyqs/orders/order_reference_conversion.h"
#include "quillstone/tessalyqs/orders/order_search.h"
#include "tessaly/app/contract.h"
#include "tessaly/definition.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;

constexpr std::string_view kTable = "CUSTOMER";
// Put before a field's name to form its seek column, which serves as both field name and column
// name: L_NAME gives qs_seek_L_NAME.
constexpr std::string_view kSeekPrefix = "qs_seek_";

// A sort order to add. Fields are listed from the most to the least significant; by_last sorts by
// last name, then by first name.
struct newOrder {
  std::string_view Name;
  std::vector<std::string_view> Fields;
};

// Fields without an entry keep the label they have, as ZIP does. The map is built on the first
// call and shared after that.
const std::map<std::string_view, std::string_view>& customerLabels() {
  static const std::map<std::string_view, std::string_view> labels = {
      {"PHONE", "Phone / customer ID"}, {"WORK_PHONE", "Work phone"},
      {"ACCT_NAME", "Customer name"},   {"F_NAME", "First name"},
      {"L_NAME", "Last name"},          {"MAIL_AS", "Mail as"},
      {"SITE_BILL", "Site / billing"},  {"BILL_PHONE", "Billing phone"},
      {"BILL_TO", "Bill to"},           {"MASTER_JOB", "Master job"},
      {"NEXT_DATE", "Next date"},       {"NEXT_TYPE", "Next action"},
      {"NEXT_NOTES", "Notes"},          {"MAIL_OK", "Send Mail"},
      {"CUST_GROUP", "Group"},          {"LAST_CALL", "Last call"},
      {"CALL_DATE", "Call date"},       {"LAST_MAIL", "Last mailing"},
      {"MAIL_DATE", "Mail date"},       {"LAST_JOB", "Last job"},
      {"LAST_TOTAL", "Last total"},     {"WORK_DATE", "Work date"},
      {"LAST_WORK", "Last work"},       {"TIMES", "Visits"},
      {"AVG_TOTAL", "Average total"},   {"LAST_WAIT", "Last wait"},
      {"AVG_WAIT", "Average wait"},     {"COMPANY_ID", "Company"},
      {"CREDIT_BAL", "Credit balance"},
  };
  return labels;
}

// Every name but NEXT_TYPE gets the site and billing roles, so call it for NEXT_TYPE and SITE_BILL
// only. The empty choice lets the field stay unset.
std::vector<dict::Choice> choicesOf(std::string_view field) {
  if (field == "NEXT_TYPE") {
    return {{"", "Not specified"}, {"M", "Mail"}, {"C", "Call"}, {"O", "Other"}};
  }
  return {
      {"", "Not specified"}, {"S", "Service location"}, {"B", "Billing account"}, {"2", "Both"}};
}

// The Help lists the bound fields may have.
std::optional<dict::Lookup> customerLookup(std::string_view field) {
  // The billing phone uses the Help list of the order header, so both places offer customers
  // alike.
  if (field == "BILL_PHONE") return OrderCustomerLookup(field);
  if (field != "AGENT" && field != "SOURCE") return std::nullopt;
  return dict::Lookup{
      .entity = field == "AGENT" ? "PERSON" : "SOURCES",
      .title = field == "AGENT" ? "Agents" : "Advertising sources",
      .columns = {{.field = "ACCT_NAME", .key = "by_ACCT_NAME", .title = "Name"},
                  {.field = "ACCT_ID", .key = "by_ACCT_ID", .title = "Account number"}},
      .returns = "ACCT_NAME",
      .allow = true};
}

// Fields that must not fall back to "@K!". Their declared picture stays empty unless the rule has
// a numeric one.
bool profilePicture(std::string_view field) {
  return field == "ZIP" || field == "PHONE" || field == "BILL_PHONE";
}

// Binds every entity field of a customer form rule to the rule and
// records the rules' When and Prepare steps.
void bindRules(dict::Entity& entity, const schema::Table& table,
               std::map<std::string, customerView::whenRule, std::less<>>& eligibility,
               std::map<std::string, bool, std::less<>>& prepare) {
  // The rules are only read here, for their names, conditions, pictures and lookup flags; none of
  // them is run.
  const entry::Definition rules = editor::CustomerFields({}, table, nullptr);
  for (const entry::Field& rule : rules.Fields) {
    // Recorded before the entity is searched, so a rule without a field of its name still has its
    // When and Prepare entries.
    eligibility[rule.Name] = rule.When;
    prepare[rule.Name] = static_cast<bool>(rule.Prepare);
    // Only fields present at this moment are bound; one appended after this call would get no
    // handler.
    for (dict::Field& field : entity.fields) {
      if (field.name != rule.Name) continue;
      field.entry = dict::EntryBinding{.when = std::string(kCustomerEntryHandler),
                                       .valid = std::string(kCustomerEntryHandler)};
      // A picture already set wins, which keeps "@K! COMBOBOX" on NEXT_TYPE. Next comes the rule's
      // numeric picture, as "999" for TIMES, and last the uppercase default, as "@K!" for L_NAME.
      if (field.picture.empty()) {
        if (!rule.NumericPicture.empty()) {
          field.picture = rule.NumericPicture;
        } else if (rule.UppercaseInput && !profilePicture(field.name)) {
          field.picture = "@K!";
        }
      }
      // BILL_PHONE gets its list whether or not its rule resolves a lookup. Other rules that
      // resolve one get the list named above, or lose any inherited lookup when there is none;
      // fields whose rules resolve nothing keep theirs.
      if (field.name == "BILL_PHONE" || (rule.ResolveLookup && customerLookup(field.name))) {
        field.lookup = customerLookup(field.name);
      } else if (rule.ResolveLookup) {
        field.lookup.reset();
      }
    }
  }
}

dict::Form customerForm(const schema::Table& table) {
  dict::Screen screen{.title = "Customer Info"};
  for (const schema::Region& region : table.Layout().Regions) {
    dict::Region out{.title = region.Title, .rows = region.Rows};
    for (std::vector<std::string>& row : out.rows) {
      // The form shows the entry-only COMPANY where the legacy layout has ACCT_NAME. The rows are
      // copies, so the catalog's layout is not changed.
      std::ranges::replace(row, std::string("ACCT_NAME"), std::string("COMPANY"));
    }
    screen.regions.push_back(std::move(out));
  }
  return dict::Form{.name = "customer", .title = "Customer Info", .screens = {std::move(screen)}};
}

}  // namespace

// `entity` grows step by step, while `application` is written only at the end, after the last step
// that can fail.
Result<tessaly::store::Migration> customerFile(dict::Entity& entity,
                                               tessaly::app::Custom& application) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  const schema::Table* table = catalog.Table(kTable);
  if (table == nullptr) return std::unexpected(Error::New("missing CUSTOMER"));

  std::vector<dict::SearchKey> added;
  std::vector<std::string> columns;
  std::vector<std::string> assignments;
  std::string sources;
  // The position counts: these follow by_phone and by_name and so become sort orders 3, 4 and 5,
  // the numbers by which the search keys below refer to them.
  const newOrder orders[] = {
      {"by_last", {"L_NAME", "F_NAME"}}, {"by_zip", {"ZIP", "CITY"}}, {"by_street", {"STREET"}}};
  for (const newOrder& order : orders) {
    // Equal keys are ordered by the tie field and then by id, so rows with the same name or street
    // still have one definite order.
    dict::SearchKey key{.name = std::string(order.Name),
                        .nulls = "last",
                        .tie_breaker = {std::string(conversion::TieField), "id"},
                        .indexed = true};
    for (std::string_view name : order.Fields) {
      const schema::Field* field = table->Field(name);
      if (field == nullptr) return std::unexpected(Errorf("missing CUSTOMER.{}", name));
      const std::string seek = std::string(kSeekPrefix) + std::string(name);
      entity.fields.push_back(dict::Field{.name = seek,
                                          .column = seek,
                                          .type = tessaly::value::Text,
                                          .width = static_cast<int>(field->Width),
                                          .blank = "empty"});
      // `columns` and `assignments` grow in step, one entry per seek column, and `sources` names
      // the fields they are computed from. It ends as L_NAME,F_NAME,ZIP,CITY,STREET, the columns
      // whose change must refresh the seek values.
      columns.push_back(seek);
      assignments.push_back(seek + "=" + store::CustomerSeekExpression(name));
      if (!sources.empty()) sources += ',';
      sources += name;
      key.parts.push_back({.field = seek});
    }
    added.push_back(key);
    entity.search_keys.push_back(std::move(key));
  }

  // The copy holds the new orders only, so no index SQL is made for by_phone and by_name. It is
  // taken after the seek fields were added, because the orders refer to them.
  dict::Entity indexed = entity;
  indexed.search_keys = added;
  TY_ASSIGN_OR_RETURN(const std::string indexes, jobKeyIndexes(*table, indexed));
  std::string sql =
      seekColumnsSQL(entity.table, columns, assignments, "customer", sources, indexes);

  auto registered = application.Entities.find(entity.name);
  // Null both when nothing is registered for the entity and when the registered record is of
  // another type; the check below turns either into the definition error.
  std::shared_ptr<const OrderReferencePictures> pictures =
      registered == application.Entities.end()
          ? nullptr
          : std::dynamic_pointer_cast<const OrderReferencePictures>(registered->second);
  if (pictures == nullptr) {
    return std::unexpected(
        Errorf("{}: CUSTOMER has no reference-field picture behaviour", tessaly::ErrDefinition));
  }

  std::map<std::string, store::OrderSearchKey, std::less<>> keys;
  // Taken by value because the width is filled in from the legacy field before the key is kept.
  for (store::OrderSearchKey key : store::fileSearchKeys().at(std::string(kTable))) {
    const schema::Field* field = table->Field(key.Field);
    if (field == nullptr) return std::unexpected(Errorf("missing CUSTOMER.{}", key.Field));
    // Index counts from 1. With five sort orders, 1 is by_phone, 3 is by_last and 5 is by_street,
    // while 0 and 6 are refused before the vector is read.
    if (key.Index < 1 || key.Index > static_cast<std::int64_t>(entity.search_keys.size())) {
      return std::unexpected(
          Errorf("{}: CUSTOMER has no sort order {}", tessaly::ErrDefinition, key.Index));
    }
    key.Width = field->Width;
    const std::string order = entity.search_keys[key.Index - 1].name;
    entity.get_keys.push_back(
        dict::SearchGET{.key = order,
                        .title = key.Title,
                        .picture = "@K!",
                        .entry = dict::EntryBinding{.when = std::string(kCustomerSearchHandler),
                                                    .valid = std::string(kCustomerSearchHandler)}});
    // The view finds a key by its order name, the same name the GET carries. The move comes last
    // since the title is still needed above.
    keys.emplace(order, std::move(key));
  }

  // Has no column of its own. It is added before the two passes below so that the rule binding can
  // find it.
  entity.fields.push_back(dict::Field{.entry_only = true,
                                      .name = "COMPANY",
                                      .label = "Company",
                                      .type = tessaly::value::Text,
                                      .width = 35,
                                      .blank = "empty"});
  entity.exposure = "crud";
  entity.delete_mode = "none";
  entity.list = table->Form().Columns;
  for (dict::Field& field : entity.fields) {
    if (field.name == "NEXT_TYPE" || field.name == "SITE_BILL") {
      // Must be set before bindRules, which would otherwise give these fields a plain picture from
      // their rule.
      field.picture = "@K! COMBOBOX";
      field.items = choicesOf(field.name);
    }
    if (auto label = customerLabels().find(field.name); label != customerLabels().end()) {
      field.label = std::string(label->second);
    }
  }
  std::map<std::string, customerView::whenRule, std::less<>> eligibility;
  std::map<std::string, bool, std::less<>> prepare;
  bindRules(entity, *table, eligibility, prepare);
  entity.forms = {customerForm(*table)};

  // One immutable view fills all six slots, so entry, display, defaults, lookup and saving work
  // from the same rules and keys. The maps are moved into it and are empty for practical use
  // afterwards.
  auto view = std::make_shared<const customerView>(
      std::move(pictures), *table, std::move(eligibility), std::move(prepare), std::move(keys));
  auto slots = std::make_shared<tessaly::app::EntityOverrides>();
  slots->FormPresentation = view;
  slots->Display = view;
  slots->FieldEntry = view;
  slots->Defaults = view;
  slots->Lookup = view;
  slots->SaveHooks = view;
  // The iterator is still good: nothing was inserted into Entities since the lookup, and a missing
  // entry has already returned an error.
  registered->second = std::move(slots);
  return tessaly::store::Migration{.Version = 13,
                                   .Name = "QS Customer sort orders",
                                   .SQL = {{std::string(conversion::Driver), std::move(sql)}}};
}

}  // namespace quillstone::tessalyqs
