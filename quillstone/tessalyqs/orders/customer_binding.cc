/*
 * Ties customers to an order draft by writing entries into the draft's Working map, next to its
 * field values. A customer is bound as a small JSON proof of its identity and version, kept under
 * one key for the site side and one for the billing side. Binding, resetting and header copying
 * share those two keys, while the checked memos use a key per field. The re-read takes an identity
 * and version and confirms that the stored customer still has them. Failures come back as errors,
 * except that a refused field value or a guard violation comes back as a message.
 */
#include "quillstone/tessalyqs/orders/customer_binding.h"

#include <map>
#include <optional>
#include <span>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/store/customer_form.h"
#include "quillstone/store/names.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error invalidCustomer() { return Error::New("invalid customer identity"); }

// The customer's record number: the first identity value, an integer of
// at least 1.
Result<std::int64_t> customerIdentity(const record::Record& customer) {
  // A record may have no ID or an empty one, and front() needs at least one value.
  if (!customer.ID || customer.ID->empty()) return std::unexpected(invalidCustomer());
  const Result<std::int64_t> id = customer.ID->front().Integer();
  if (!id || *id < 1) return std::unexpected(invalidCustomer());
  return *id;
}

// The proof that binds `customer`, as the bytes of its JSON.
Result<value::Value> customerProof(const record::Record& customer) {
  // A customer with ID 7 at version 3 gives {"id":7,"version":3}. The version is part of the
  // proof, so the same customer after a change gives different bytes.
  TY_ASSIGN_OR_RETURN(const std::int64_t id, customerIdentity(customer));
  TY_ASSIGN_OR_RETURN(const std::string text, tessaly::json::ToText(store::CustomerRef{
                                                  .ID = id, .Version = customer.Version}));
  return value::NewBytes(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string textOf(const record::Draft& draft, std::string_view field) {
  return canonicalText(draft.Values, field);
}

}  // namespace

Status bindOrderCustomer(record::Draft& draft, const record::Record& customer, bool billing) {
  // The proof is made before the draft is touched, so a customer with a bad identity leaves the
  // earlier binding in place.
  TY_ASSIGN_OR_RETURN(value::Value proof, customerProof(customer));
  record::SetWorking(draft, std::string(billing ? kOrderCustomerBill : kOrderCustomerSite),
                     std::move(proof));
  return {};
}

void resetOrderCustomerBinding(record::Draft& draft, bool billing) {
  if (draft.Base || !draft.Working) return;
  record::ValueMap& working = *draft.Working;
  // Clearing the site leaves the billing binding alone, even if it was taken from the site
  // earlier. To drop both, reset the site first and then billing; the other way round, billing
  // picks up the old site proof and keeps it.
  if (!billing) {
    working.erase(std::string(kOrderCustomerSite));
    return;
  }
  auto site = working.find(std::string(kOrderCustomerSite));
  if (site == working.end()) {
    working.erase(std::string(kOrderCustomerBill));
    return;
  }
  working.insert_or_assign(std::string(kOrderCustomerBill), site->second);
}

Result<record::Record> rereadOrderCustomer(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader, std::int64_t identity,
                                           std::int64_t version) {
  if (identity < 1 || version < 1) return std::unexpected(invalidCustomer());
  const record::ID id{value::NewInteger(identity)};
  TY_ASSIGN_OR_RETURN(record::Record customer, reader.Get(ctx, "CUSTOMER", id));
  // Deletion is tested apart from the version, so a deleted customer conflicts even when its
  // version equals the expected one.
  if (customer.DeletedAt || customer.Version != version) {
    return std::unexpected(storedConflict("CUSTOMER", id, version, customer));
  }
  return record::CloneRecord(customer);
}

std::string orderCustomerChecked(const record::Draft& draft, std::string_view field,
                                 bool changed) {
  // A JSON array keeps the parts apart whatever characters the texts contain, so two memos are
  // equal only when their parts are.
  tessaly::json::Writer out;
  out.BeginArray().String(textOf(draft, field));
  // A billing phone checked beside an empty street is checked again once
  // the street is filled.
  if (field == "BILL_PHONE" && !changed && textOf(draft, "BILL_ST").empty()) {
    out.String(textOf(draft, "BILL_TO")).String("empty street");
  }
  out.EndArray();
  return out.text();
}

Status markOrderCustomerChecked(record::Draft& draft, std::string_view field, bool changed) {
  // The memo holds the texts as they stand at this call. A later edit of the field leaves it as it
  // was, and a newly computed memo then differs from it.
  TY_ASSIGN_OR_RETURN(value::Value memo, value::NewText(orderCustomerChecked(draft, field, changed)));
  record::SetWorking(draft, std::string(kOrderCustomerChecked) + std::string(field),
                     std::move(memo));
  return {};
}

std::string orderCustomerBillingGuard(const record::Draft& draft) {
  const std::string personal = store::OrderPersonalName(legacyTexts(draft.Values));
  // All three conditions must hold. Two empty streets count as the same address, and only the
  // names are trimmed before they are compared.
  if (textOf(draft, "BILL_PHONE") != textOf(draft, "PHONE") &&
      textOf(draft, "BILL_ST") == textOf(draft, "STREET") &&
      trimRight(textOf(draft, "BILL_TO")) == trimRight(personal)) {
    return "Billing phone cannot differ from the service phone when the personal name and "
           "address are identical.";
  }
  return "";
}

Result<tessaly::entry::Result> copyCurrentOrderCustomerHeader(record::Draft& draft,
                                                              const record::Record& customer,
                                                              bool billing,
                                                              const schema::Table& order_table) {
  // The identity is checked first, so an invalid customer is reported as such even if one of its
  // values would be refused too.
  TY_TRY(customerIdentity(customer));
  const orders::CustomerHeader header =
      orders::CustomerHeaderFields(legacyTexts(customer.Values), billing);

  tessaly::entry::Result out;
  // Walks the order's fields rather than the patch, because checking and typing a value both need
  // the field's definition.
  for (const schema::Field& field : order_table.Fields) {
    auto copied = header.Patch.find(field.Name);
    if (copied == header.Patch.end()) continue;
    Result<std::optional<std::string>> stored = store::CanonicalFieldValue(field, copied->second);
    // A refused value is a successful call with a message and no Accept. The values gathered so
    // far are dropped, as this returns a new result.
    if (!stored) return tessaly::entry::Result{.Message = stored.error().message()};
    TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(field, *stored));
    out.Patch.insert_or_assign(field.Name, std::move(typed));
  }
  // Keys in out.Patch all come from header.Patch, so a smaller count means that the order table
  // lacks at least one header field.
  if (out.Patch.size() < header.Patch.size()) {
    return std::unexpected(Error::New("Order structure is missing customer header fields"));
  }
  // Bindings are written last, after the steps that can refuse or fail, so a failed copy leaves
  // both sides as they were.
  TY_ASSIGN_OR_RETURN(const value::Value proof, customerProof(customer));
  if (!billing) record::SetWorking(draft, std::string(kOrderCustomerSite), proof);
  // The header, not the billing argument, decides this one: a site customer that also bills gets
  // the same proof under both keys.
  if (header.Billing) record::SetWorking(draft, std::string(kOrderCustomerBill), proof);
  out.Accept = true;
  return out;
}

}  // namespace quillstone::tessalyqs
