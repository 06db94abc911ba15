/*
 * Describes the Orders screens twice from one set of field names. orderServicesForm declares rows
 * and scroll windows from the column lists it is given, while orderFormLayout decodes the embedded
 * JSON through orderServicesGeometry, adjusts it, adds the mobile sections and hands the result to
 * companyLayout. The two descriptions meet only through strings, such as the window names
 * "services" and "technicians" and the QS_ field names, so a rename must be made in both.
 * orderDetailSummary and projectLineNumbers compute values for six of the fields that
 * orderServiceReadoutFields defines.
 */
#include "quillstone/tessalyqs/orderform/order_layout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "quillstone/tessalyqs/orderform/order_lines.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/reference/company.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace layout = tessaly::layout;
namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::Result;
using Rows = std::vector<std::vector<std::string>>;

constexpr std::string_view kGeometryFile = "order_layout.json";
// Passed on to the technicians scroll window as its offset field; the services window takes
// kServicesOffsetField from order_lines.h, which serviceOffset reads too.
constexpr std::string_view kTechniciansOffsetField = "QS_TECHNICIANS_OFFSET";

// The quick-receipt fields with a row of their own on the second screen;
// the receipt type has none.
constexpr std::string_view kReceiptRows[] = {
    "RECE_DATE", "AMOUNT",   "CHECK_AMN", "CHECK_NO",  "CHECK_DATE", "CRED_AMN",  "CRED_NO",
    "CRED_DATE", "CASH_AMN", "OTHER_AMN", "EXPLAIN",   "OVER_SHORT", "RECE_DESC"};

// The designators must follow the declaration order of dict::Field, which is why entry_only comes
// before the name. An omitted picture stays empty; the two integer counters pass one.
dict::Field readout(std::string name, std::string label, value::Kind kind, int width,
                    std::string picture = "") {
  return {.entry_only = true,
          .name = std::move(name),
          .label = std::move(label),
          .type = kind,
          .width = width,
          .picture = std::move(picture),
          .blank = "empty"};
}

// Falls back to empty text when NewText refuses the input, so one bad value blanks its own field
// and orderDetailSummary needs no error path.
value::Value textValue(std::string_view text) {
  Result<value::Value> made = value::NewText(text);
  return made ? std::move(*made) : *value::NewText("");
}

// An absent key gives the same empty string as a value that prints empty, so callers cannot tell
// the two apart.
std::string canonical(const tessaly::record::ValueMap& values, std::string_view field) {
  auto found = values.find(std::string(field));
  return found == values.end() ? std::string() : found->second.String();
}

// One row per visible slot: the GET of every column at that slot.
Rows slotRows(std::span<const scroll::Column> columns, bool without_bonus) {
  Rows rows;
  // The first column decides the number of slots, and the loop indexes the others without a check,
  // so each column needs at least as many GETs as the first. Six technician columns with two GETs
  // each, BONUS left out, give two rows of five: TECH1 to TECH_COM1, then TECH2 to TECH_COM2.
  const std::size_t slots = columns.empty() ? 0 : columns.front().GETs.size();
  for (std::size_t slot = 0; slot < slots; ++slot) {
    std::vector<std::string>& row = rows.emplace_back();
    for (const scroll::Column& column : columns) {
      if (without_bonus && column.Source == "BONUS") continue;
      row.push_back(column.GETs[slot]);
    }
  }
  return rows;
}

dict::ScrollWindow scrollWindow(std::string name, std::string relation, std::string offset,
                                std::span<const scroll::Column> columns) {
  dict::ScrollWindow window{.name = std::move(name),
                            .relation = std::move(relation),
                            .offset = std::move(offset)};
  for (const scroll::Column& column : columns) {
    // Leaves out the same column that slotRows drops for the technicians, so that their window
    // does not list GETs that have no row on the screen.
    if (column.Source == "BONUS") continue;
    window.columns.push_back({.source = column.Source, .fields = column.GETs});
  }
  return window;
}

