/*
 * Turns a job field's name into its caption by cutting off the trailing digits, looking up what
 * remains in one fixed table, and putting the digits back after a blank. Numbered row fields
 * therefore share a single table entry per column.
 */
#include "quillstone/tessalyqs/orders/job_labels.h"

namespace quillstone::tessalyqs {

// The table is built on the first call, which the language makes safe against concurrent first
// calls, and is never deleted, so references to it stay valid until the process ends. The
// transparent comparator lets a string_view be looked up without building a string.
const std::map<std::string, std::string, std::less<>>& jobCaptions() {
  static const auto* captions = new std::map<std::string, std::string, std::less<>>{
      {"QS_RECE_RECE_DATE", "Transaction date"},
      {"QS_RECE_AMOUNT", "Receipt amount"},
      {"QS_RECE_CHECK_AMN", "Check amount"},
      {"QS_RECE_CHECK_NO", "Check number"},
      {"QS_RECE_CHECK_DATE", "Check date"},
      {"QS_RECE_CRED_AMN", "Charge"},
      {"QS_RECE_CRED_NO", "Card #"},
      {"QS_RECE_CRED_DATE", "Expiration"},
      {"QS_RECE_CASH_AMN", "Cash amount"},
      {"QS_RECE_OTHER_AMN", "Other amount"},
      {"QS_RECE_EXPLAIN", "Explanation"},
      {"QS_RECE_OVER_SHORT", "Over / short"},
      {"QS_RECE_RECE_DESC", "Notes"},
      {"WORK_ORDER", "Job #"},
      {"INVOICE_NO", "Invoice #"},
      {"PO_NO", "P.O. #"},
      {"CONFIRMED", "Confirmed"},
      {"ORDER_DATE", "Booked"},
      {"COMPANY", "Company"},
      {"PHONE", "Phone"},
      {"WORK_PHONE", "Business phone"},
      {"SALUTATION", "Salutation"},
      {"F_NAME", "First name"},
      {"L_NAME", "Last name"},
      {"STREET", "Street"},
      {"CITY", "City"},
      {"STATE", "State"},
      {"ZIP", "ZIP"},
      {"BILL_TO", "Bill to"},
      {"BILL_PHONE", "Billing phone"},
      {"BILL_SALUT", "Billing salutation"},
      {"BILL_FNAME", "Billing first name"},
      {"BILL_LNAME", "Billing last name"},
      {"BILL_ST", "Billing street"},
      {"BILL_CITY", "Billing city"},
      {"BILL_STATE", "Billing state"},
      {"BILL_ZIP", "Billing ZIP"},
      {"COMPANY_ID", "Company ID"},
      {"AREA", "Area / item"},
      {"ROOM_LEN", "Length"},
      {"ROOM_WID", "Width"},
      {"I_NAME", "Service / description"},
      {"I_UNIT", "Unit"},
      {"QUANTITY", "Quantity"},
      {"I_TIME", "Time"},
      {"PRICE", "Amount"},
      {"I_TAX", "Taxable"},
      {"TIME_TOTAL", "Total time"},
      {"TAX_TOTAL", "Tax"},
      {"OTHER_TAX", "Other tax"},
      {"BASE_PRICE", "Total"},
      {"SCHEDULER", "Crew / route"},
      {"WORK_DAY", "Day"},
      {"WORK_DATE", "Work date"},
      {"WORK_TIME", "Work time"},
      {"BEST_TIME", "Best time"},
      {"COMMENTS", "Notes"},
      {"SOURCE", "Source"},
      {"SOURCE_PRC", "Source %"},
      {"SOURCE_COM", "Source commission"},
      {"AGENT", "Agent"},
      {"AGENT_PRC", "Agent %"},
      {"AGENT_COM", "Agent commission"},
      {"DUE_DATE", "Due date"},
      {"CANCEL_RES", "Cancellation reason"},
      {"BALANCE", "Invoice balance"},
      {"RECEIPT_NO", "Receipt #"},
      {"LAST_DATE", "Entered"},
      {"TECH", "Technician"},
      {"TIME", "Time"},
      {"LABOR", "Labor"},
      {"TECH_PRC", "Technician %"},
      {"TECH_COM", "Technician commission"},
  };
  return *captions;
}

std::string jobFieldLabel(std::string_view field) {
  // Walks back over the trailing digits: "TECH_PRC3" stops at 8, giving the base "TECH_PRC" and
  // the label "Technician % 3". A name of digits alone, or an empty one, leaves an empty base,
  // which has no caption.
  std::size_t base = field.size();
  while (base > 0 && field[base - 1] >= '0' && field[base - 1] <= '9') --base;
  const auto found = jobCaptions().find(field.substr(0, base));
  // A missing caption is an empty result, not an error; "QS_RECE_RECE_TYPE" is such a name.
  if (found == jobCaptions().end()) return "";
  if (base == field.size()) return found->second;
  return found->second + " " + std::string(field.substr(base));
}

}  // namespace quillstone::tessalyqs
