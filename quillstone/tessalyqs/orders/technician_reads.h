// The bridge between the technician rule, which works on the product's
// legacy text records, and the framework store of the request: the
// backend through which the rule and the save checks see Personnel, a
// technician's other jobs on one date and slot and stored records, and the
// read of an order's stored technician rows as draft lines.
//
// Nothing here writes. Reads that need several records run in one read
// snapshot when the request's reader offers snapshots, else directly on
// it. The backend is a plain value around the caller's reader: made on the
// spot, copied freely, used by one request at a time.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_READS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_READS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/store/record.h"
#include "quillstone/store/references.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The most technician rows an order holds.
inline constexpr int kMaxTechnicianRows = 9;
inline constexpr std::string_view kTooManyTechnicianRows =
    "more than nine technician rows require review; no rows were discarded";

class CanonicalTechnicianBackend final : public editor::TechnicianBackend,
                                         public editor::contractTechnicianBackend,
                                         public store::OrderReferenceReader {
 public:
  explicit CanonicalTechnicianBackend(tessaly::store::Reader& reader) : Reader(reader) {}

  // `entity` `id` as a product record; a missing one is store::ErrNotFound.
  tessaly::Result<store::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                     std::int64_t id) override;
  tessaly::Result<store::Record> Get(const tessaly::Context& ctx, std::string_view table,
                                     std::int64_t id) const override;
  // The text in the canonical form of that legacy field; store::ErrInvalid
  // for a table or field the catalogue does not hold.
  tessaly::Result<std::optional<std::string>> CanonicalValue(
      std::string_view entity, std::string_view field,
      const std::optional<std::string>& text) override;
  // The live PERSON record bearing exactly `name`.
  tessaly::Result<editor::PersonFound> OpeningOrderPerson(const tessaly::Context& ctx,
                                                          std::string_view name) override;
  tessaly::Result<PersonLookup> OpeningOrderPerson(const tessaly::Context& ctx,
                                                   std::string_view name) const override;
  // The first PERSON record the typed text names; unique when it is the
  // only one.
  tessaly::Result<editor::PersonMatch> MatchTechnician(const tessaly::Context& ctx,
                                                       std::string_view text) override;
  // ReadOrderTechnicianContext over the request's reader.
  tessaly::Result<editor::TechnicianContext> TechnicianContext(
      const tessaly::Context& ctx, std::string_view name, std::string_view date,
      std::string_view slot, std::int64_t order_id, std::int64_t person_id,
      std::int64_t person_version) override;
  // The contexts of many days read at once: one read of the bookings
  // from the first day to the last.
  tessaly::Result<std::vector<editor::TechnicianContext>> TechnicianContexts(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<std::pair<std::string, std::string>>& days, std::int64_t order_id,
      std::int64_t person_id, std::int64_t person_version) override;
  // The context of a contract's row: every live job at that date and slot
  // counts, and the seal binds the contract's identity and version. A
  // stored contract that is deleted or at another version is
  // store::ErrConflict; a new one (id 0) is not read.
  tessaly::Result<editor::TechnicianContext> ContractTechnicianContext(
      const tessaly::Context& ctx, std::string_view name, std::string_view date,
      std::string_view slot, std::int64_t contract_id, std::int64_t contract_version,
      std::int64_t person_id, std::int64_t person_version) override;

  tessaly::store::Reader& Reader;
};

// The Personnel rates of `person_id` (none for 0: every rate "0.00") and
// the other live jobs' rows naming `name` on `date` and `slot`, leaving out
// `order_id`, sealed. A Personnel record deleted or moved past a
// `person_version` above 0 is store::ErrConflict; one of another name,
// store::ErrInvalid.
tessaly::Result<editor::TechnicianContext> ReadOrderTechnicianContext(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view name,
    std::string_view date, std::string_view slot, std::int64_t order_id, std::int64_t person_id,
    std::int64_t person_version);

// The stored technician rows of the ORDERS record `parent` as draft lines
// in "by_order" order: its live rows, or for a deleted order the rows
// deleted with it. A tenth row fails the whole read.
tessaly::Result<std::vector<tessaly::record::Line>> ReadOrderTechnicians(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record& parent);

// The lines of `entity` whose qs_order_id is the identity of the ORDERS
// record `parent` (which must have one), in "by_order" order: the live
// ones, or for a deleted order those deleted with it. Each keeps its
// stored row as Base. More than `most` fail with `too_many`.
tessaly::Result<std::vector<tessaly::record::Line>> readOrderLines(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record& parent, std::string_view entity, std::size_t most,
    std::string_view too_many);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_READS_H_
