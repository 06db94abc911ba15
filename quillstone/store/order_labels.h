// The order mailing labels: each order is matched to a customer by phone
// and account name compared as the fixed-width fields of the legacy
// tables, and gets the texts its label is printed, selected, sorted and
// made distinct by. Also the fixed-width text rule the receivables and
// customer reports share.
//
// One OrderLabels serves one run of the labels: filled with every customer,
// then read for each order. Reading is const and may happen on any thread
// once filling is done.
#ifndef QUILLSTONE_STORE_ORDER_LABELS_H_
#define QUILLSTONE_STORE_ORDER_LABELS_H_

#include <map>
#include <string>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/record.h"

namespace quillstone::store {

// `text` cut or padded with blanks to exactly `width` characters (code
// points, never part of one); a width below 1 gives empty text.
std::string reportFixed(std::string_view text, int width);

// The ORDERS field whose value the key range of each label sort order
// (the SORT parameter) applies to; the date and entry orders have none.
const std::map<std::string, std::string>& labelFields();

struct OrderLabels {
  // The declared widths of CUSTOMER.PHONE, CUSTOMER.ACCT_NAME,
  // ORDERS.BILL_TO, ORDERS.F_NAME and ORDERS.L_NAME; 0 when missing.
  int phone = 0;
  int account = 0;
  int bill = 0;
  int first = 0;
  int last = 0;
  // Customer key to the identity text of the first customer with it.
  std::map<std::string, std::string> customers{};

  // The match key of a phone number and an account name.
  std::string key(std::string_view number, std::string_view name) const;
  // Files the customer under its key unless an earlier one holds it.
  // Called once per customer in legacy record order.
  void Add(std::string_view identity, const Values& customer);
  // "R.RECIPIENT", "R.CONTACT", "R.COMPANY_KEY" and "R.QUERY" of one order
  // for the resolved PARTY and SORT parameters. A party without a customer
  // record is its own recipient, "K:" and its key, so that it still gets
  // exactly one label.
  std::map<std::string, std::string> Columns(const Values& order, std::string_view party,
                                             std::string_view sort) const;
};

// The widths from `catalog`, with no customer yet.
OrderLabels NewOrderLabels(const schema::Catalog& catalog);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_ORDER_LABELS_H_
