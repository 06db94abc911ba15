/*
 * Puts order search, payments on posted invoices and schedule checks in front of the general order
 * form. Each entry call is examined in a fixed sequence, search GETs first, and what no special
 * case claims goes on to the wrapped root. jobFileSearch installs the view: it takes the hook
 * registered for the entity, wraps it and puts the view in its place, so the root has to be
 * registered beforehand. State that lasts between calls is kept in the draft's working values, not
 * in the view.
 */
#include "quillstone/tessalyqs/orderform/order_view.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/calendar/schedule_entry.h"
#include "quillstone/tessalyqs/calendar/window.h"
#include "quillstone/tessalyqs/orderform/line_shortcuts.h"
#include "quillstone/tessalyqs/orders/account_review.h"
#include "quillstone/tessalyqs/orders/job_labels.h"
#include "quillstone/tessalyqs/orders/order_search.h"
#include "quillstone/tessalyqs/posting/payment_mode.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/definition.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;

// Search drafts carry the entity name behind this prefix, as in "$search.ORDERS". validSearch
// rejects a search on a draft of another name.
constexpr std::string_view kSearchDraftPrefix = "$search.";

bool searchGET(const entry::Eval& eval) { return eval.Handler == kOrderSearchHandler; }

// A payment on a posted invoice has been started on this draft.
bool paymentMode(const record::Draft& draft) {
  // The presence of the entry counts, not its value. A draft without working values is not in
  // payment mode.
  return draft.Working && draft.Working->contains(std::string(kPaymentOpeningMemory));
}

// Valid sends these fields to the schedule check instead of the root.
bool scheduleField(std::string_view field) {
  return field == "WORK_DAY" || field == "WORK_DATE" || field == "BEST_TIME" ||
         field == "SCHEDULER";
}

// The signed-in user's profile through the session's tables; none without
// them.
Result<OrderEntryProfile> sessionProfile(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session) {
  // A session without tables gets a default profile and no error, so callers still have to cope
  // with empty settings.
  if (!session.Tables) return OrderEntryProfile{};
  return ReadOrderEntryProfile(ctx, *session.Tables, session.Principal);
}

}  // namespace

orderView::orderView(std::shared_ptr<const OrderServiceFields> root, std::string entity,
                     std::map<std::string, store::OrderSearchKey, std::less<>> keys)
    : root_(std::move(root)), entity_(std::move(entity)), keys_(std::move(keys)) {}

std::vector<std::string> orderView::EntryHandlers() const {
  // GETs that carry this handler name are the ones searchGET recognises.
  return {std::string(kOrderSearchHandler)};
}

Result<tessaly::dict::Picture> orderView::Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const {
  // The search GET by_PHONE borrows the picture of the PHONE column, so a number is typed the same
  // way in both places. Other names pass unchanged.
  return root_->Header().Picture(ctx, session, reader, field == "by_PHONE" ? "PHONE" : field);
}

// Decides in sequence between a search GET, a posted invoice, the first opening of a further form
// and ordinary entry. The earlier cases return before the reader is required for customers, so a
// search GET other than the phone works without one.
Result<entry::Result> orderView::Prepare(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         tessaly::store::Reader* reader, record::Draft& draft,
                                         const entry::Eval& eval) const {
  if (searchGET(eval)) {
    if (eval.Field == "by_PHONE") return preparePhone(ctx, session, reader, draft, eval.Field);
    return entry::Result{.Accept = true};
  }
  // Looks at the stored values of the order, not the entered ones, so a new order without a base
  // never counts as posted.
  const bool posted = draft.Entity == "ORDERS" && draft.Base &&
                      canonicalText(draft.Base->Values, "POSTED") == "true";
  // Once the replacement of the invoice has been reviewed, a posted order skips this block and is
  // prepared like an unposted one.
  if (posted && canonicalText(draft.Working, kInvoiceReplacementReviewedMemory).empty()) {
    // A posted invoice opens only for a payment: its question comes first,
    // and once the payment is started only the receipt's GETs are prepared.
    if (!paymentMode(draft)) {
      if (reader == nullptr) return std::unexpected(Error::New("order entry needs a store reader"));
      TY_ASSIGN_OR_RETURN(std::optional<tessaly::work::Decision> asked,
                          openInvoice(ctx, *reader, draft, session, eval));
      // A pending question is returned without Accept; the GET goes ahead only when there is
      // nothing to ask.
      if (asked) return entry::Result{.Decision = std::move(asked)};
      return entry::Result{.Accept = true};
    }
    if (receiptGET(eval.Field)) return root_->Receipt().Prepare(draft, session, eval);
    return entry::Result{.Accept = true};
  }
  if (reader == nullptr) return std::unexpected(Error::New("order entry needs a store reader"));
  TY_TRY(openOrderCustomers(ctx, *reader, draft));
  const int form = orderFormNumber(session.Form);
  // Applies to stored orders on a form above 1, and just until the opened-form entry is in the
  // working values. Afterwards the same call reaches the root. The customers have been opened by
  // then in either case.
  if (form > 1 && draft.Entity == "ORDERS" && draft.Base &&
      (!draft.Working || !draft.Working->contains(std::string(kOpenedFormMemory)))) {
    return openOrderForm(ctx, session, *reader, draft, eval, form, root_->Header().Finance());
  }
  return root_->Prepare(ctx, session, reader, draft, eval);
}

