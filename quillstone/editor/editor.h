// The helpers the product's entry rules share: the values of one service
// or technician row, the PICTURE helpers for postal codes and telephone
// numbers of an order draft, the party references stamped into a draft,
// the "Name not found" question and the totals a draft keeps, and the field
// lists of the customer form and the register.
//
// Pure functions of their arguments; any thread may call them.
#ifndef QUILLSTONE_EDITOR_EDITOR_H_
#define QUILLSTONE_EDITOR_EDITOR_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillstone/entry/entry.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/store/record.h"

namespace quillstone::editor {

using entry::Values;

// An order draft as far as the rules read it. Callers fill only the
// members they need: the customer form makes one with the profile alone.
struct orderDraft {
  bool contract = false;
  std::int64_t contractVersion = 0;
  // The stored order's record number; 0 for a new one.
  std::int64_t recordID = 0;
  // The user's preferences profile: COUNTRY and AREA_CODE are read here.
  Values profile{};
  Values original{};

  // PostalPicture of the profile's country.
  std::string zipPicture() const;
  // Whether telephone numbers take the mask; configured means the profile
  // has a COUNTRY entry, even one without a value.
  bool maskedPhone() const;
  std::string formatPhone(std::string_view text) const;
  std::string characterPicture(std::string_view field) const;
  // For PHONE under the mask: the caret skip of the state's current PHONE
  // text; nothing for any other field or an unmasked telephone.
  std::function<std::int64_t(const entry::State&)> phonePictureSkip(std::string_view field) const;
  // The Totals kept as JSON in the hidden value "_TOTALS"; zero totals for
  // an absent, empty or unreadable text.
  orders::Totals totals(const Values& values) const;
};

// The entries of `values` named key + "." + name, under name: T003.TECH
// becomes TECH for the key T003.
Values lineValues(const Values& values, std::string_view key);

// Whether the service line holds nothing worth keeping.
bool blankLine(const Values& values);

// The text without outer white space, in upper case.
std::string normalized(std::string_view text);

// Sets "_PARTY_REF_" + field to the reference of `record` taken for field.
void stampPartyReference(Values& values, std::string_view field, const store::Record& record);

// Sets values[key] to the reference of `record` taken for field.
void capturePersonnelReference(Values& values, std::string_view key, std::string_view field,
                               const store::Record& record, bool name_seek = false);

// When a typed party or personnel name matches no single record: the
// "Name not found" question, or what its answer asks for. The flag is true
// when the typed text is to be kept unchanged. The answer holds for one
// visit of the field.
std::pair<entry::Decision, bool> missingReference(const entry::Evaluation& eval,
                                                  std::string_view kind, std::string_view text);

// The customer form's GETs, in order.
inline constexpr std::array<std::string_view, 37> customerFormFields = {
    "PHONE",      "WORK_PHONE", "COMPANY",   "SALUTATION", "F_NAME",    "L_NAME",     "MAIL_AS",
    "STREET",     "CITY",       "STATE",     "ZIP",        "SITE_BILL", "BILL_PHONE", "BILL_TO",
    "MASTER_JOB", "SOURCE",     "AGENT",     "COMMENTS",   "NEXT_DATE", "NEXT_TYPE",  "NEXT_NOTES",
    "MAIL_OK",    "CUST_GROUP", "LAST_CALL", "CALL_DATE",  "LAST_MAIL", "MAIL_DATE",  "LAST_JOB",
    "LAST_TOTAL", "WORK_DATE",  "LAST_WORK", "TIMES",      "AVG_TOTAL", "LAST_WAIT",  "AVG_WAIT",
    "COMPANY_ID", "CREDIT_BAL"};

// The register's fields, in order.
inline constexpr std::array<std::string_view, 22> registerFields = {
    "WORK_ORDER", "CUST_ID",    "CUST_NAME",  "CUSTOMER_ADDRESS", "RECEIPT_STATUS",
    "LAST_DATE",  "RECEIPT_NO", "RECE_DATE",  "CUSTOMER_BALANCE", "AMOUNT",
    "CHECK_AMN",  "CHECK_NO",   "CHECK_DATE", "CRED_AMN",         "CRED_NO",
    "CRED_DATE",  "CASH_AMN",   "OTHER_AMN",  "EXPLAIN",          "OVER_SHORT",
    "RECE_DESC",  "COMPANY_ID"};

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_EDITOR_H_
