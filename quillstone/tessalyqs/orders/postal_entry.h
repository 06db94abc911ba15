// The postal code and city GETs of an order or contract header, checked
// against the postal-code file: the city choice among the key's ZIP
// records, the application of the chosen record to the order (city,
// state, district, route, company and tax memory), the association of a
// city the file does not know yet, and the definition of a key that has
// no record at all. An association or definition is written at once, in
// a transaction of its own through the session's table access, and stays
// in the file whether or not the order is saved.
//
// Every step reads the postal context afresh and works on a clone of the
// draft; only the clone's working memory and the patch of the values it
// changed come back. The service keeps no state: one object serves every
// request from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_POSTAL_ENTRY_H_
#define QUILLSTONE_TESSALYQS_ORDERS_POSTAL_ENTRY_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/record.h"
#include "quillstone/tessalyqs/orders/header_services.h"
#include "quillstone/tessalyqs/orders/postal_context.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kPostalSelectDecision = "qs.postal.select";
inline constexpr std::string_view kPostalAssociateDecision = "qs.postal.associate";
inline constexpr std::string_view kPostalDefineDecision = "qs.postal.define";
inline constexpr std::string_view kPostalCityDialog = "qs_postal_city";
inline constexpr std::string_view kPostalDefinitionDialog = "qs_postal_definition";

// The postal entry the order header hands its postal GETs to.
class orderPostalService final : public OrderPostalService {
 public:
  tessaly::Result<OrderPostalResolution> Resolve(const tessaly::Context& ctx,
                                                 const tessaly::app::Session& session,
                                                 tessaly::store::Reader* reader,
                                                 tessaly::record::Draft& draft,
                                                 const tessaly::entry::Eval& eval,
                                                 const OrderPostalEntry& entry) const override;
  tessaly::Result<std::size_t> PostalDefinitions(const tessaly::Context& ctx,
                                                 tessaly::store::Reader& reader,
                                                 const tessaly::auth::Principal& principal,
                                                 std::string_view postal_code) const override;
};

// Applies a record of `context` to the draft's pair of `field` (ZIP, CITY,
// BILL_ZIP, BILL_CITY, or HISTORY for the site pair of a copied
// customer): the chosen record, the first record's city on `cancel`, or an
// emptied city to be typed on `add`.
tessaly::Result<tessaly::entry::Result> ApplyOrderPostalChoice(
    const schema::Table& source, tessaly::record::Draft& draft, const OrderPostalContext& context,
    std::string_view field, const tessaly::record::Record* selected, bool cancel, bool add);

// The field entry of the city choice dialog: only PICK is entered, its
// items the key's records and, where allowed, "Add New City".
class OrderPostalCityDialog final : public forwardingFieldEntry {
 public:
  using forwardingFieldEntry::forwardingFieldEntry;
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
};

// The declaration of the postal defaults dialog.
tessaly::Result<tessaly::dict::Dialog> OrderPostalDefinitionDialog();

// Declares the city choice and postal defaults dialogs in `application`
// with their field entries; the legacy schema's load error comes back.
tessaly::Status declarePostalDialogs(tessaly::app::Custom& application);

// The field entry of the postal defaults dialog: the tax fields only when
// TAX_EDIT holds, COMPANY_ID only when COMPANY_EDIT does.
class OrderPostalDefinitionEntry final : public forwardingFieldEntry {
 public:
  using forwardingFieldEntry::forwardingFieldEntry;
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
};

// Writes the ZIP record that gives the postal key of `postal` the city of
// `draft`'s pair, with the draft's remembered rates as the key's first
// record holds them; gives the context read again after the write.
tessaly::Result<OrderPostalContext> SaveOrderPostalAssociation(
    const tessaly::Context& ctx, tessaly::store::Tables* tables,
    const tessaly::auth::Principal& principal, std::string_view postal,
    std::string_view fingerprint, std::string_view field, tessaly::record::Draft& draft,
    bool cancelled);

// Writes the ZIP record of a key without records from the defaults
// dialog's `submitted` values.
tessaly::Result<OrderPostalContext> SaveOrderPostalDefinition(
    const tessaly::Context& ctx, tessaly::store::Tables* tables,
    const tessaly::auth::Principal& principal, std::string_view postal,
    std::string_view fingerprint, const tessaly::record::ValueMap& submitted);

// The [field, postal code] stamp of the draft's `field`.
std::string orderPostalStamp(const tessaly::record::Draft& draft, std::string_view field);

// Whether a city text holds no city: blank, or the placeholder "City".
bool postalCityPlaceholder(std::string_view city);

// The message of a refused postal save, handled; any other error back.
tessaly::Result<OrderPostalResolution> postalEntryRefusal(const tessaly::Error& error);

// The steps of Resolve after the quick exits, for the association and the
// definition questions.
tessaly::Result<OrderPostalResolution> resolveAssociation(const tessaly::Context& ctx,
                                                          const tessaly::app::Session& session,
                                                          const OrderPostalEntry& entry,
                                                          tessaly::record::Draft& draft,
                                                          const tessaly::entry::Eval& eval,
                                                          const OrderPostalContext& context,
                                                          bool cancelled);
tessaly::Result<OrderPostalResolution> resolveDefinition(const tessaly::Context& ctx,
                                                         const tessaly::app::Session& session,
                                                         const OrderPostalEntry& entry,
                                                         tessaly::record::Draft& draft,
                                                         const tessaly::entry::Eval& eval,
                                                         const OrderPostalContext& context);

// The postal, city and state fields of the pair a GET works on.
struct postalPair {
  std::string_view Postal, City, State;
};
postalPair postalPairOf(std::string_view field);

// The facts of a postal question: {"Field", "Input", "Context"} and, for
// the association, "CancelledDefinition".
struct postalEntryFacts {
  std::string Field{}, Input{}, Context{};
  bool CancelledDefinition = false;
};
std::string postalFactsText(const postalEntryFacts& facts, bool association);
std::optional<postalEntryFacts> readPostalFacts(std::string_view text);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_POSTAL_ENTRY_H_
