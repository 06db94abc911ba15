// The invoice history that the legacy ORDERS and REGISTER tables have no
// fields for: which durable operation posted or paid an order, the events
// of each invoice and the link from a replaced invoice to its replacement,
// kept in annotation buckets; with the reads the invoice commands make of
// an order's lines and payments.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/workspace/bookings.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/register.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

constexpr std::string_view kPostings = "invoice_postings";
constexpr std::string_view kPostedOrder = "posted_order";
constexpr std::string_view kPayments = "invoice_payments";
constexpr std::string_view kEvents = "invoice_events";
constexpr std::string_view kAllocations = "receipt_allocations";
constexpr std::string_view kReservations = "reservations";

// One entry of the postings, payments or events of an invoice, stored
// under the operation identity that wrote it.
struct zareridInvoiceEntry {
  // The sequence "invoice_events" when the entry was written.
  std::int64_t Sequence = 0;
  std::int64_t Order = 0;
  // The REGISTER receipt concerned; 0 for none.
  std::int64_t Receipt = 0;
  // For a "replace" event, the order that replaces the invoice; 0 until
  // linked.
  std::int64_t Replacement = 0;
  std::string Action{};
  std::string RequestHash{};
  std::string Actor{};
  // RFC 3339 in UTC.
  std::string OccurredAt{};
  // The caller's details, a JSON text embedded as JSON.
  std::string Details{};

  Status WriteJSON(tessaly::json::Writer& out) const {
    out.BeginObject();
    TY_TRY(tessaly::json::WriteMember(out, "Sequence", Sequence));
    TY_TRY(tessaly::json::WriteMember(out, "Order", Order));
    TY_TRY(tessaly::json::WriteMember(out, "Receipt", Receipt));
    TY_TRY(tessaly::json::WriteMember(out, "Replacement", Replacement));
    TY_TRY(tessaly::json::WriteMember(out, "Action", Action));
    TY_TRY(tessaly::json::WriteMember(out, "RequestHash", RequestHash));
    TY_TRY(tessaly::json::WriteMember(out, "Actor", Actor));
    TY_TRY(tessaly::json::WriteMember(out, "OccurredAt", OccurredAt));
    out.Key("Details").Raw(Details);
    out.EndObject();
    return {};
  }

  static Result<zareridInvoiceEntry> ReadJSON(const nlohmann::json& tree) {
    zareridInvoiceEntry out;
    TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "invoice entry"));
    if (!present) return out;
    TY_TRY(tessaly::json::ReadMember(tree, "Sequence", out.Sequence));
    TY_TRY(tessaly::json::ReadMember(tree, "Order", out.Order));
    TY_TRY(tessaly::json::ReadMember(tree, "Receipt", out.Receipt));
    TY_TRY(tessaly::json::ReadMember(tree, "Replacement", out.Replacement));
    TY_TRY(tessaly::json::ReadMember(tree, "Action", out.Action));
    TY_TRY(tessaly::json::ReadMember(tree, "RequestHash", out.RequestHash));
    TY_TRY(tessaly::json::ReadMember(tree, "Actor", out.Actor));
    TY_TRY(tessaly::json::ReadMember(tree, "OccurredAt", out.OccurredAt));
    if (const nlohmann::json* details = tessaly::json::Member(tree, "Details")) {
      tessaly::json::Writer text;
      TY_TRY(tessaly::json::WriteTree(text, *details));
      out.Details = std::move(text).Take();
    }
    return out;
  }
};

// The stored entry, which must have a sequence, an order and details.
Result<zareridInvoiceEntry> decodeInvoiceEntry(std::string_view key, std::string_view text) {
  TY_ASSIGN_OR_RETURN(zareridInvoiceEntry entry, readZareridJSON<zareridInvoiceEntry>(text));
  if (entry.Sequence <= 0 || entry.Order <= 0 || entry.Details.empty()) {
    return std::unexpected(schemaMismatch(fmt::format("invoice entry {}", key)));
  }
  return entry;
}

// The integer identity of a record that must exist in `entity`.
Result<std::int64_t> existing(const Context& ctx, zarerid::Writer& writer, std::string_view entity,
                              const value::Value& id) {
  TY_ASSIGN_OR_RETURN(const std::int64_t n, id.Integer());
  TY_TRY(writer.Get(ctx, entity, {id}));
  return n;
}

tessaly::Error operationReused() { return tessaly::Error(store::ErrOperationReuse); }

// Where one history write finds its values; the request hash, actor and
// details are always its last three arguments.
struct historyShape {
  std::string_view bucket{};
  std::size_t arity = 0;
  std::size_t operation = 0;
  std::size_t order = 0;
  // The receipt's place; none for a posting.
  std::optional<std::size_t> receipt{};
  // Whether a null receipt is refused like a wrong argument count.
  bool needsReceipt = false;
  // The action's place; none for the fixed `action`.
  std::optional<std::size_t> actionAt{};
  std::string_view action{};
};