// `window` must equal the name of a scroll window declared in orderServicesForm, as that string is
// the link between the bar and its rows.
layout::Control scrollbar(std::string id, std::string window, std::string title,
                          layout::Rect bounds) {
  return {.window = std::move(window),
          .id = std::move(id),
          .kind = "scrollbar",
          .bounds = bounds,
          .title = std::move(title)};
}

using Names = std::vector<std::string>;

// Mind the argument order: `compact` comes last here although it is the first member set. Sections
// backed by a scroll window pass empty fields and summary and set their columns afterwards.
layout::MobileSection section(std::string title, Names fields, Names summary, Names compact = {}) {
  return {.compact = std::move(compact),
          .title = std::move(title),
          .fields = std::move(fields),
          .summary = std::move(summary)};
}

std::vector<layout::MobileSection> jobSections() {
  std::vector<layout::MobileSection> out;
  out.push_back(section("Job and invoice",
                        {"WORK_ORDER", "INVOICE_NO", "PO_NO", "CONFIRMED", "ORDER_DATE"},
                        {"WORK_ORDER", "INVOICE_NO"}));
  out.push_back(section("Service site",
                        {"COMPANY", "PHONE", "WORK_PHONE", "SALUTATION", "F_NAME", "L_NAME",
                         "STREET", "CITY", "STATE", "ZIP"},
                        {"COMPANY", "F_NAME", "L_NAME", "STREET", "CITY", "STATE", "ZIP", "PHONE"},
                        {"STATE", "ZIP"}));
  // out.back() is the section just pushed, so this line must stay directly behind its push_back.
  // The site and billing sections carry the same group name.
  out.back().tab_group = "Addresses";
  out.push_back(section("Billing",
                        {"BILL_TO", "BILL_PHONE", "BILL_SALUT", "BILL_FNAME", "BILL_LNAME",
                         "BILL_ST", "BILL_CITY", "BILL_STATE", "BILL_ZIP"},
                        {"BILL_TO", "BILL_FNAME", "BILL_LNAME"}, {"BILL_STATE", "BILL_ZIP"}));
  out.back().tab_group = "Addresses";
  out.push_back(section("Company", {"COMPANY_ID"}, {"COMPANY_ID"}));
  // The cells come from the "services" window, so fields and summary stay empty. Columns are named
  // by source, without a slot number: QUANTITY here, but QUANTITY1 to QUANTITY5 in the rows of
  // jobRows.
  layout::MobileSection services =
      section("Services", {}, {}, {"ROOM_LEN", "ROOM_WID", "I_UNIT", "QUANTITY", "I_TIME", "I_TAX"});
  services.insert = "insert_service";
  services.columns = {"I_NAME", "QUANTITY", "PRICE"};
  services.window = "services";
  services.item = "Service";
  out.push_back(std::move(services));
  // One list serves as both the full and the compact fields. BASE_PRICE is also the total that
  // orderServicesForm passes to jobRows.
  const Names totals = {"TIME_TOTAL", "TAX_TOTAL", "OTHER_TAX", "BASE_PRICE"};
  out.push_back(section("Job total", totals, {"TIME_TOTAL", "BASE_PRICE"}, totals));
  out.push_back(section("Status", {std::string(kJobStatusField)}, {std::string(kJobStatusField)}));
  const Names schedule = {"SCHEDULER", "WORK_DAY", "WORK_DATE", "WORK_TIME", "BEST_TIME"};
  out.push_back(section("Scheduling", schedule, schedule,
                        {"WORK_DAY", "WORK_DATE", "WORK_TIME", "BEST_TIME"}));
  out.back().shortcut = "F9";
  out.push_back(section("Notes", {"COMMENTS"}, {"COMMENTS"}));
  return out;
}

