// The header of the Order (ORDERS) and Contract (CONTRACT) forms on the
// framework's field entry: the PICTURE, Prepare, WHEN and VALID of every
// header GET and their dispatch to the customer, phone, postal, party and
// financial entry; the defaults of a new draft; the billing block filled
// from the site block; and the four Orders forms with the preparation of a
// stored job opened in one of the last three.
//
// Every hook runs inside one field-entry step of a held draft, in the
// caller's request and store reader, and keeps no state outside the draft:
// the entry profile is read afresh each time a hook needs it. One header
// value is shared by every request.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_HEADER_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_HEADER_H_

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/customer_entry.h"
#include "quillstone/tessalyqs/orders/header_services.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

// The four Orders forms; a form's number is its position plus one.
struct orderForm {
  std::string_view Name;
  std::string_view Title;
  std::string_view FirstField;  // empty for the first form
};
inline constexpr std::array<orderForm, 4> orderForms = {{
    {"order_services", "Orders & Estimates", ""},
    {"order_confirmations", "Confirmations", "CONFIRMED"},
    {"order_assignments", "Tech. Assignments", "TECH1"},
    {"order_closing", "Close Jobs / Invoices", "AREA1"},
}};

// The place of `form` among the four order forms, from 1; 0 for another.
int orderFormNumber(std::string_view form);

// The four forms over the one layout `base` of the Order form.
std::vector<tessaly::dict::Form> OrderForms(const tessaly::dict::Form& base);

// The first arrival in a stored ORDERS draft opened in form `form` (2 to
// 4): the closing form prepares an open job for posting, asking first when
// its work date lies ahead and the user tests work dates; the cursor moves
// to the form's first field.
tessaly::Result<tessaly::entry::Result> openOrderForm(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::store::Reader& reader,
                                                      tessaly::record::Draft& draft,
                                                      const tessaly::entry::Eval& eval, int form,
                                                      const OrderFinanceReader* finance);

// The dependent fields of the header, behind the dispatch.
class OrderHeaderEntry {
 public:
  // Holds the tables Customer and Postal point into.
  std::shared_ptr<const schema::Catalog> Catalog{};
  std::shared_ptr<const tessaly::app::FieldEntry> FieldEntry{};
  OrderCustomerEntry Customer{};
  OrderPostalEntry Postal{};

  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const;
  // The last step of a header VALID: a blank city is questioned once
  // postal entry had its chance to fill it; then the billing defaults.
  tessaly::Result<tessaly::entry::Result> finishHeaderEntry(tessaly::record::Draft& draft,
                                                            const tessaly::entry::Eval& eval,
                                                            tessaly::entry::Result result) const;
  // Leaving MAP or ZIP forward fills an empty billing block from the site.
  tessaly::Result<tessaly::entry::Result> billingDefaults(tessaly::record::Draft& draft,
                                                          const tessaly::entry::Eval& eval,
                                                          tessaly::entry::Result result) const;
};

class OrderHeaderFields : public forwardingFieldEntry, public tessaly::app::DefaultsHook {
 public:
  explicit OrderHeaderFields(OrderHeaderEntry entry, std::shared_ptr<const OrderPartyEntry> parties,
                             std::shared_ptr<const OrderFinanceReader> finance);

  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;
  tessaly::Result<tessaly::dict::Picture> Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const override;
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;

  // The VALID of DUE_DATE and CANCEL_RES.
  tessaly::Result<tessaly::entry::Result> financialHeaderValid(
      tessaly::record::Draft& draft, const tessaly::entry::Eval& eval) const;

  const OrderHeaderEntry& Entry() const { return entry_; }
  const OrderFinanceReader* Finance() const { return finance_.get(); }

 private:
  OrderHeaderEntry entry_;
  std::shared_ptr<const OrderPartyEntry> parties_;
  std::shared_ptr<const OrderFinanceReader> finance_;
};

// The header of the form over `parent` (ORDERS or CONTRACT) and its
// service lines `child`, whose first service GET is `service_field`.
tessaly::Result<std::shared_ptr<const OrderHeaderFields>> jobHeaderFields(
    std::string_view service_field, std::string_view parent, std::string_view child,
    OrderHeaderServices services = {});

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_HEADER_H_
