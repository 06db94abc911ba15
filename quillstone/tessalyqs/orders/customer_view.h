// The behaviour of the customer file (CUSTOMER): the pictures of its
// fields and search GETs, the company name shown for a stored commercial
// customer, the form's fixed geometry, the search GETs' check, and the
// entry and save of one customer through the customer form rules.
//
// What survives from one field to the next lives in the draft: the rules'
// hidden values and the accepted duplicate questions in its working
// memory. The save checks again, inside its unit, what entry checked.
//
// Made once while the application definition is assembled and never
// changed; one object serves every request from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_VIEW_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_VIEW_H_

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/search_keys.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kCustomerSearchHandler = "customer-search";
inline constexpr std::string_view kCustomerEntryHandler = "customer-entry";

class customerView final : public forwardingFieldEntry,
                           public tessaly::app::EntryHandlersHook,
                           public tessaly::app::DisplayHook,
                           public tessaly::app::DefaultsHook,
                           public tessaly::app::Lookup,
                           public tessaly::app::SaveHooks,
                           public tessaly::app::FormPresentation {
 public:
  // A field rule's When; null means always.
  using whenRule = std::function<bool(const entry::State&)>;

  // `pictures`: the reference-field picture behaviour CUSTOMER had, which
  // receives what the view does not answer itself, shortcuts among them;
  // `keys` by search GET (sort-order name).
  customerView(std::shared_ptr<const tessaly::app::FieldEntry> pictures, schema::Table source,
               std::map<std::string, whenRule, std::less<>> eligibility,
               std::map<std::string, bool, std::less<>> prepare,
               std::map<std::string, store::OrderSearchKey, std::less<>> keys);

  // "customer-search", "customer-entry".
  std::vector<std::string> EntryHandlers() const override;

  // The search GET by_phone has PHONE's picture; every picture is the
  // reference-field behaviour's.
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
  // COMPANY: the ACCT_NAME of a commercial customer, else empty.
  tessaly::Result<tessaly::record::ValueMap> Display(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, const tessaly::record::Record& record) const override;
  // The form's geometry for CUSTOMER / "customer", COMPANY_ID hidden from
  // a user without an active company; null for every other pair.
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;

  // The values of a new customer: the table's blanks, the profile's
  // salutation and place, NEXT_TYPE "M" and an empty COMPANY.
  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;
  // AGENT lists only the agents among the personnel.
  tessaly::Result<tessaly::app::LookupSpec> LookupFor(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::record::Draft& draft,
                                                      std::string_view field) const override;
  // Checks again what entry checked and chose, then sets ACCT_NAME and
  // COMMERCIAL from COMPANY; never asks for a replacement.
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  tessaly::Status AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                             tessaly::record::Draft& draft,
                             const tessaly::record::ID& id) const override;

  // The rules' view of the draft: its values and the rules' working
  // entries as texts, the stored record with its company, the accepted
  // duplicate questions.
  entry::State customerState(const tessaly::record::Draft& draft) const;

 private:
  tessaly::Result<tessaly::entry::Result> validSearch(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::record::Draft& draft,
                                                      const tessaly::entry::Eval& eval) const;
  // One step of the field's rule: its Prepare with `prepare`, else the
  // resolution of a chosen record, else its Validate.
  tessaly::Result<tessaly::entry::Result> evaluate(const tessaly::Context& ctx,
                                                   const tessaly::app::Session& session,
                                                   tessaly::store::Reader* reader,
                                                   tessaly::record::Draft& draft,
                                                   const tessaly::entry::Eval& eval,
                                                   bool prepare) const;

  schema::Table source_;
  std::map<std::string, whenRule, std::less<>> eligibility_;
  std::map<std::string, bool, std::less<>> prepare_;
  std::map<std::string, store::OrderSearchKey, std::less<>> keys_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_VIEW_H_
