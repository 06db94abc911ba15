// The party entry of the Order and Contract headers: the advertising source
// (SOURCE, a SOURCES record) and the agent (AGENT, a PERSON record) with
// their commission GETs. A typed name, account number or Help pick becomes
// one stored record, or the user is asked how to go on and may define a
// new record on the spot; the settled party stamps its reference and rate
// into the draft and, for an agent or a party defined in this visit, runs
// the commission review.
//
// One resolution may span several requests; what it needs between them
// lives in the draft's working memory under "qs.order.party.name." + the
// party, tied to one visit of the field. One object serves every request.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_PARTY_ENTRY_H_
#define QUILLSTONE_TESSALYQS_ORDERS_PARTY_ENTRY_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "quillstone/commission/review.h"
#include "quillstone/orders/exact.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/header_services.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderPartyNameMemory = "qs.order.party.name.";

// The resolution memory of one party field, as JSON with these names.
struct orderPartyNameMemory {
  std::string Input{};  // the field text it belongs to
  // "", "missing", "create", "lookup", "created", "compensation" or "done".
  std::string Stage{};
  std::string Facts{};  // of the open question: [party, input, visit]
  std::int64_t Visit = 0;
  std::int64_t ID = 0;       // the settled record
  std::int64_t Version = 0;  // as it was read
  bool Created = false;      // defined during this visit

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<orderPartyNameMemory> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "orderPartyNameMemory");
};

tessaly::Status putPartyName(tessaly::record::Draft& draft, std::string_view party,
                             const orderPartyNameMemory& memory);

// The record `id` of `party` as it was read at `version`: a deleted or
// changed record is a record conflict; an agent picked from Help must be
// of the agents' class.
tessaly::Result<tessaly::record::Record> rereadParty(const tessaly::Context& ctx,
                                                     tessaly::store::Reader& reader,
                                                     std::string_view party, std::int64_t id,
                                                     std::int64_t version, bool from_help);

// The question opening the definition dialog of `party` ("SOURCE", "AGENT"
// or "TECH") with `name` as ACCT_NAME and every other field blank; the
// caller sets its ID, facts and question.
tessaly::Result<tessaly::work::Decision> partyDialogInitial(std::string_view party,
                                                            const tessaly::value::Value& name);

// The total a source's commission is figured on: the stored calculation's
// total when it is frozen (0 for a cancelled job), else the live lines'
// prices and the taxes.
tessaly::Result<orders::Exact> orderPartyDocumentTotal(const tessaly::record::Draft& draft);

class OrderParties final : public OrderPartyEntry {
 public:
  // `header` is the legacy table of the form (ORDERS or CONTRACT); `rights`
  // decides who may define a party; `random` draws input tokens.
  OrderParties(schema::Table header, std::shared_ptr<const tessaly::auth::Authorizer> rights,
               commission::Random random = {});

  tessaly::Status PrepareNumbers(const tessaly::Context& ctx, tessaly::store::Reader* reader,
                                 tessaly::record::Draft& draft,
                                 const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Name(const tessaly::Context& ctx,
                                               const tessaly::app::Session& session,
                                               tessaly::store::Reader* reader,
                                               tessaly::record::Draft& draft,
                                               const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Numbers(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;

 private:
  schema::Table header_;
  std::shared_ptr<const tessaly::auth::Authorizer> rights_;
  commission::Random random_;
};

// The party entry of the header over `entity` (ORDERS or CONTRACT), with
// the product's file rights; fails without the table.
tessaly::Result<std::shared_ptr<const OrderParties>> NewOrderParties(
    std::string_view entity, commission::Random random = {});

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_PARTY_ENTRY_H_
