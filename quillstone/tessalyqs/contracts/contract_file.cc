/*
 * Sets up the CONTRACT entity of the application by adapting the order form to recurring
 * contracts. contractFile declares the helps, the form and its entry-only fields, then registers
 * one set of overrides that joins the service field logic, the customer lookup and a contractView.
 * That view does two jobs: Layout edits the order's geometry for the contract form, and Display
 * computes the read-only values of a stored contract from its rows. The field names link the
 * parts, so a field declared here has to carry the same name in the layout and in the displayed
 * values.
 */
#include "quillstone/tessalyqs/contracts/contract_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/contract_display.h"
#include "quillstone/tessalyqs/contracts/rows.h"
#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/order_layout.h"
#include "quillstone/tessalyqs/orderform/order_lines.h"
#include "quillstone/tessalyqs/orderform/order_view.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/commission_review.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/reference/catalog_entity.h"
#include "quillstone/tessalyqs/reference/company.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/app/contract.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/entry/scroll/scroll.h"
#include "tessaly/layout/layout.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace layout = tessaly::layout;
namespace record = tessaly::record;
namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// Layout swaps the I_TIME prefix of a field name for this one and keeps the rest of the name.
constexpr std::string_view kFrequencyPrefix = "FREQUENCY";
constexpr std::string_view kTimePrefix = "I_TIME";
// The second screen keeps the customer, parties and technicians above
// this top; the order's due date, cancellation and receipt lie below it.
constexpr double kDetailBottom = 120;

dict::Field integerOffset(std::string_view name) {
  // Entry-only, so the offset belongs to the open form and not to the stored contract. It starts
  // out empty.
  return {.entry_only = true, .name = std::string(name), .type = value::Integer, .blank = "empty"};
}

// The fields the contract adds before its seek fields, in declaration
// order: its total, the service and technician GETs, the order's display
// fields but the receipt status, and the two window offsets.
std::vector<dict::Field> contractFields(const OrderServiceFields& fields) {
  std::vector<dict::Field> out;
  out.push_back({.entry_only = true,
                 .name = std::string(kContractTotalField),
                 .label = "Contract total",
                 .type = value::Decimal,
                 .scale = 2,
                 .width = 10,
                 .blank = "empty"});
  for (dict::Field& field : fields.Window().Fields()) out.push_back(std::move(field));
  // Technicians() may be null, and the form then simply has no technician fields. contractForm
  // makes the same check for its columns.
  if (const OrderTechnicianWindow* technicians = fields.Technicians()) {
    for (dict::Field& field : technicians->Fields()) out.push_back(std::move(field));
  }
  for (dict::Field& field : orderServiceReadoutFields()) {
    if (field.name != "QS_DETAIL_RECE_STATUS") out.push_back(std::move(field));
  }
  out.push_back(integerOffset(kServicesOffsetField));
  out.push_back(integerOffset(kTechniciansOffsetField));
  return out;
}

// The order form's shape with the contract's rows, names and relations;
// its windows already leave out the BONUS columns.
dict::Form contractForm(const OrderServiceFields& fields) {
  const OrderTechnicianWindow* technicians = fields.Technicians();
  const std::span<const scroll::Column> services = fields.Window().Columns();
  const std::span<const scroll::Column> rows =
      technicians ? technicians->Columns() : std::span<const scroll::Column>();
  dict::Form form = orderServicesForm(services, rows);
  // Passing the contract total here puts that field into the rows, where Layout later gives it the
  // place of BASE_PRICE.
  jobRowLists lists = jobRows(services, rows, kContractTotalField);
  form.name = std::string(kContractForm);
  form.title = "Recurring contracts";
  form.screens = {{.title = "Contract / services",
                   .regions = {{.wide = true, .rows = std::move(lists.Job)}}},
                  {.title = "Source / technicians",
                   .regions = {{.wide = true, .rows = std::move(lists.Detail)}}}};
  for (dict::ScrollWindow& window : form.scroll_windows) {
    // Every window not named "services" is tied to the technicians, so a further window would need
    // its own case here.
    window.relation = window.name == "services" ? "contract_services" : "contract_technicians";
  }
  return form;
}

}  // namespace

Result<tessaly::store::Migration> contractFile(dict::Entity& entity, app::Custom& application) {
  // The one shared object supplies the defaults, the field entry and the columns of the form,
  // which keeps them in agreement.
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<const OrderServiceFields> fields,
                      jobServiceFields(5, "CONTRACT", "CO_LINES", ApplicationCatalog(application)));
  TY_TRY(declareOrderCustomerHelp(&entity));
  TY_TRY(declareOrderPartyHelp(&entity));
  declareOrderCommissionUndo(entity);
  // Replaces the whole list of forms, while the fields below are added to those the entity already
  // has.
  entity.forms = {contractForm(*fields)};
  for (dict::Field& field : contractFields(*fields)) entity.fields.push_back(std::move(field));

  const auto view = std::make_shared<const contractView>();
  app::EntityOverrides record;
  record.Defaults = fields;
  record.FieldEntry = fields;
  record.Lookup = std::make_shared<const OrderCustomerHelp>();
  record.Display = view;
  record.FormPresentation = view;
  // The search wraps the form root it finds as the entity's hook value in
  // its order view, which becomes the record's field entry.
  application.Entities[entity.name] = fields;
  // The order matters: the search needs `fields` registered under the entity's name, and the
  // wrapped value has to be read back before the final overrides take its place.
  Result<tessaly::store::Migration> search = jobFileSearch(entity, application, 16, "Contract");
  if (search) {
    // The cast gives null if the hook value is not a FieldEntry. If the search fails this step is
    // skipped, the plain `fields` stay in use and the error is returned at the end.
    record.FieldEntry =
        std::dynamic_pointer_cast<const app::FieldEntry>(application.Entities[entity.name]);
  }
  application.Entities[entity.name] = std::make_shared<const app::EntityOverrides>(record);
  return search;
}