// Tells whether a GET takes part at all. Payment mode is tested ahead of the root, so during a
// payment paymentWhen alone decides for each field that is not a search GET.
Result<bool> orderView::When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             record::Draft& draft, const entry::Eval& eval) const {
  if (searchGET(eval)) {
    // The PO search is the one that depends on a setting: it is offered just where the user's
    // profile has USE_PO on.
    if (eval.Field != "by_PO_NO") return true;
    TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile, sessionProfile(ctx, session));
    return profile.Text("USE_PO") == "true";
  }
  if (paymentMode(draft)) return paymentWhen(draft, eval.Field);
  return root_->When(ctx, session, draft, eval);
}

// The schedule check needs the store, so a missing reader is an error for those fields; for the
// others the reader is handed to the root as it is.
Result<entry::Result> orderView::Valid(const tessaly::Context& ctx,
                                       const tessaly::app::Session& session,
                                       tessaly::store::Reader* reader, record::Draft& draft,
                                       const entry::Eval& eval) const {
  if (searchGET(eval)) return validSearch(ctx, session, draft, eval);
  if (scheduleField(eval.Field)) {
    if (reader == nullptr) return std::unexpected(Error::New("order entry needs a store reader"));
    return validateOrderSchedule(ctx, session, *reader, draft, eval);
  }
  return root_->Valid(ctx, session, reader, draft, eval);
}

// Turns what was typed into the criterion to search with. An unknown search name or a draft of
// another entity is an error in the program, while unusable input comes back as a message to the
// user.
Result<entry::Result> orderView::validSearch(const tessaly::Context& ctx,
                                             const tessaly::app::Session& session,
                                             record::Draft& draft,
                                             const entry::Eval& eval) const {
  auto key = keys_.find(eval.Field);
  if (key == keys_.end() || draft.Entity != std::string(kSearchDraftPrefix) + entity_) {
    return std::unexpected(Error::New("invalid Order Search GET"));
  }
  const tessaly::value::Value* typed = nullptr;
  if (draft.Values) {
    if (auto found = draft.Values->find(eval.Field); found != draft.Values->end()) {
      typed = &found->second;
    }
  }
  // An empty search field is accepted as it stands, without a patch.
  if (typed == nullptr || typed->IsNull()) return entry::Result{.Accept = true};
  store::OrderSearchOptions options;
  // Only the phone search depends on the user's country and area code, so the profile is not read
  // for the others. The number counts as masked only if the profile has an ID and its country uses
  // a mask.
  if (eval.Field == "by_PHONE") {
    TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile, sessionProfile(ctx, session));
    options.Country = profile.Text("COUNTRY");
    options.AreaCode = profile.Text("AREA_CODE");
    options.PhoneMasked = profile.ID != 0 && orders::PhoneMasked(true, options.Country);
  }
  Result<std::string> criterion = store::OrderSearchCriterion(options, key->second, typed->String());
  // The reason for the failure is dropped in favour of a message with the key's title. The result
  // has no Accept, so the user can correct the entry.
  if (!criterion) {
    return entry::Result{.Message = fmt::format("Check the {} and try again.", key->second.Title)};
  }
  TY_ASSIGN_OR_RETURN(tessaly::value::Value normalised, tessaly::value::NewText(*criterion));
  // The patch replaces the typed text in the draft with the normalised criterion.
  return entry::Result{.Accept = true, .Patch = {{eval.Field, std::move(normalised)}}};
}