std::vector<layout::MobileSection> detailSections() {
  std::vector<layout::MobileSection> out;
  const Names customer = {"QS_DETAIL_ORDER", "QS_DETAIL_PHONE", "QS_DETAIL_NAME",
                          "QS_DETAIL_ADDRESS"};
  out.push_back(section("Customer", customer, customer, {"QS_DETAIL_ORDER", "QS_DETAIL_PHONE"}));
  out.push_back(section("Source",
                        {"SOURCE", "SOURCE_PRC", "SOURCE_COM", "AGENT", "AGENT_PRC", "AGENT_COM"},
                        {"SOURCE", "AGENT"},
                        {"SOURCE_PRC", "SOURCE_COM", "AGENT_PRC", "AGENT_COM"}));
  layout::MobileSection technicians =
      section("Technicians", {}, {}, {"TIME", "LABOR", "TECH_PRC", "TECH_COM"});
  // Set for the technicians but not for the services section, which keeps the default.
  technicians.show_empty = true;
  technicians.columns = {"TECH", "TIME"};
  technicians.window = "technicians";
  technicians.item = "Technician";
  out.push_back(std::move(technicians));
  out.push_back(section("Due date and cancellation", {"DUE_DATE", "CANCEL_RES"},
                        {"DUE_DATE", "CANCEL_RES"}));
  Names receipt = {"LAST_DATE", "QS_DETAIL_RECE_STATUS", "BALANCE", "RECEIPT_NO"};
  // The prefix goes in front of the whole name, so RECE_DATE becomes QS_RECE_RECE_DATE.
  // orderServicesForm builds its rows from the same array with the same prefix. Four names plus
  // thirteen make seventeen fields.
  for (std::string_view field : kReceiptRows) receipt.push_back("QS_RECE_" + std::string(field));
  // The summary and compact lists are written out by hand. A name added to kReceiptRows reaches
  // the full list by itself, but these two only when it is added here as well.
  out.push_back(section(
      "Receipt", std::move(receipt),
      {"QS_DETAIL_RECE_STATUS", "BALANCE", "RECEIPT_NO", "QS_RECE_AMOUNT"},
      {"QS_DETAIL_RECE_STATUS", "BALANCE", "QS_RECE_RECE_DATE", "QS_RECE_AMOUNT",
       "QS_RECE_CHECK_NO", "QS_RECE_CHECK_DATE", "QS_RECE_CRED_NO", "QS_RECE_CRED_DATE",
       "QS_RECE_OTHER_AMN", "QS_RECE_EXPLAIN", "QS_RECE_OVER_SHORT", "QS_RECE_RECE_DESC"}));
  return out;
}

bool orderFormName(std::string_view form) {
  return std::ranges::any_of(orderForms, [&](const orderForm& f) { return f.Name == form; });
}

}  // namespace

// The names must match the keys written elsewhere: orderDetailSummary fills the order, phone, name
// and address fields, and projectLineNumbers fills the two counters. Neither of them writes the
// two status texts.
std::vector<dict::Field> orderServiceReadoutFields() {
  return {
      readout(std::string(kJobStatusField), "Status", value::Text, 200),
      readout("QS_DETAIL_RECE_STATUS", "Receipt status", value::Text, 14),
      readout("QS_DETAIL_ORDER", "Job #", value::Text, 5),
      readout("QS_DETAIL_PHONE", "Phone", value::Text, 13),
      readout("QS_DETAIL_NAME", "Name", value::Text, 60),
      readout("QS_DETAIL_ADDRESS", "Address", value::Text, 160),
      readout(std::string(kLineNumberField), "Service line number", value::Integer, 2, "@Z 99"),
      readout(std::string(kUsedLinesField), "Used service lines", value::Integer, 2, "@Z 99"),
  };
}

// Mixes two sources: phone and name come from the billing fields, the address from the service
// site.
std::map<std::string, value::Value> orderDetailSummary(const tessaly::record::ValueMap& values) {
  std::string address;
  for (std::string_view field : {"STREET", "CITY", "STATE", "ZIP"}) {
    const std::string text = canonical(values, field);
    // Skipping empty parts before adding the separator avoids doubled or leading spaces. With an
    // empty STREET, CITY "SPRINGFIELD", STATE "IL" and no ZIP, the address is "SPRINGFIELD IL".
    if (text.empty()) continue;
    if (!address.empty()) address += ' ';
    address += text;
  }
  return {{"QS_DETAIL_ORDER", textValue(canonical(values, "WORK_ORDER"))},
          {"QS_DETAIL_PHONE", textValue(canonical(values, "BILL_PHONE"))},
          {"QS_DETAIL_NAME", textValue(canonical(values, "BILL_TO"))},
          {"QS_DETAIL_ADDRESS", textValue(address)}};
}