Result<nlohmann::json> contractView::Layout(const tessaly::Context& ctx,
                                            const app::Session& session, std::string_view entity,
                                            std::string_view form) const {
  // For another entity or form the answer is a JSON null instead of an error.
  if (entity != "CONTRACT" || form != kContractForm) return nlohmann::json(nullptr);
  TY_ASSIGN_OR_RETURN(layout::Form document, orderServicesGeometry());
  std::vector<layout::Control>& job = document.screens[0].controls;
  // Removes buttons from the first screen only; the second is cut by position further down.
  std::erase_if(job, [](const layout::Control& control) { return control.kind == "button"; });
  for (layout::Control& control : job) {
    if (control.id == "label-16") control.bounds.y = 104;
    // Puts the label at y 175, the same height as the status field added below.
    if (control.id == "label-18") control.bounds.y = 175;
    if (control.id == "column-189") control.text = "Freq";
    if (control.id == "field-BASE_PRICE") control.field = std::string(kContractTotalField);
    // Only the prefix changes: a field I_TIME1 would become FREQUENCY1 with the ID
    // field-FREQUENCY1. The column heading is changed to "Freq" to match.
    if (control.field.starts_with(kTimePrefix)) {
      control.field = std::string(kFrequencyPrefix) + control.field.substr(kTimePrefix.size());
      control.id = "field-" + control.field;
    }
  }
  job.push_back({.id = "contract-status",
                 .kind = "field",
                 .bounds = {36, 175, 236, 9},
                 .field = std::string(kJobStatusField)});
  // The top edge decides: a control at y 119 stays even if it reaches further down, and one at y
  // 120 goes.
  std::erase_if(document.screens[1].controls,
                [](const layout::Control& control) { return control.bounds.y >= kDetailBottom; });
  return companyLayout(ctx, session, std::move(document));
}

Result<record::ValueMap> contractView::Display(const tessaly::Context& ctx,
                                               const app::Session& session,
                                               tessaly::store::Reader& reader,
                                               const record::Record& contract) const {
  // Contract rows are looked up by a single integer ID, so a record without an ID or with a
  // composite one is refused before any read.
  if (contract.Entity != "CONTRACT" || !contract.ID || contract.ID->size() != 1) {
    return std::unexpected(Error::New("contract display requires a stored contract"));
  }
  TY_ASSIGN_OR_RETURN(const store::Record stored, legacyStoredRecord(&contract));
  record::ValueMap out;
  // The summary goes in first, so a value set further down wins if both use the same name. A
  // record without values counts as an empty one.
  for (auto& [name, v] : orderDetailSummary(contract.Values.value_or(record::ValueMap{}))) {
    out[name] = std::move(v);
  }
  std::vector<store::Record> rows[2];
  // The order is fixed: index 0 holds the service rows and index 1 the technician rows, and both
  // the projection and the line count below rely on it.
  const std::string_view entities[2] = {"CO_LINES", "TE_LINES"};
  for (std::size_t i = 0; i < 2; ++i) {
    TY_ASSIGN_OR_RETURN(const std::vector<record::Line> lines,
                        contractRows(ctx, reader, contract, entities[i]));
    for (const record::Line& line : lines) {
      // Relies on contractRows returning stored rows only, since Base is dereferenced without a
      // check.
      TY_ASSIGN_OR_RETURN(store::Record row, legacyStoredRecord(&*line.Base));
      rows[i].push_back(std::move(row));
    }
  }
  // The date comes from the session's business date and not from the clock, so the display follows
  // the day the session works in.
  TY_ASSIGN_OR_RETURN(const store::OrderDisplay display,
                      store::ProjectContractDisplay(rows[0], rows[1],
                                                    session.BusinessDate.String(), stored));
  TY_ASSIGN_OR_RETURN(out["QS_DETAIL_ADDRESS"], value::NewText(display.ServiceAddress));
  TY_ASSIGN_OR_RETURN(out[std::string(kJobStatusField)], value::NewText(display.Status));
  out[std::string(kLineNumberField)] = value::NewInteger(0);
  out[std::string(kUsedLinesField)] = value::NewInteger(static_cast<std::int64_t>(rows[0].size()));
  // The total arrives as text and is parsed to hundredths: "125.50" becomes 12550, and
  // NewDecimal(12550, 2) is 125.50 again. The scale must stay equal to the 2 declared for the
  // field in contractFields.
  TY_ASSIGN_OR_RETURN(const std::int64_t cents, tessaly::decimal::Parse(display.ScreenTotal, 2));
  TY_ASSIGN_OR_RETURN(out[std::string(kContractTotalField)], value::NewDecimal(cents, 2));
  return out;
}

}  // namespace quillstone::tessalyqs
