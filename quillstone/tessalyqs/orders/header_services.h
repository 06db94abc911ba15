// The services of the rest of order entry that the order header calls: the
// postal entry of the postal-code GETs, the party entry of the source and
// agent GETs with their commissions, and the finance context of the user
// that closing a job reads. Each is an interface the owning package
// implements; the header works without one, taking the default VALID for
// those GETs and asking no work-date question when a job is closed.
//
// Implementations are shared by every request and run from many threads.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_HEADER_SERVICES_H_
#define QUILLSTONE_TESSALYQS_ORDERS_HEADER_SERVICES_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

struct OrderPostalEntry;

// What postal entry made of a GET: not handled means the default VALID
// applies.
struct OrderPostalResolution {
  tessaly::entry::Result Result{};
  bool Handled = false;
};

class OrderPostalService {
 public:
  virtual ~OrderPostalService() = default;
  // The postal entry of ZIP, CITY, BILL_ZIP or BILL_CITY as `entry` asks.
  virtual tessaly::Result<OrderPostalResolution> Resolve(const tessaly::Context& ctx,
                                                         const tessaly::app::Session& session,
                                                         tessaly::store::Reader* reader,
                                                         tessaly::record::Draft& draft,
                                                         const tessaly::entry::Eval& eval,
                                                         const OrderPostalEntry& entry) const = 0;
  // How many live postal definitions the user's postal context holds for
  // `postal_code`.
  virtual tessaly::Result<std::size_t> PostalDefinitions(
      const tessaly::Context& ctx, tessaly::store::Reader& reader,
      const tessaly::auth::Principal& principal, std::string_view postal_code) const = 0;
};

// The postal-code part of the header.
struct OrderPostalEntry {
  const schema::Table* Source = nullptr;  // the header table
  std::string ServiceField{};
  // Resolve the code afresh even when unchanged or already checked.
  bool Force = false;
  // The resolution serves a copied customer: it never adds a definition.
  bool History = false;
  std::shared_ptr<const OrderPostalService> Service{};

  tessaly::Result<OrderPostalResolution> Resolve(const tessaly::Context& ctx,
                                                 const tessaly::app::Session& session,
                                                 tessaly::store::Reader* reader,
                                                 tessaly::record::Draft& draft,
                                                 const tessaly::entry::Eval& eval) const {
    if (!Service) return OrderPostalResolution{};
    return Service->Resolve(ctx, session, reader, draft, eval, *this);
  }
};

// The source and agent GETs and their commission GETs.
class OrderPartyEntry {
 public:
  virtual ~OrderPartyEntry() = default;
  // Once per draft reads the opening parties, then records the visit.
  virtual tessaly::Status PrepareNumbers(const tessaly::Context& ctx, tessaly::store::Reader* reader,
                                         tessaly::record::Draft& draft,
                                         const tessaly::entry::Eval& eval) const = 0;
  // The VALID of SOURCE and AGENT.
  virtual tessaly::Result<tessaly::entry::Result> Name(const tessaly::Context& ctx,
                                                       const tessaly::app::Session& session,
                                                       tessaly::store::Reader* reader,
                                                       tessaly::record::Draft& draft,
                                                       const tessaly::entry::Eval& eval) const = 0;
  // The VALID of SOURCE_PRC, SOURCE_COM, AGENT_PRC and AGENT_COM.
  virtual tessaly::Result<tessaly::entry::Result> Numbers(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader* reader, tessaly::record::Draft& draft,
      const tessaly::entry::Eval& eval) const = 0;
};

// The user's finance context as closing a job reads it.
class OrderFinanceReader {
 public:
  virtual ~OrderFinanceReader() = default;
  // Whether the user's preferences ask to test work dates when closing.
  virtual tessaly::Result<bool> TestDate(const tessaly::Context& ctx,
                                         tessaly::store::Reader& reader,
                                         const tessaly::app::Session& session) const = 0;
};

// The services a header is built with; any may be absent (the postal
// entry defaults to the product's own).
struct OrderHeaderServices {
  std::shared_ptr<const OrderPostalService> Postal{};
  std::shared_ptr<const OrderPartyEntry> Parties{};
  std::shared_ptr<const OrderFinanceReader> Finance{};
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_HEADER_SERVICES_H_
