// The statements, migrations and dialogs that the layers of the
// application definition declare themselves, beside those their builders
// bring: the customer links of an order, the side tables of invoices,
// payments, stock and calendar durations, the bookings, the free-slot
// checks, the calendar reads, the separation of frozen child rows from
// independent legacy deletion marks, and the small GET dialogs of order
// entry and the cash register.
//
// The SQL texts are those of an SQL store's canonical tables; the DBF
// workspace answers each remaining statement with a native function and
// drops every migration. Pure builders: each call makes new records.
#ifndef QUILLSTONE_TESSALYQS_APPLICATION_LAYER_DECLARATIONS_H_
#define QUILLSTONE_TESSALYQS_APPLICATION_LAYER_DECLARATIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/catalog/catalog.h"
#include "quillstone/conversion/conversion.h"
#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// One child table whose legacy deletion marks follow its parent's.
struct frozenChild {
  std::string_view Child, Parent, Link;
};

// The UPDATE that gives every child row still carrying the legacy
// placeholder stamp, whose source row was marked "legacy" and whose parent
// is deleted, the parent's stamp when the source row was frozen with its
// parent (and not deleted itself), or a stamp one microsecond later when
// it already equals the parent's.
std::string frozenMarksUpdate(const frozenChild& child);

// "qs.contract.billingMatches", "qs.customer.save.exact" and
// "qs.customer.save.profile".
std::vector<tessaly::store::Statement> customerSaveStatements();
// "qs.order.customers.links" and "qs.order.customers.link".
std::vector<tessaly::store::Statement> orderCustomerLinkStatements();
// Migration 9, "QS canonical Order customer links v1".
tessaly::store::Migration orderCustomerLinksMigration();

// "qs.contract.future".
tessaly::store::Statement contractFutureStatement();
// "qs.contract.kept": the live jobs of a reference (argument 1) that a
// save on the day of argument 2 keeps, those not after it or posted.
tessaly::store::Statement contractKeptStatement();

// Migrations 19, 20 and 21, and 22 and 23, of the side tables.
std::vector<tessaly::store::Migration> sideTableMigrations();
std::vector<tessaly::store::Migration> invoiceEventMigrations();
// "qs.invoice.post" and "qs.payment.record".
std::vector<tessaly::store::Statement> postingStatements();
// "qs.booking.reserve", "qs.booking.estimate", "qs.booking.duration" and
// "qs.booking.resetEstimate".
std::vector<tessaly::store::Statement> bookingStatements();
// "qs_ty_orders.free" and "qs_ty_contract.free".
std::vector<tessaly::store::Statement> freeSlotStatements();
// "qs.calendar.names", "qs.calendar.help", "qs.calendar.counter" and
// "qs.calendar.audit" with their SQL texts.
std::vector<tessaly::store::Statement> calendarReadStatements();

// Migrations 28 and 29.
tessaly::store::Migration frozenOrderLinesMigration();
tessaly::store::Migration frozenContractDetailsMigration();
// The customer notes update appended to the customer marking migration.
std::string frozenCustomerNotesUpdate();

// "qs_compensation_amount", "qs_receipt_debit" and "qs_order_company".
tessaly::dict::Dialog compensationDialog();
tessaly::dict::Dialog receiptDebitDialog();
tessaly::dict::Dialog orderCompanyDialog();

// Makes the reports behaviour for the options' currency and inventory
// the application's Reporting hook, and appends its statements.
tessaly::Status addReports(tessaly::app::Custom& application,
                           std::vector<tessaly::store::Statement>& statements,
                           const catalog::Options& options);
// The table conversion of the company header artwork COMPLOGO.
tessaly::Result<conversion::TableConversion> companyHeaderTable();
// Adds the contract reports to the reports behaviour that addReports
// made, while the definition is still being assembled.
tessaly::Status enableContractReports(tessaly::app::Custom& application);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_APPLICATION_LAYER_DECLARATIONS_H_
