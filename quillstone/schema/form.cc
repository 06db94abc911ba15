/*
 * Holds the presentation metadata of the legacy tables and the rules that decide which fields are
 * shown and which nobody enters. makeForms builds the forms once, forms() keeps them for the life
 * of the process, and Table::Form and Table::ManagedField look them up by table name.
 * RetiredControl and isStorageField supply the field rules that VisibleFields and ManagedField
 * share. Table and field names are compared exactly, so callers pass them in upper case.
 */
#include "quillstone/schema/form.h"

#include <initializer_list>
#include <map>
#include <utility>

#include "quillstone/schema/catalog.h"
#include "quillstone/schema/names.h"

namespace quillstone::schema {
namespace {

// A group as a title and one text of blank-separated field names.
struct GroupText {
  // Both members only view their text, which is enough because groups() copies them into strings
  // before the list it was given goes away.
  std::string_view title;
  std::string_view fields;
};

// Groups and the names within them keep the order in which they are written.
std::vector<Group> groups(std::initializer_list<GroupText> texts) {
  std::vector<Group> out;
  for (const GroupText& text : texts) {
    out.push_back({std::string(text.title), SplitNames(text.fields)});
  }
  return out;
}

// The first seven arguments have the same type, so the compiler does not notice two of them
// swapped: keep the order title, singular, description, columns, search, key, counter. An empty
// key or counter means the form has none.
Form form(std::string_view title, std::string_view singular, std::string_view description,
          std::string_view columns, std::string_view search, std::string_view key,
          std::string_view counter, std::vector<Group> groups) {
  return {
      .Title = std::string(title),
      .Singular = std::string(singular),
      .Description = std::string(description),
      .Columns = SplitNames(columns),
      .Search = SplitNames(search),
      .Groups = std::move(groups),
      .Key = std::string(key),
      .Counter = std::string(counter),
  };
}

// `base` under another title (and, where given, another singular,
// description and counter).
Form like(const Form& base, std::string_view title, std::string_view singular = {},
          std::string_view description = {}, std::string_view counter = {}) {
  // Columns, Search, Groups and Key carry over unchanged. An empty argument means "keep the base's
  // text", so this function cannot clear a singular, description or counter.
  Form out = base;
  out.Title = title;
  if (!singular.empty()) out.Singular = singular;
  if (!description.empty()) out.Description = description;
  if (!counter.empty()) out.Counter = counter;
  return out;
}

using FormTable = std::map<std::string, Form, std::less<>>;

// The names in these texts are not checked against the catalog, so a mistyped field goes unnoticed
// here. A form may also name fields that VisibleFields leaves out or that ManagedField reports as
// not entered.
FormTable makeForms() {
  FormTable forms;
  forms["ORDERS"] = form(
      "Jobs & estimates", "job",
      "Plan work, keep site and billing details together, and review job history.",
      "WORK_ORDER COMPANY L_NAME WORK_DATE SCHEDULER WORK_TOTAL",
      "WORK_ORDER INVOICE_NO PO_NO COMPANY PHONE L_NAME STREET BILL_TO BILL_PHONE", "WORK_ORDER",
      "ORDER NO",
      groups({
          {"Job details", "WORK_ORDER INVOICE_NO PO_NO ORDER_DATE CONFIRMED COMPANY_ID TYPE"},
          {"Service location",
           "COMPANY PHONE WORK_PHONE SALUTATION F_NAME L_NAME STREET CITY STATE ZIP DISTRICT"},
          {"Billing",
           "BILL_TO BILL_PHONE BILL_SALUT BILL_FNAME BILL_LNAME BILL_ST BILL_CITY BILL_STATE "
           "BILL_ZIP"},
          {"Schedule", "SCHEDULER WORK_DATE WORK_DAY WORK_TIME BEST_TIME TIME_TOTAL"},
          {"Source & agent", "SOURCE SOURCE_PRC SOURCE_COM AGENT AGENT_PRC AGENT_COM"},
          {"Amounts & status",
           "BASE_PRICE TAX_TOTAL OTHER_TAX WORK_TOTAL BALANCE DUE_DATE LAST_DATE POSTED VOIDED "
           "ESTIMATE CANCEL_RES"},
          {"Instructions", "COMMENTS"},
      }));
  // Has to come after ORDERS, because indexing the map with a missing name would add an empty form
  // and copy that. Contracts keep WORK_ORDER as their key and the same groups, but draw on a
  // counter of their own.
  forms["CONTRACT"] =
      like(forms["ORDERS"], "Recurring contracts", "contract",
           "Recurring work, service locations, and contract service lines.", "CONTRACT NO");
  forms["CATALOG"] =
      form("Services & items", "service",
           "Your services, unit prices, estimated time, tax treatment, and categories.",
           "ITEM_ID ITEM_NAME ITEM_UNIT ITEM_PRICE ITEM_GROUP",
           "ITEM_ID ITEM_NAME ITEM_GROUP VENDOR", "ITEM_ID", "ITEM NO",
           groups({
               {"Service", "ITEM_ID ITEM_NAME ITEM_UNIT ITEM_GROUP"},
               {"Price & time", "ITEM_PRICE PRICE_TYPE ITEM_TIME ITEM_TAX COMMISSION"},
               {"Cost estimates", "I_MATERIAL I_LABOR I_OTHER"},
               {"Stock", "ON_HAND FROZEN OPTIMUM MINIMUM VENDOR"},
           }));
  // The key ACCT_ID is shared in name with SOURCES, but the two forms name different counters.
  forms["PERSON"] = form(
      "Personnel", "person",
      "Technicians and agents, their contact details, and compensation settings.",
      "ACCT_ID ACCT_NAME CLASS PHONE", "ACCT_ID ACCT_NAME PHONE", "ACCT_ID", "EMPLOYEE NO",
      groups({
          {"Person", "ACCT_ID ACCT_NAME CLASS POSITION PHONE S_S_NUMBER"},
          {"Address", "STREET CITY STATE ZIP"},
          {"Compensation", "LABOR_RATE MIN_LABOR COMM_RATE MIN_COMM ADDON_RATE BALANCE DESCRIPT"},
      }));
  forms["SOURCES"] =
      form("Advertising sources", "source",
           "Track the advertising and referrals behind your customers and jobs.",
           "ACCT_ID ACCT_NAME CONTACT PHONE COST", "ACCT_ID ACCT_NAME CONTACT PHONE", "ACCT_ID",
           "SOURCE NO",
           groups({
               {"Source", "ACCT_ID ACCT_NAME CONTACT PHONE"},
               {"Address", "STREET CITY STATE ZIP"},
               {"Campaign", "PUB_DATE COPIES COST OVERHEAD COMM_RATE MIN_COMM DESCRIPT"},
           }));
  // POSTED and SPLITED appear under the balances although ManagedField reports both for this
  // table: being in a group does not make a field one that is entered.
  forms["REGISTER"] = form(
      "Receipts", "receipt",
      "Customer receipts, payment components, and the original balance information.",
      "RECEIPT_NO RECE_DATE CUST_NAME AMOUNT RECE_TYPE", "RECEIPT_NO CUST_ID CUST_NAME RECE_DESC",
      "RECEIPT_NO", "RECEIPT NO",
      groups({
          {"Receipt", "RECEIPT_NO RECE_DATE CUST_ID CUST_NAME COMPANY_ID RECE_DESC RECE_TYPE"},
          {"Amount received",
           "AMOUNT CASH_AMN CHECK_AMN CHECK_NO CHECK_DATE CRED_AMN CRED_NO CRED_DATE OTHER_AMN "
           "EXPLAIN OVER_SHORT"},
          {"Balances & allocation", "C_BAL C_BAL_DUE REMAINDER TAX_PAID TAX2_PAID POSTED SPLITED"},
      }));
  // With no key and no counter, ManagedField finds no key field to hold back, so PHONE and the
  // other identifying fields count as entered.
  forms["CUSTOMER"] = form(
      "Customers & billing", "customer",
      "Service locations, billing accounts, and follow-up history.",
      "ACCT_NAME PHONE STREET CITY NEXT_DATE", "PHONE ACCT_NAME L_NAME F_NAME ZIP STREET BILL_TO",
      "", "",
      groups({
          {"Customer",
           "PHONE WORK_PHONE ACCT_NAME SALUTATION F_NAME L_NAME MAIL_AS COMMERCIAL COMPANY_ID"},
          {"Address", "STREET CITY STATE ZIP"},
          {"Billing relationship", "SITE_BILL BILL_PHONE BILL_TO CREDIT_BAL"},
          {"Follow-up", "NEXT_DATE NEXT_TYPE NEXT_NOTES MAIL_OK CUST_GROUP SOURCE AGENT COMMENTS"},
          {"History",
           "MASTER_JOB LAST_JOB LAST_TOTAL WORK_DATE LAST_WORK AVG_TOTAL TIMES LAST_WAIT AVG_WAIT "
           "LAST_CALL CALL_DATE LAST_MAIL MAIL_DATE"},
          {"Preferred days", "ANYDAY MON TUE WED THU FRI SAT SUN EMAIL"},
      }));
  forms["ZIP"] =
      form("Postal codes", "postal code",
           "Reusable city, state, and routing details for postal codes.", "ZIP CITY STATE",
           "ZIP CITY STATE", "", "", groups({{"Location", "ZIP CITY STATE COMPANY_ID"}}));
  forms["ROUTES"] =
      form("Crews & routes", "crew / route", "Working hours for each calendar's crew or route.",
           "SCHEDULER MON_START MON_END", "SCHEDULER", "", "",
           groups({
               {"Crew / route", "SCHEDULER"},
               {"Weekly availability",
                "MON_START MON_END TUE_START TUE_END WED_START WED_END THU_START THU_END FRI_START "
                "FRI_END SAT_START SAT_END SUN_START SUN_END"},
           }));
  // Every group after the first names fields that RetiredControl matches by prefix for this table,
  // so VisibleFields returns none of them; SCHD_DATE, SCHEDULER, SCHD_CHR and NOTES are not
  // affected.
  forms["SCHEDULE"] = form(
      "Calendars", "calendar entry",
      "Calendar notes by date and crew or route; booking counts are calculated from live orders.",
      "SCHD_DATE SCHEDULER NOTES", "SCHD_DATE SCHEDULER NOTES", "", "",
      groups({
          {"Calendar", "SCHD_DATE SCHEDULER SCHD_CHR NOTES"},
          {"Scheduled jobs", "TIME_GRP1 TIME_GRP2 TIME_GRP3 TIME_GRP4 TIME_GRP5"},
          {"Estimates", "ESTIMATE1 ESTIMATE2 ESTIMATE3 ESTIMATE4 ESTIMATE5"},
          {"Redos", "REDO1 REDO2 REDO3 REDO4 REDO5"},
          {"Indicators", "SYMBOLS1 SYMBOLS2 SYMBOLS3 SYMBOLS4 SYMBOLS5"},
      }));
  forms["SYSTEM"] = form(
      "Security", "profile",
      "Orders tax defaults use the profile matching the signed-in user. Matching profiles also "
      "supply Orders header defaults and purchase-order entry preferences; sign-in accounts are "
      "managed separately.",
      "USER_NAME LEVEL CITY", "USER_NAME CITY", "", "",
      groups({
          {"Profile", "USER_NAME LEVEL COUNTRY"},
          {"Orders header defaults", "CITY STATE ZIP AREA_CODE SALUTATION DEF_COMP USE_PO"},
          {"Orders tax defaults", "TAX_RATE TAX_RATE2 TAXOVERTAX"},
      }));
  // LINE_OF is a list column and a search field here, yet ManagedField reports it as not entered
  // because it links the line to its owner. TECH_OF has the same role in TE_LINES.
  forms["OR_LINES"] = form(
      "Job service lines", "service line", "Ordered service lines belonging to a job or contract.",
      "LINE_OF AREA I_NAME QUANTITY PRICE", "LINE_OF I_NAME AREA GROUP", "", "",
      groups({
          {"Service",
           "AREA I_NAME I_UNIT ROOM_LEN ROOM_WID QUANTITY UN_PRICE PRICE I_TIME I_TAX PAY_COMM "
           "STOCK FREQUENCY"},
          {"Reference", "LINE_OF I_DATE LINETYPE C_ID GROUP"},
      }));
  // Only the title changes; the singular and the description, which already speaks of a job or
  // contract, stay those of OR_LINES.
  forms["CO_LINES"] = like(forms["OR_LINES"], "Contract service lines");
  forms["TE_LINES"] = form("Technician assignments", "assignment",
                           "Technician work, dates, labor, commissions, and bonuses by job.",
                           "TECH_OF TECH T_DATE LABOR TECH_COM", "TECH_OF TECH T_DATE", "", "",
                           groups({
                               {"Assignment", "TECH T_DATE T_TIME TIME"},
                               {"Compensation", "LABOR TECH_PRC TECH_COM BONUS"},
                               {"Reference", "TECH_OF TE_TYPE"},
                           }));
  // Customer and contract notes below are copies of this form under other titles, so a change to
  // its columns, search or groups reaches all three. It must stay ahead of them.
  forms["NOTES001"] =
      form("Job notes", "note", "Ordered notes attached to a job, contract, or customer.",
           "NOTE_DATE NOTE_TIME NOTE USER_NAME", "NOTE WORK_ORDER PHONE USER_NAME", "", "",
           groups({{"Note", "NOTE_DATE NOTE_TIME NOTE USER_NAME"}}));
  forms["NOTES008"] = like(forms["NOTES001"], "Customer notes");
  forms["NOTES011"] = like(forms["NOTES001"], "Contract notes");
  forms["COUNTERS"] =
      form("Number settings", "counter", "Imported sequence configuration and numbering ranges.",
           "NAME VALUE MIN_VALUE MAX_VALUE HEX", "NAME NOTE", "", "",
           groups({{"Number range", "NAME VALUE MIN_VALUE MAX_VALUE HEX NOTE"}}));
  forms["CMEXPORT"] = form("Export settings", "export setting", "Imported export cursor settings.",
                           "LAST_DATE LAST_TIME", "LAST_DATE LAST_TIME", "", "",
                           groups({{"Export cursor", "LAST_DATE LAST_TIME FROM_DATE FROM_TIME"}}));
  forms["COMPLOGO"] =
      form("Company details", "company", "Company information used on documents.",
           "COMPANY_ID COMPANY STREET", "COMPANY_ID COMPANY", "", "",
           groups({{"Company", "COMPANY_ID COMPANY STREET STATEZIP LINE1 LINE2 SLOGAN"}}));
  return forms;
}

const FormTable& forms() {
  // Built on the first call; the language makes concurrent first callers wait until it is
  // complete. Nothing changes the table afterwards, so the returned reference can be read from
  // several threads without a lock.
  static const FormTable table = makeForms();
  return table;
}

// Matches whole names in the given case; an empty list gives false.
bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// AMOUNT followed by one digit or more and nothing else.
bool isNumberedAmount(std::string_view field) {
  constexpr std::string_view kAmount = "AMOUNT";
  // Turns away the bare word, which the digit loop would otherwise accept because it has nothing
  // left to check. "AMOUNT" is false, "AMOUNT12" is true and "AMOUNT1A" is false.
  if (!field.starts_with(kAmount) || field.size() == kAmount.size()) return false;
  for (const char c : field.substr(kAmount.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The link fields of chained records and the processing stamp, which the
// storage layer keeps.
bool isStorageField(std::string_view field) {
  return isOneOf(
      field, {"NOTE_LINK", "TECH_LINK", "CHAIN_LINK", "ORDER_LINK", "ORDERLINES", "PROC_STAMP"});
}

}  // namespace

// Most rules depend on the table, since the same name can be retired in one and in use in another:
// ESTIMATE1 is retired in SCHEDULE, while ESTIMATE in ORDERS is not.
bool RetiredControl(std::string_view table, std::string_view field) {
  if (table == "SCHEDULE") {
    // Prefixes cover the numbered runs, so TIME_GRP1 to TIME_GRP5 need no list. They would also
    // catch any other SCHEDULE field that begins this way.
    for (const std::string_view prefix : {"TIME_GRP", "ESTIMATE", "REDO", "SYMBOLS"}) {
      if (field.starts_with(prefix)) return true;
    }
  }
  if ((table == "ORDERS" || table == "CONTRACT") && field == "MAP") return true;
  if (table == "SYSTEM" && isOneOf(field, {"GL", "ACCOUNTS", "IN_LINES"})) return true;
  // The one rule here that holds whatever the table is.
  if (isOneOf(field, {"GL_ACCT", "GL_NO"})) return true;
  if (table == "CATALOG") {
    // The prefix is tested for CATALOG only; the QUANTITY field of the service lines also begins
    // with QUAN and must stay in use.
    if (field.starts_with("QUAN") || isNumberedAmount(field)) return true;
    if (isOneOf(field, {"INCREMENT", "BASEPRICE", "ITEMMINI"})) return true;
  }
  return false;
}

// Returns a copy, so a caller may change its form without touching the shared table. For a name
// without an entry, Columns, Search, Groups and Key are left empty.
schema::Form Table::Form() const {
  const auto found = forms().find(Name);
  if (found != forms().end()) return found->second;
  return {.Title = Name, .Singular = "record"};
}

std::vector<schema::Field> Table::VisibleFields() const {
  // The qualified schema::Field is needed here, because inside a member of Table the plain name
  // Field means the lookup method.
  std::vector<schema::Field> visible;
  for (const schema::Field& field : Fields) {
    // These three tests are a subset of those in ManagedField, so every field left out here is
    // also managed. The reverse does not hold: WORK_ORDER in ORDERS is managed as the key but
    // still visible.
    if (RetiredControl(Name, field.Name) || field.Name == "PASSWORD" ||
        isStorageField(field.Name)) {
      continue;
    }
    visible.push_back(field);
  }
  return visible;
}

// The tests are independent and the first match decides, so their order does not affect the
// result. The name need not exist in the table: LINE_OF gives true for any table.
bool Table::ManagedField(std::string_view field) const {
  if (isStorageField(field) || field == "PASSWORD") return true;
  if (RetiredControl(Name, field)) return true;
  const auto found = forms().find(Name);
  // The check for an empty key keeps forms without one, such as CUSTOMER, from matching an empty
  // field name.
  if (found != forms().end() && !found->second.Key.empty() && field == found->second.Key) {
    return true;
  }
  if (field == "LINE_OF" || field == "TECH_OF") return true;
  if (Name == "REGISTER" && (field == "POSTED" || field == "SPLITED")) return true;
  // Limited to these two tables because some of the names are ordinary fields elsewhere: BALANCE
  // is managed in ORDERS but not in PERSON, where it belongs to the compensation group.
  if (Name == "ORDERS" || Name == "CONTRACT") {
    // Status, posting and invoice fields, which the posting rules set.
    return isOneOf(field, {"POSTED", "VOIDED", "BALANCE", "ESTIMATE", "INTEREST", "INT_DATE",
                           "INT_PAID", "INV_DATE", "INVOICE_NO", "RECEIPT_NO"});
  }
  return false;
}

}  // namespace quillstone::schema