jobRowLists jobRows(std::span<const scroll::Column> services,
                    std::span<const scroll::Column> technicians, std::string_view total) {
  // Row positions depend on the slot count. With five service slots, Job has 4 + 5 + 3 = 12 rows
  // and the totals row is at index 9. Detail starts with two fixed rows, followed by one for each
  // technician slot.
  jobRowLists out;
  out.Job = {{"WORK_ORDER", "INVOICE_NO", "PO_NO", "CONFIRMED", "ORDER_DATE"},
             {"COMPANY", "PHONE", "WORK_PHONE", "SALUTATION", "F_NAME", "L_NAME", "STREET", "CITY",
              "STATE", "ZIP"},
             {"BILL_TO", "BILL_PHONE", "BILL_SALUT", "BILL_FNAME", "BILL_LNAME", "BILL_ST",
              "BILL_CITY", "BILL_STATE", "BILL_ZIP"},
             {std::string(kLineNumberField), std::string(kUsedLinesField), "COMPANY_ID"}};
  // The temporary from slotRows lives for the whole loop, so its rows can be moved out instead of
  // copied.
  for (std::vector<std::string>& row : slotRows(services, false)) out.Job.push_back(std::move(row));
  out.Job.push_back({"TIME_TOTAL", "TAX_TOTAL", "OTHER_TAX", std::string(total)});
  out.Job.push_back({std::string(kJobStatusField)});
  out.Job.push_back({"SCHEDULER", "WORK_DAY", "WORK_DATE", "WORK_TIME", "BEST_TIME", "COMMENTS"});
  out.Detail = {{"QS_DETAIL_ORDER", "QS_DETAIL_PHONE", "QS_DETAIL_NAME", "QS_DETAIL_ADDRESS"},
                {"SOURCE", "SOURCE_PRC", "SOURCE_COM", "AGENT", "AGENT_PRC", "AGENT_COM"}};
  for (std::vector<std::string>& row : slotRows(technicians, true)) {
    out.Detail.push_back(std::move(row));
  }
  return out;
}

dict::Form orderServicesForm(std::span<const scroll::Column> services,
                             std::span<const scroll::Column> technicians) {
  jobRowLists rows = jobRows(services, technicians, "BASE_PRICE");
  // Detail must be complete before the form is built, because the initializer below moves both row
  // lists away.
  rows.Detail.push_back({"DUE_DATE", "CANCEL_RES"});
  rows.Detail.push_back({"RECEIPT_NO", "LAST_DATE", "BALANCE", "QS_DETAIL_RECE_STATUS"});
  for (std::string_view field : kReceiptRows) rows.Detail.push_back({"QS_RECE_" + std::string(field)});
  // Takes the name and title of the first entry of orderForms, so the order of that table matters
  // here.
  dict::Form form{.name = std::string(orderForms[0].Name),
                  .title = std::string(orderForms[0].Title),
                  .screens = {{.title = "Job / services",
                               .regions = {{.wide = true, .rows = std::move(rows.Job)}}},
                              {.title = "Details / receipt",
                               .regions = {{.wide = true, .rows = std::move(rows.Detail)}}}}};
  form.scroll_windows.push_back(
      scrollWindow("services", "order_services", std::string(kServicesOffsetField), services));
  // Without technician columns jobRows has added no technician rows either, so the window and its
  // rows appear or vanish together.
  if (!technicians.empty()) {
    form.scroll_windows.push_back(scrollWindow("technicians", "order_technicians",
                                               std::string(kTechniciansOffsetField), technicians));
  }
  return form;
}