zarerid::WriteFunction historyWrite(historyShape shape, const tessaly::Clock& clock) {
  return [shape, &clock](const Context& ctx, zarerid::Writer& writer,
                         const std::vector<value::Value>& args) -> Result<std::int64_t> {
    if (args.size() != shape.arity) return std::unexpected(unknownArguments());
    if (shape.needsReceipt && args[*shape.receipt].IsNull()) {
      return std::unexpected(unknownArguments());
    }
    const std::string operation = args[shape.operation].String();
    zareridInvoiceEntry entry{
        .Action = shape.actionAt ? args[*shape.actionAt].String() : std::string(shape.action),
        .RequestHash = args[shape.arity - 3].String(),
        .Actor = args[shape.arity - 2].String(),
        .Details = args[shape.arity - 1].String(),
    };
    if (operation.empty() || entry.Action.empty() || !tessaly::json::Parse(entry.Details)) {
      return std::unexpected(schemaMismatch("invoice history wants an operation, action and JSON"));
    }
    const value::Value& order = args[shape.order];
    TY_ASSIGN_OR_RETURN(entry.Order, existing(ctx, writer, "ORDERS", order));
    if (shape.receipt && !args[*shape.receipt].IsNull()) {
      TY_ASSIGN_OR_RETURN(entry.Receipt, existing(ctx, writer, "REGISTER", args[*shape.receipt]));
    }
    TY_ASSIGN_OR_RETURN(const zarerid::Bucket history, bucketOf(writer, shape.bucket));
    if (history.contains(operation)) return std::unexpected(operationReused());
    if (shape.bucket == kPostings) {
      // An order is posted once, whatever the operation.
      TY_ASSIGN_OR_RETURN(const zarerid::Bucket posted, bucketOf(writer, kPostedOrder));
      if (posted.contains(order.String())) return std::unexpected(operationReused());
      TY_TRY(writer.Annotate(kPostedOrder, order.String(), operation));
    }
    TY_ASSIGN_OR_RETURN(entry.Sequence, writer.Next(ctx, kEvents));
    entry.OccurredAt = tessaly::FormatRFC3339(clock.Now());
    return saveZareridJSON(writer, shape.bucket, operation, entry);
  };
}

// The key and details of the order's latest void, delete or replace.
Result<NativeRows> zareridPreviousInvoice(const Context&, zarerid::Reader& reader,
                                          const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const std::int64_t order, args[0].Integer());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket events, bucketOf(reader, kEvents));
  const std::string* latestKey = nullptr;
  zareridInvoiceEntry latest;
  for (const auto& [key, text] : events) {
    TY_ASSIGN_OR_RETURN(zareridInvoiceEntry entry, decodeInvoiceEntry(key, text));
    if (entry.Order != order ||
        (entry.Action != "void" && entry.Action != "delete" && entry.Action != "replace")) {
      continue;
    }
    if (latestKey == nullptr || entry.Sequence > latest.Sequence) {
      latestKey = &key;
      latest = std::move(entry);
    }
  }
  if (latestKey == nullptr) return NativeRows{};
  TY_ASSIGN_OR_RETURN(value::Value key, value::NewText(*latestKey));
  TY_ASSIGN_OR_RETURN(value::Value details, value::NewText(latest.Details));
  return NativeRows{{std::move(key), std::move(details)}};
}

// Links a replace event of the order to the order that replaces it, once.
Result<std::int64_t> zareridLinkInvoice(const Context& ctx, zarerid::Writer& writer,
                                        const std::vector<value::Value>& args) {
  if (args.size() != 3) return std::unexpected(unknownArguments());
  const std::string key = args[1].String();
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket events, bucketOf(writer, kEvents));
  auto stored = events.find(key);
  if (stored == events.end()) return 0;
  TY_ASSIGN_OR_RETURN(zareridInvoiceEntry entry, decodeInvoiceEntry(key, stored->second));
  const Result<std::int64_t> order = args[2].Integer();
  if (entry.Action != "replace" || entry.Replacement != 0 || !order || *order != entry.Order) {
    return 0;
  }
  TY_TRY(writer.Get(ctx, "ORDERS", {args[0]}));
  const Result<std::int64_t> replacement = args[0].Integer();
  if (!replacement || *replacement == entry.Order) {
    return std::unexpected(schemaMismatch(fmt::format("replacement of invoice {}", key)));
  }
  entry.Replacement = *replacement;
  return saveZareridJSON(writer, kEvents, key, entry);
}

// The order that the replace event of an operation names, once linked.
Result<NativeRows> zareridInvoiceReplacement(const Context&, zarerid::Reader& reader,
                                             const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  const std::string key = args[0].String();
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket events, bucketOf(reader, kEvents));
  const auto stored = events.find(key);
  if (stored == events.end()) return NativeRows{};
  TY_ASSIGN_OR_RETURN(const zareridInvoiceEntry entry, decodeInvoiceEntry(key, stored->second));
  if (entry.Action != "replace" || entry.Replacement == 0) return NativeRows{};
  return NativeRows{{value::NewInteger(entry.Replacement)}};
}

