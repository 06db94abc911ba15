// What the cash register reads and writes through the store: the named
// statements of its lookups and of the allocation record, the reads of the
// receipt rules (records by number as legacy text records, the billing
// customers of a phone, the job of a number, the sealed allocation context
// of a customer) over one store reader, and the typing of legacy text
// values that every posting writes with.
//
// A registerTables belongs to one request and runs in its reader; it keeps
// nothing between calls. The functions keep no state; any thread may call
// them.
#ifndef QUILLSTONE_TESSALYQS_POSTING_REGISTER_TABLES_H_
#define QUILLSTONE_TESSALYQS_POSTING_REGISTER_TABLES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/receipt.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kRegisterPhoneStatement = "qs.register.phone";
inline constexpr std::string_view kRegisterPairStatement = "qs.register.pair";
inline constexpr std::string_view kRegisterJobStatement = "qs.register.job";
inline constexpr std::string_view kRegisterOrdersStatement = "qs.register.orders";
inline constexpr std::string_view kRegisterAllocateStatement = "qs.register.allocate";

// The five statements above, in that order, with their SQL texts.
std::vector<tessaly::store::Statement> registerStatements();

// The typed values of `values` for the fields of `table`: each text read
// as the field stores it and typed by the field's kind (no text: a null of
// that kind). A name the table lacks is "invalid record"; a text the field
// cannot hold gives the field's refusal.
tessaly::Result<tessaly::record::ValueMap> registerTyped(const store::Values& values,
                                                         const schema::Table& table);

// The receipt rules' reads over `reader`.
class registerTables final : public editor::RegisterTables {
 public:
  explicit registerTables(tessaly::store::Reader& reader) : reader_(reader) {}

  tessaly::Result<std::optional<std::string>> CanonicalValue(
      std::string_view table, std::string_view field,
      const std::optional<std::string>& raw) override;
  // Only kind "order" on WORK_ORDER without prefix; anything else is
  // "invalid record".
  tessaly::Result<std::vector<store::Record>> DirectReferenceMatches(const tessaly::Context& ctx,
                                                                     std::string_view kind,
                                                                     std::string_view field,
                                                                     std::string_view text,
                                                                     bool prefix) override;
  tessaly::Result<store::Record> Get(const tessaly::Context& ctx, std::string_view table,
                                     std::int64_t id) override;
  // Read in one snapshot when the reader offers snapshots. Refuses two
  // profiles of the user ("duplicate preferences profiles") and a
  // numbering mode other than "shared" or "company" ("review document
  // numbering before creating receipts").
  tessaly::Result<store::ReceiptAllocationContext> ReceiptAllocationContext(
      const tessaly::Context& ctx, std::string_view actor, std::int64_t customer,
      std::string_view today) override;
  tessaly::Result<std::vector<store::Record>> ReceiptBillingMatches(
      const tessaly::Context& ctx, std::string_view phone,
      const std::optional<std::string>& name) override;

 private:
  // The records of `entity` whose numbers `statement` gives, at most
  // `limit` of them.
  tessaly::Result<std::vector<store::Record>> matches(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      std::string_view entity,
                                                      std::string_view statement, std::size_t limit,
                                                      const std::vector<std::string>& args);
  tessaly::Result<store::ReceiptAllocationContext> allocationContext(const tessaly::Context& ctx,
                                                                     tessaly::store::Reader& reader,
                                                                     std::string_view actor,
                                                                     std::int64_t customer,
                                                                     std::string_view today);

  tessaly::store::Reader& reader_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_REGISTER_TABLES_H_