Result<layout::Form> orderServicesGeometry() {
  std::string_view bytes;
  for (const tessaly::EmbeddedFile& file : orderFormGeometry()) {
    // If no file has this name, bytes stays empty. An empty document does not parse, so a missing
    // file and a malformed one both end in the "invalid JSON" error.
    if (file.name == kGeometryFile) bytes = file.bytes;
  }
  // The last argument turns off exceptions; a syntax error then shows up as a discarded value,
  // tested on the next line.
  nlohmann::json tree = nlohmann::json::parse(bytes, nullptr, false);
  if (tree.is_discarded()) return std::unexpected(tessaly::Error::New("order layout: invalid JSON"));
  TY_ASSIGN_OR_RETURN(std::optional<layout::Form> parsed, layout::Parse(tree));
  // Later code indexes screens[0] and screens[1] directly, here and in orderFormLayout, and relies
  // on this check.
  if (!parsed || parsed->screens.size() != 2) {
    return std::unexpected(tessaly::Error::New("order layout: two screens required"));
  }
  layout::Form form = std::move(*parsed);
  // The bounds are x, y, width and height, in layout units.
  form.screens[0].controls.push_back(
      scrollbar("service-scroll", "services", "Services", {275, 123, 8, 50}));
  for (layout::Control& control : form.screens[1].controls) {
    // Takes ten units off the width of both slots of this column, for the eight-unit bar added
    // below at x 309.
    if (control.field == "TECH_COM1" || control.field == "TECH_COM2") control.bounds.width -= 10;
  }
  form.screens[1].controls.push_back(
      scrollbar("tech-scroll", "technicians", "Technicians", {309, 84, 8, 32}));
  return form;
}

Result<std::optional<nlohmann::json>> orderFormLayout(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      std::string_view entity,
                                                      std::string_view form) {
  // An empty optional is a success, not an error. The test comes first, so other entities and
  // forms never touch the embedded JSON. "order_services" under CONTRACT also gets no layout here.
  if (entity != "ORDERS" || !orderFormName(form)) return std::nullopt;
  // Decoded anew on each call into a local document. The relative changes below, such as width -=
  // 8, therefore never add up across calls.
  TY_ASSIGN_OR_RETURN(layout::Form document, orderServicesGeometry());
  layout::Canvas& job = document.screens[0];
  for (layout::Control& control : job.controls) {
    // Assigns to each control instead of just setting the two matches, so whatever the JSON said
    // about desktop_only on this screen is overwritten.
    control.desktop_only = control.field == kLineNumberField || control.field == kUsedLinesField;
    // The prefix covers all the numbered slots, I_NAME1 to I_NAME5.
    if (control.field.starts_with("I_NAME")) control.bounds.width -= 8;
    if (control.id.starts_with("pricing-")) control.bounds.x = 164;
  }
  // Appended after the loop, so the adjustments above do not apply to it.
  job.controls.push_back({.id = "order-status",
                          .kind = "field",
                          .bounds = {36, 175, 236, 9},
                          .field = std::string(kJobStatusField)});
  job.mobile = jobSections();
  document.screens[1].mobile = detailSections();
  // `job` refers into `document`, which is moved away here; it must not be used from this point
  // on.
  TY_ASSIGN_OR_RETURN(nlohmann::json map, companyLayout(ctx, session, std::move(document)));
  return map;
}

void projectLineNumbers(const ServiceDetailWindow& window, tessaly::record::Draft& draft,
                        std::string_view field) {
  const std::int64_t live = liveServiceCount(draft);
  std::int64_t line = 0;
  std::int64_t row = 0;
  // ColumnOf sets row to the zero-based slot of the GET. A field outside the window gives null,
  // and line keeps its 0.
  if (window.ColumnOf(field, &row) != nullptr) {
    Result<std::int64_t> offset = serviceOffset(draft);
    if (offset && row >= 0 && *offset + row < live) line = *offset + row + 1;
  }
  // Both counters are written on each call, also when line is 0, so a number left from the
  // previous field does not linger.
  if (!draft.Values) draft.Values.emplace();
  (*draft.Values)[std::string(kLineNumberField)] = value::NewInteger(line);
  (*draft.Values)[std::string(kUsedLinesField)] = value::NewInteger(live);
}

}  // namespace quillstone::tessalyqs
