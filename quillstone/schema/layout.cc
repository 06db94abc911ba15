/*
 * Holds the earlier release's screens as constant tables keyed by table name, and answers
 * Table::Layout and Table::RegisteredForms from them. The layouts are built once, on first use,
 * from short row texts that region and screen turn into structures. RegisteredForms joins a list
 * of titles with a list of screens, and asks Layout whether the screens carry resource names. Both
 * lookups go by the table's exact name, and names without an entry get a default answer.
 */
#include "quillstone/schema/layout.h"

#include <fmt/format.h>

#include <initializer_list>
#include <map>
#include <utility>

#include "quillstone/schema/catalog.h"
#include "quillstone/schema/names.h"

namespace quillstone::schema {
namespace {

// The source that screen() gives to each layout; ROUTES and REGISTER replace it afterwards.
constexpr std::string_view kScreenSource = "brisel/QUILL.RC; STONE.FRM Get_Fields";
constexpr std::string_view kNoLayoutSource = "PRG form / framework controls";

// A region with each row given as one text of blank-separated names.
Region region(std::string_view name, std::string_view title,
              std::initializer_list<std::string_view> rows) {
  Region out{.Name = std::string(name), .Title = std::string(title)};
  // Each text becomes one row: "CITY STATE ZIP" gives a row of three names, "STREET" a row of one.
  // Names that should stand side by side must therefore share a text.
  for (const std::string_view row : rows) out.Rows.push_back(SplitNames(row));
  return out;
}

Layout screen(std::string_view table, std::vector<Region> regions) {
  // For ZIP this gives "ZIP_1_1". A table whose screen has another resource name must overwrite it
  // after the call.
  return {.Resource = std::string(table) + "_1_1",
          .Source = std::string(kScreenSource),
          .Regions = std::move(regions)};
}

using LayoutTable = std::map<std::string, Layout, std::less<>>;

// The order of the assignments matters where one layout is made from another. Indexing the map
// creates a missing entry, so reading a layout before it is filled would quietly yield an empty
// one.
LayoutTable makeLayouts() {
  LayoutTable layouts;
  layouts["ORDERS"] = screen(
      "ORDERS",
      {
          region("header", "Job identification",
                 {"WORK_ORDER INVOICE_NO PO_NO CONFIRMED ORDER_DATE", "COMPANY_ID TYPE"}),
          region("site", "Site",
                 {"COMPANY", "PHONE WORK_PHONE", "SALUTATION F_NAME L_NAME", "STREET",
                  "CITY STATE ZIP"}),
          region("billing", "Billing",
                 {"BILL_TO", "BILL_PHONE", "BILL_SALUT BILL_FNAME BILL_LNAME", "BILL_ST",
                  "BILL_CITY BILL_STATE BILL_ZIP"}),
          region("totals", "Totals",
                 {"TIME_TOTAL", "BASE_PRICE", "TAX_TOTAL", "OTHER_TAX", "WORK_TOTAL"}),
          region("scheduling", "Scheduling", {"SCHEDULER WORK_DAY WORK_DATE WORK_TIME BEST_TIME"}),
          region("comments", "Notes / instructions", {"COMMENTS"}),
      });
  // This is a copy, so ORDERS has to be complete by now, and a later change to it would not reach
  // CONTRACT. The copy also carries the resource "ORDERS_1_1", which is why the next line replaces
  // it.
  layouts["CONTRACT"] = layouts["ORDERS"];
  layouts["CONTRACT"].Resource = "CONTRACT_1_1";
  layouts["CATALOG"] = screen(
      "CATALOG", {
                     region("general", "General",
                            {"ITEM_ID", "ITEM_NAME", "ITEM_UNIT", "ITEM_TIME",
                             "ITEM_PRICE PRICE_TYPE", "ITEM_TAX", "ITEM_GROUP", "COMMISSION"}),
                     region("costing", "Costing", {"I_MATERIAL", "I_LABOR", "I_OTHER"}),
                     region("inventory", "Inventory",
                            {"ON_HAND AVAILABLE", "FROZEN", "OPTIMUM", "MINIMUM", "VENDOR"}),
                 });
  layouts["CUSTOMER"] =
      screen("CUSTOMER",
             {
                 region("customer", "Customer information",
                        {"PHONE", "WORK_PHONE", "ACCT_NAME", "SALUTATION", "F_NAME", "L_NAME",
                         "MAIL_AS", "STREET", "CITY", "STATE ZIP", "SITE_BILL", "BILL_PHONE",
                         "BILL_TO", "MASTER_JOB", "SOURCE", "AGENT", "COMMENTS"}),
                 region("next", "Next…",
                        {"NEXT_DATE", "NEXT_TYPE", "NEXT_NOTES", "MAIL_OK", "CUST_GROUP"}),
                 region("last", "Last…",
                        {"LAST_CALL", "CALL_DATE", "LAST_MAIL", "MAIL_DATE", "LAST_JOB LAST_TOTAL",
                         "WORK_DATE", "LAST_WORK", "TIMES AVG_TOTAL", "LAST_WAIT AVG_WAIT"}),
                 region("footer", "Account", {"COMPANY_ID CREDIT_BAL"}),
             });
  layouts["PERSON"] = screen(
      "PERSON", {
                    region("contact", "Personnel information",
                           {"ACCT_ID ACCT_NAME", "PHONE S_S_NUMBER", "STREET", "CITY STATE ZIP"}),
                    region("compensation", "Compensation",
                           {"POSITION CLASS", "LABOR_RATE MIN_LABOR", "COMM_RATE MIN_COMM",
                            "ADDON_RATE", "DESCRIPT"}),
                });
  layouts["SOURCES"] = screen(
      "SOURCES",
      {
          region("contact", "Advertising source",
                 {"ACCT_ID ACCT_NAME", "VENDOR", "CONTACT PHONE", "STREET CITY", "STATE ZIP"}),
          region("campaign", "Campaign",
                 {"COST OVERHEAD", "COPIES PUB_DATE", "COMM_RATE MIN_COMM", "DESCRIPT"}),
      });
  layouts["ZIP"] = screen(
      "ZIP", {
                 region("location", "Location", {"ZIP DISTRICT", "CITY STATE", "COMPANY_ID"}),
                 region("taxes", "Tax rates", {"TAX1 TAX2", "TAXOVERTAX"}),
             });
  layouts["ROUTES"] = screen(
      "ROUTES", {
                    region("crew", "Crew / route", {"SCHEDULER"}),
                    region("week", "Weekly availability",
                           {"MON_START TUE_START WED_START THU_START FRI_START SAT_START SUN_START",
                            "MON_END TUE_END WED_END THU_END FRI_END SAT_END SUN_END"}),
                });
  // Only the source text changes; the resource stays "ROUTES_1_1".
  layouts["ROUTES"].Source = "STONE.FRM Get_Fields; compiled QUILL.DLL ROUTES_1_1";
  layouts["REGISTER"] = screen(
      "REGISTER",
      {
          region("contact", "Customer information",
                 {"WORK_ORDER CUST_ID CUST_NAME", "CUSTOMER_ADDRESS"}),
          region("receipt", "Receipt information",
                 {"RECEIPT_NO RECE_DATE COMPANY_ID", "RECE_DESC RECE_TYPE",
                  "CHECK_AMN CHECK_NO CHECK_DATE", "CRED_AMN CRED_NO CRED_DATE", "CASH_AMN",
                  "OTHER_AMN EXPLAIN", "OVER_SHORT"}),
          region("balances", "Balances", {"CUSTOMER_BALANCE", "AMOUNT", "C_BAL_DUE", "REMAINDER"}),
      });
  layouts["REGISTER"].Source = "brisel/QUILL.RC; RC.PRG GET_FIELDS";
  layouts["OR_LINES"] =
      screen("OR_LINES", {
                             region("service", "Service",
                                    {"AREA ROOM_LEN ROOM_WID", "I_NAME", "I_UNIT QUANTITY",
                                     "I_TIME I_TAX", "UNIT_RATE PRICE"}),
                         });
  // The service lines are a row within the ORDERS screen, so this is a description and not a name
  // of the usual form. RegisteredForms only tests that it is not empty and builds "OR_LINES_1_1"
  // itself.
  layouts["OR_LINES"].Resource = "ORDERS_1_1 service row";
  layouts["SCHEDULE"] =
      screen("SCHEDULE", {region("calendar", "Calendar", {"SCHD_DATE SCHEDULER", "NOTES"})});
  return layouts;
}

const LayoutTable& layouts() {
  // Initialised on the first call, which the language guarantees to happen once even with several
  // threads. The map is not changed afterwards, so the returned reference can be shared.
  static const LayoutTable table = makeLayouts();
  return table;
}

using TitleTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// The titles of the earlier release's registered forms, in form order.
const TitleTable& registeredTitles() {
  // The order within each list counts, because RegisteredForms numbers the forms by position:
  // "Tech. Assignments" stands third in ORDERS and so gets ID 3. Inserting a title in the middle
  // would renumber the later forms and their resources.
  static const TitleTable titles = {
      {"ORDERS",
       {"Orders & Estimates", "Confirmations", "Tech. Assignments", "Close Jobs / Invoices"}},
      {"SCHEDULE", {"Calendars"}},
      {"CATALOG", {"Items Catalog"}},
      {"PERSON", {"Personnel Record"}},
      {"SOURCES", {"Source Record"}},
      {"CUSTOMER", {"Customer Info"}},
      {"ZIP", {"ZIP Definition"}},
      {"ROUTES", {"Routes Definition"}},
      {"CONTRACT", {"Contracts"}},
      {"SYSTEM", {"User Profile"}},
      {"REGISTER", {"Receipts"}},
  };
  return titles;
}

}  // namespace

// Returns a copy, so a caller may change its layout without touching the shared table.
schema::Layout Table::Layout() const {
  const auto found = layouts().find(Name);
  if (found != layouts().end()) return found->second;
  // Resource stays empty here, which is the sign RegisteredForms looks for.
  return {.Source = std::string(kNoLayoutSource)};
}

// Every form of a table gets the same list of screens, so the result is the product of titles and
// screens: ORDERS has four titles and two screens and yields eight screen entries in all.
std::vector<RegisteredForm> Table::RegisteredForms() const {
  std::vector<std::string> titles;
  if (const auto found = registeredTitles().find(Name); found != registeredTitles().end()) {
    titles = found->second;
  } else {
    // A table without registered titles has exactly one form, named after its presentation form;
    // OR_LINES gives "Job service lines".
    titles = {Form().Title};
  }
  std::vector<std::string> screens = {"Record"};
  // These two tables have a screen for the job and a second one for the rest; the other tables
  // have the single screen "Record".
  if (Name == "ORDERS" || Name == "CONTRACT") {
    screens = {"Job / services", "Source / technicians / balances"};
  }
  // The screens of ROUTES and SYSTEM name their resources although SYSTEM
  // has no layout here.
  const bool resources = !Layout().Resource.empty() || Name == "ROUTES" || Name == "SYSTEM";

  std::vector<RegisteredForm> forms;
  for (std::size_t f = 0; f < titles.size(); ++f) {
    // IDs count from 1 while the index counts from 0. The ID is also part of the resource name
    // below.
    RegisteredForm form{.ID = static_cast<int>(f + 1), .Title = titles[f]};
    for (std::size_t s = 0; s < screens.size(); ++s) {
      const int number = static_cast<int>(s + 1);
      // The resource is the table, form ID and screen number joined by underscores. For ORDERS
      // with f = 2 and s = 1 it is "ORDERS_3_2"; a table without resources gets an empty text.
      form.Screens.push_back({
          .Number = number,
          .Title = screens[s],
          .Resource = resources ? fmt::format("{}_{}_{}", Name, form.ID, number) : "",
      });
    }
    forms.push_back(std::move(form));
  }
  return forms;
}

}  // namespace quillstone::schema
