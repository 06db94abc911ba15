// The counter rows, numbering mode and number-occupied questions that the
// allocators of item, party and document numbers ask.
#include <re2/re2.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;

constexpr std::string_view kCounters = "COUNTERS";

// Answers with the id of the active counter of that name, or with no row when there is none, which
// is not an error. A deleted row of the same name is passed over.
Result<NativeRows> findCounter(const Context& ctx, zarerid::Reader& reader,
                               const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  NativeRows rows;
  TY_TRY(visitZarerid(ctx, reader, kCounters, store::DeletedScope::ActiveOnly,
                      [&](const tessaly::record::Record& record) -> tessaly::Status {
                        // The first match is already stored when a second one arrives. Returning
                        // an error from the visitor ends the read with that error, so an ambiguous
                        // name never yields an id.
                        if (!rows.empty())
                          return std::unexpected(schemaMismatch("duplicate active QS counter"));
                        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
                        rows.push_back({value::NewInteger(id)});
                        return {};
                      },
                      {{.Field = "NAME", .Op = std::string(store::OpEqual), .Value = args[0]}}));
  return rows;
}

// A document counter kept per company: its name ends in a two-digit
// company number.
bool companyCounter(const std::string& name) {
  // Built once, on the first call, and reused for each counter scanned. "ORDER NO07" matches;
  // "ORDER NO", "ORDER NO7" and "ORDER NO007" do not, as exactly two digits must follow.
  static const RE2 pattern("^(ORDER NO|ESTIMATE NO|RECEIPT NO|INVOICE NO)[0-9]{2}$");
  return RE2::FullMatch(name, pattern);
}

// A stored setting decides the mode as it stands. Without one the mode is inferred from the
// counters: a single active company counter gives "unconfirmed", and none gives "shared".
Result<NativeRows> numberingMode(const Context& ctx, zarerid::Reader& reader,
                                 const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket settings, bucketOf(reader, "settings"));
  std::string mode;
  if (auto stored = settings.find("numbering_mode"); stored != settings.end()) {
    mode = stored->second;
  }
  // An empty stored setting counts as unset, so it too leads to the scan of the counters.
  if (mode.empty()) {
    bool perCompany = false;
    TY_TRY(visitZarerid(ctx, reader, kCounters, store::DeletedScope::ActiveOnly,
                        [&](const tessaly::record::Record& record) -> tessaly::Status {
                          // Once set, the flag stays set and later names are no longer matched,
                          // though the scan still runs to its end.
                          perCompany = perCompany || companyCounter(textOf(record, "NAME"));
                          return {};
                        }));
    mode = perCompany ? "unconfirmed" : "shared";
  }
  TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(mode));
  return NativeRows{{std::move(text)}};
}

// How many records of `table`, live or deleted, hold the number: a seek in
// the CDX order `order`, whose key begins with `field`, so that a scan over
// many taken numbers reads only the records of each candidate.
zarerid::ReadFunction numberOccupied(std::string table, std::string order, std::string field,
                                     bool company) {
  // The function is kept and called after numberOccupied has returned, so it owns its strings.
  // Capturing the parameters by reference would leave them dangling.
  return [table = std::move(table), order = std::move(order), field = std::move(field), company](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    // The company form takes the number first and the company second. The count is checked before
    // either is indexed.
    if (args.size() != (company ? 2u : 1u)) return std::unexpected(unknownArguments());
    std::vector<store::Condition> conditions = {
        {.Field = field, .Op = std::string(store::OpEqual), .Value = args[0]}};
    if (company) {
      conditions.push_back(
          {.Field = "COMPANY_ID", .Op = std::string(store::OpEqual), .Value = args[1]});
    }
    // The answer is one row even when nothing matches, holding 0. One active and one deleted
    // record with the same number give 2, so a deleted record keeps its number occupied.
    std::int64_t count = 0;
    TY_TRY(visitZareridKey(ctx, reader, table, order, store::DeletedScope::ActiveAndDeleted,
                           conditions, [&count](const tessaly::record::Record&) -> tessaly::Status {
                             ++count;
                             return {};
                           }));
    return NativeRows{{value::NewInteger(count)}};
  };
}

}  // namespace

// Catalog, source and personnel numbers are asked for without a company, while each document
// number is registered in both forms.
void zareridCounters(zarerid::Statements& out) {
  out.Reads["qs.counter.find"] = findCounter;
  out.Reads["qs.document.numbering_mode"] = numberingMode;
  out.Reads["qs.catalog.number_occupied"] =
      numberOccupied("CATALOG", "by_ITEM_ID", "ITEM_ID", false);
  out.Reads["qs.sources.number_occupied"] =
      numberOccupied("SOURCES", "by_ACCT_ID", "ACCT_ID", false);
  out.Reads["qs.personnel.number_occupied"] =
      numberOccupied("PERSON", "by_ACCT_ID", "ACCT_ID", false);
  struct documentNumber {
    const char* table;
    const char* order;
    const char* field;
  };
  for (auto [table, order, field] : {documentNumber{"ORDERS", "by_WORK_ORDER", "WORK_ORDER"},
                                     documentNumber{"ORDERS", "by_INVOICE_NO", "INVOICE_NO"},
                                     documentNumber{"CONTRACT", "by_WORK_ORDER", "WORK_ORDER"},
                                     documentNumber{"REGISTER", "receipt_number", "RECEIPT_NO"}}) {
    // The name uses the table and the field but not the index order, so the receipts are asked for
    // as qs.document.occupied.REGISTER.RECEIPT_NO. The field is needed because ORDERS appears
    // twice, for work orders and for invoices.
    const std::string name = fmt::format("qs.document.occupied.{}.{}", table, field);
    out.Reads[name] = numberOccupied(table, order, field, false);
    out.Reads[name + ".company"] = numberOccupied(table, order, field, true);
  }
}

}  // namespace quillstone::tessalyqs