Result<std::vector<tessaly::app::Shortcut>> orderView::Shortcuts(
    const tessaly::Context& ctx, const tessaly::app::Session& session, record::Draft& draft,
    std::string_view form) const {
  TY_ASSIGN_OR_RETURN(std::vector<tessaly::app::Shortcut> out,
                      root_->Shortcuts(ctx, session, draft, form));
  // The calendar comes behind the root's shortcuts. It is offered for any CONTRACT draft, and for
  // other drafts only while the job can be cancelled.
  if (canCancelJob(draft) || draft.Entity == "CONTRACT") {
    out.push_back({.Name = std::string(kCalendarShortcut),
                   .Label = "Calendar",
                   .Kind = tessaly::app::ShortcutKind::DraftAction,
                   .ValidateActive = true});
  }
  return out;
}

Result<entry::Result> orderView::RunShortcut(const tessaly::Context& ctx,
                                             const tessaly::app::Session& session,
                                             tessaly::store::Reader& reader,
                                             record::Draft& draft, const entry::Eval& eval,
                                             std::string_view name,
                                             const std::map<std::string, std::string>& args) const {
  // The calendar shortcut is added by this view, so it is run here and not passed to the root.
  if (name == kCalendarShortcut) return runCalendarPick(ctx, session, reader, draft, eval, args);
  return root_->RunShortcut(ctx, session, reader, draft, eval, name, args);
}

Result<tessaly::store::Migration> jobFileSearch(tessaly::dict::Entity& entity,
                                                tessaly::app::Custom& application,
                                                std::int64_t version, std::string_view title) {
  // Both a missing hook and one of another type give a null root, and the same definition error.
  // The check comes first, so the entity is still unchanged when it fails.
  auto hook = application.Entities.find(entity.name);
  std::shared_ptr<const OrderServiceFields> root =
      hook == application.Entities.end()
          ? nullptr
          : std::dynamic_pointer_cast<const OrderServiceFields>(hook->second);
  if (root == nullptr) {
    return std::unexpected(
        Errorf("{}: {} has no order form root", tessaly::ErrDefinition, entity.name));
  }
  TY_ASSIGN_OR_RETURN(tessaly::store::Migration migration,
                      declareJobSearch(entity, version, title));
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  std::map<std::string, store::OrderSearchKey, std::less<>> keys;
  // The table is dereferenced unchecked, so the entity's name has to be one of the catalog.
  for (store::OrderSearchKey& key : jobSearchKeys(*catalog.Table(entity.name))) {
    // The map is keyed by the name of the GET, so a key on PHONE is found as "by_PHONE", the name
    // that eval.Field brings.
    keys.emplace("by_" + key.Field, std::move(key));
  }
  // The view takes over the shared pointer to the root and replaces it in the registry, so later
  // calls for this entity reach the view first.
  hook->second = std::make_shared<const orderView>(std::move(root), entity.name, std::move(keys));
  return migration;
}

Result<tessaly::store::Migration> orderFile(tessaly::dict::Entity& entity,
                                            tessaly::app::Custom& application) {
  for (tessaly::dict::Field& field : entity.fields) {
    // A label that differs from the field name was set on purpose and stays. Only fields without a
    // label, or with their own name as label, get a caption.
    if (!field.label.empty() && field.label != field.name) continue;
    std::string caption = jobFieldLabel(field.name);
    if (!caption.empty()) field.label = std::move(caption);
  }
  // The search migration is number 12, ahead of migrations 26 and 27 of the sort orders, which
  // build on the keys declared here.
  return jobFileSearch(entity, application, 12, "Order");
}

}  // namespace quillstone::tessalyqs
