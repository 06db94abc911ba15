// The field-entry root of the Orders and Contract forms: it embeds the
// order header's entry and holds the service window and the quick-receipt
// block, declares the form's synthetic fields, and routes every GET of the
// form on arrival and on departure to the part that owns it.
//
// One root is built per form while the application definition is assembled
// and shared by every draft of its entity; it keeps nothing between two
// GETs. Everything that must survive lives in the draft. Any thread may
// call its const methods.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_FORM_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_FORM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/orderform/traversal.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

class CatalogBehavior;
class OrderTechnicianWindow;
struct technicianGETPlace;
class ServiceDetailWindow;

// The question before a job dated ahead is cancelled.
inline constexpr std::string_view kCancelFutureJobDecision = "cancel_future_job";

// The working key naming the GET last prepared.
inline constexpr std::string_view kActiveServiceMemory = "qs.order.service.active";

class OrderServiceFields : public tessaly::app::FieldEntry,
                           public tessaly::app::DefaultsHook,
                           public tessaly::app::DisplayHook,
                           public tessaly::app::FormPresentation {
 public:
  OrderServiceFields(std::shared_ptr<const OrderHeaderFields> header,
                     std::shared_ptr<const ServiceDetailWindow> window, OrderReceiptFields receipt,
                     const tessaly::Clock* clock = &tessaly::SystemClock(),
                     std::shared_ptr<const OrderTechnicianWindow> technicians = nullptr);

  // The header's defaults and pictures.
  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;
  // The first window of a stored order's lines and technician rows, its
  // status, summary and receipt values.
  tessaly::Result<tessaly::record::ValueMap> Display(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, const tessaly::record::Record& record) const override;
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

  // The service-line shortcuts offered at the GET last prepared, and
  // running one.
  tessaly::Result<std::vector<tessaly::app::Shortcut>> Shortcuts(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::record::Draft& draft, std::string_view form) const override;
  tessaly::Result<tessaly::entry::Result> RunShortcut(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, tessaly::record::Draft& draft,
      const tessaly::entry::Eval& eval, std::string_view name,
      const std::map<std::string, std::string>& args) const override;

  // The presented layout of an Orders form; null for any other.
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;

  // The synthetic fields of the form, in declaration order.
  tessaly::Result<std::vector<tessaly::dict::Field>> Fields() const;
  // The declared form "order_services".
  tessaly::dict::Form Form() const;

  const OrderHeaderFields& Header() const { return *header_; }
  const ServiceDetailWindow& Window() const { return *lines_.Window; }
  const serviceLineForm& Lines() const { return lines_; }
  const OrderReceiptFields& Receipt() const { return receipt_; }
  // The technician rows; null when the form has none.
  const OrderTechnicianWindow* Technicians() const { return technicians_.get(); }

 private:
  tessaly::Result<tessaly::entry::Result> prepareService(const tessaly::app::Session& session,
                                                         tessaly::record::Draft& draft,
                                                         const tessaly::entry::Eval& eval) const;
  tessaly::Result<tessaly::entry::Result> validService(const tessaly::Context& ctx,
                                                       const tessaly::app::Session& session,
                                                       tessaly::store::Reader& reader,
                                                       tessaly::record::Draft& draft,
                                                       const tessaly::entry::Eval& eval) const;
  tessaly::Result<tessaly::entry::Result> validDescription(const tessaly::Context& ctx,
                                                           const tessaly::app::Session& session,
                                                           tessaly::store::Reader& reader,
                                                           tessaly::record::Draft& draft,
                                                           std::int64_t offset,
                                                           const tessaly::entry::Eval& eval) const;
  tessaly::Result<tessaly::entry::Result> validTechnician(const tessaly::Context& ctx,
                                                          const tessaly::app::Session& session,
                                                          tessaly::store::Reader& reader,
                                                          tessaly::record::Draft& draft,
                                                          const tessaly::entry::Eval& eval,
                                                          const technicianGETPlace& place) const;
  tessaly::Result<tessaly::entry::Result> validHeader(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::store::Reader* reader,
                                                      tessaly::record::Draft& draft,
                                                      const tessaly::entry::Eval& eval) const;
  tessaly::Result<tessaly::entry::Result> cancelJob(const tessaly::Context& ctx,
                                                    const tessaly::app::Session& session,
                                                    tessaly::store::Reader& reader,
                                                    tessaly::record::Draft& draft,
                                                    const tessaly::entry::Eval& eval) const;
  tessaly::Result<tessaly::entry::Result> serviceLineAction(const tessaly::Context& ctx,
                                                            const tessaly::app::Session& session,
                                                            tessaly::store::Reader& reader,
                                                            tessaly::record::Draft& draft,
                                                            const tessaly::entry::Eval& eval,
                                                            std::string_view name) const;

  std::shared_ptr<const OrderHeaderFields> header_;
  serviceLineForm lines_;
  OrderReceiptFields receipt_;
  std::shared_ptr<const OrderTechnicianWindow> technicians_;
};

// The root of a form over `parent` (ORDERS or CONTRACT) and its lines
// `child` (OR_LINES or CO_LINES) with `visible` service rows, whose lines
// define new catalog items through `items` (none: they cannot); the
// first failure of building the header, the window or the receipt block.
tessaly::Result<std::shared_ptr<const OrderServiceFields>> jobServiceFields(
    std::int64_t visible, std::string_view parent, std::string_view child,
    std::shared_ptr<const CatalogBehavior> items = nullptr);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_FORM_H_
