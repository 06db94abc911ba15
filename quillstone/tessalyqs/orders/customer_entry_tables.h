// The reads the customer form rules make of the store during customer
// entry and at save: canonical texts, stored records, the customers whose
// form key begins with a key, and the source or agent a typed text names.
//
// One object per entry step or save, over that step's reader (the save's
// writer inside its unit); it never writes.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ENTRY_TABLES_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ENTRY_TABLES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/customer_form.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "tessaly/base/context.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

class customerEntryTables final : public editor::CustomerTables {
 public:
  // `ctx` and `reader` must outlive the object.
  customerEntryTables(const tessaly::Context& ctx, tessaly::store::Reader& reader)
      : ctx_(ctx), reader_(reader), records_(reader) {}

  tessaly::Result<std::optional<std::string>> CanonicalValue(
      std::string_view table, std::string_view column,
      const std::optional<std::string>& raw) override;
  // False for a key blank after trimming, without reading.
  tessaly::Result<bool> CustomerFormDuplicate(std::string_view key) override;
  tessaly::Result<std::vector<store::Record>> CustomerFormBillingMatches(
      std::string_view phone, std::string_view name) override;
  // "person" reads the agents, "source" the advertising sources; any other
  // kind is "invalid record".
  tessaly::Result<ReferenceMatch> CustomerReferenceMatch(std::string_view kind,
                                                         std::string_view text) override;
  tessaly::Result<store::Record> Get(std::string_view table, std::int64_t id) override;

  // The reader of product records, for the save's reference checks.
  const CanonicalTechnicianBackend& Records() const { return records_; }

 private:
  tessaly::Result<std::vector<tessaly::record::ID>> formPrefix(std::string_view key);

  const tessaly::Context& ctx_;
  tessaly::store::Reader& reader_;
  CanonicalTechnicianBackend records_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_ENTRY_TABLES_H_