// Copies the source order's reservation to a new order that has none.
Result<std::int64_t> zareridCopyDuration(const Context& ctx, zarerid::Writer& writer,
                                         const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket reservations, bucketOf(writer, kReservations));
  TY_ASSIGN_OR_RETURN(const std::optional<zareridReservation> source,
                      reservationFor(reservations, args[1].String()));
  if (!source) return 0;
  const std::string target = args[0].String();
  if (reservations.contains(target)) return std::unexpected(operationReused());
  TY_TRY(writer.Get(ctx, "ORDERS", {args[0]}));
  return saveZareridJSON(writer, kReservations, target, *source);
}

// Every line of `table` that the order holds, deleted ones too, in line
// order.
zarerid::ReadFunction invoiceLines(std::string table) {
  return [table = std::move(table)](const Context& ctx, zarerid::Reader& reader,
                                    const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 1) return std::unexpected(unknownArguments());
    return zareridWalkIDs(ctx, reader, table, "by_order", store::DeletedScope::ActiveAndDeleted,
                          {equalTo("qs_order_id", args[0])});
  };
}

// The receipts that concern an order: allocated to it, of its receipt
// number and billing phone, or the one named; deleted ones too.
Result<NativeRows> zareridInvoicePayments(const Context& ctx, zarerid::Reader& reader,
                                          const std::vector<value::Value>& args) {
  if (args.size() != 4) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket allocations, bucketOf(reader, kAllocations));
  NativeRows rows;
  TY_TRY(visitZarerid(
      ctx, reader, "REGISTER", store::DeletedScope::ActiveAndDeleted,
      [&](const Record& receipt) -> Status {
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(receipt));
        const value::Value& identity = receipt.ID->front();
        TY_ASSIGN_OR_RETURN(const zareridAllocation allocation,
                            allocationAt(allocations, allocationKey(identity, args[0])));
        const value::Value& number = fieldOf(receipt, "RECEIPT_NO");
        const bool matched = !number.String().empty() && number.Equal(args[1]) &&
                             fieldOf(receipt, "CUST_ID").Equal(args[2]);
        if (allocation.ID == 0 && !matched && !identity.Equal(args[3])) return {};
        TY_ASSIGN_OR_RETURN(
            value::Value deleted,
            value::NewText(receipt.DeletedAt ? tessaly::FormatRFC3339(*receipt.DeletedAt) : ""));
        rows.push_back({value::NewInteger(id), value::NewInteger(receipt.Version),
                        std::move(deleted), value::NewInteger(allocation.ID),
                        value::NewInteger(allocation.Principal),
                        value::NewInteger(allocation.Interest)});
        return {};
      },
      {}, {"RECEIPT_NO", "CUST_ID"}));
  return rows;
}

// A record slot of a legacy table is never freed for reuse: the read only
// checks the record.
zarerid::ReadFunction neverFreed(std::string entity) {
  return [entity = std::move(entity)](const Context& ctx, zarerid::Reader& reader,
                                      const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 1) return std::unexpected(unknownArguments());
    TY_TRY(reader.Get(ctx, entity, {args[0]}));
    return NativeRows{};
  };
}

}  // namespace

void zareridInvoices(zarerid::Statements& out, const tessaly::Clock& clock) {
  out.Reads["qs.invoice.services"] = invoiceLines("OR_LINES");
  out.Reads["qs.invoice.technicians"] = invoiceLines("TE_LINES");
  out.Reads["qs_ty_orders.free"] = neverFreed("ORDERS");
  out.Reads["qs_ty_contract.free"] = neverFreed("CONTRACT");
  out.Reads["qs.invoice.previous"] = zareridPreviousInvoice;
  out.Reads["qs.invoice.payments"] = zareridInvoicePayments;
  out.Reads["qs.invoice.replacement"] = zareridInvoiceReplacement;
  out.Writes["qs.invoice.post"] = historyWrite(
      {.bucket = kPostings, .arity = 5, .operation = 1, .order = 0, .action = "post"}, clock);
  out.Writes["qs.payment.record"] = historyWrite({.bucket = kPayments,
                                                  .arity = 6,
                                                  .operation = 0,
                                                  .order = 1,
                                                  .receipt = 2,
                                                  .needsReceipt = true,
                                                  .action = "payment"},
                                                 clock);
  out.Writes["qs.invoice.event"] = historyWrite(
      {.bucket = kEvents, .arity = 7, .operation = 0, .order = 1, .receipt = 3, .actionAt = 2},
      clock);
  out.Writes["qs.invoice.link"] = zareridLinkInvoice;
  out.Writes["qs.invoice.duration"] = zareridCopyDuration;
}

}  // namespace quillstone::tessalyqs
