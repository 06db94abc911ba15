// The field entry of the Orders and Contract files: the eight search GETs
// of a job, answered here, and the opening steps of a stored job in front
// of the form root, which receives every form field but the schedule
// fields, whose departure goes to the booking review.
//
// One view per entity, made while the application definition is assembled
// and shared by every draft; it keeps nothing between two GETs.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_VIEW_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_VIEW_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/search_keys.h"
#include "quillstone/tessalyqs/orderform/order_form.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The working key set once a stored job was opened in its form.
inline constexpr std::string_view kOpenedFormMemory = "qs.order.opened_form";
// The shortcut that opens the calendar on the job.
inline constexpr std::string_view kCalendarShortcut = "qs.calendar.pick";

class orderView : public tessaly::app::FieldEntry, public tessaly::app::EntryHandlersHook {
 public:
  // `keys` by GET key ("by_" + the key's field).
  orderView(std::shared_ptr<const OrderServiceFields> root, std::string entity,
            std::map<std::string, store::OrderSearchKey, std::less<>> keys);

  std::vector<std::string> EntryHandlers() const override;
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
  // The root's shortcuts, then the calendar where the job may still move.
  tessaly::Result<std::vector<tessaly::app::Shortcut>> Shortcuts(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::record::Draft& draft, std::string_view form) const override;
  tessaly::Result<tessaly::entry::Result> RunShortcut(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, tessaly::record::Draft& draft,
      const tessaly::entry::Eval& eval, std::string_view name,
      const std::map<std::string, std::string>& args) const override;

  const OrderServiceFields& Root() const { return *root_; }

 private:
  tessaly::Result<tessaly::entry::Result> validSearch(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::record::Draft& draft,
                                                      const tessaly::entry::Eval& eval) const;

  std::shared_ptr<const OrderServiceFields> root_;
  std::string entity_;
  std::map<std::string, store::OrderSearchKey, std::less<>> keys_;
};

// Declares the job search of `entity` (declareJobSearch) and puts an
// orderView over the entity's field entry, which must be its form root,
// in `application`'s overrides; returns the search migration.
tessaly::Result<tessaly::store::Migration> jobFileSearch(tessaly::dict::Entity& entity,
                                                         tessaly::app::Custom& application,
                                                         std::int64_t version,
                                                         std::string_view title);

// Gives ORDERS the job captions where its labels are missing, then its
// search as migration 12, "QS Order Search keys".
tessaly::Result<tessaly::store::Migration> orderFile(tessaly::dict::Entity& entity,
                                                     tessaly::app::Custom& application);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_VIEW_H_
