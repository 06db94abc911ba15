/*
 * Finds the customer accounts behind an order or contract and writes those that a reviewed Save
 * settles on. ReadOrderCustomers resolves both sides from the header and yields a review;
 * WriteOrderCustomers accepts that review only together with a policy carrying its fingerprint,
 * writes the site account, then the billing account, then the link between them and the order.
 * ReadOrderCustomerBindings later prefers that link and falls back to matching by phone and name.
 * The reader class adapts the framework's records to the form the store's resolver works with.
 */
#include "quillstone/tessalyqs/orders/order_accounts.h"

#include <optional>
#include <string>
#include <utility>

#include "quillstone/calendar/order_config.h"
#include "quillstone/store/names.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using Row = std::vector<value::Value>;

Error invalid() { return Error(store::ErrInvalid); }

// Builds query arguments in the order given; the first text that cannot be made into a value ends
// the call with its error.
Result<Row> texts(std::initializer_list<std::string_view> items) {
  Row out;
  for (std::string_view item : items) {
    TY_ASSIGN_OR_RETURN(value::Value v, value::NewText(item));
    out.push_back(std::move(v));
  }
  return out;
}

// The name is upper-cased before the lookup, and an unknown table gives ErrInvalid. The table is
// returned by value because the catalog it sits in is local to this call.
Result<schema::Table> legacyTable(std::string_view entity) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* table = catalog.Table(tessaly::unicode::ToUpper(entity));
  if (table == nullptr) return std::unexpected(invalid());
  return *table;
}

// The side's reference of a linked customer: empty when it was deleted.
Result<store::CustomerRef> linkedCustomer(const tessaly::Context& ctx,
                                          tessaly::store::Reader& reader, const value::Value& id) {
  TY_ASSIGN_OR_RETURN(const record::Record customer, reader.Get(ctx, "CUSTOMER", {id}));
  // A deleted customer is an empty reference and not an error, so one deleted side does not stop
  // the other from being read.
  if (customer.DeletedAt) return store::CustomerRef{};
  TY_ASSIGN_OR_RETURN(const std::int64_t number, id.Integer());
  return store::CustomerRef{.ID = number, .Version = customer.Version};
}

// Expects a stored ID with at least one part, which ReadOrderCustomerBindings has checked. Orders
// try the saved link first; contracts go straight to the match by text.
Result<store::OrderCustomerBindings> readBindings(const tessaly::Context& ctx,
                                                  tessaly::store::Reader& reader,
                                                  const record::Record& stored) {
  store::OrderCustomerBindings out;
  if (stored.Entity == "ORDERS") {
    std::optional<Row> link;
    TY_TRY(calendar::forEachRow(ctx, reader, "qs.order.customers.links", {stored.ID->front()},
                                [&](const Row& row) -> Status {
                                  // One row of two IDs, site then billing, is the only accepted
                                  // shape; a second row is refused rather than overriding the
                                  // first.
                                  if (link || row.size() != 2) return std::unexpected(invalid());
                                  link = row;
                                  return {};
                                }));
    // A link settles both sides, even if the texts on the order would now match other customers.
    if (link) {
      TY_ASSIGN_OR_RETURN(out.Site, linkedCustomer(ctx, reader, (*link)[0]));
      TY_ASSIGN_OR_RETURN(out.Billing, linkedCustomer(ctx, reader, (*link)[1]));
      return out;
    }
  }
  const store::Values values = legacyTexts(stored.Values);
  CanonicalOrderCustomerReader customers(reader);
  const std::string account = store::OrderAccountName(values);
  // Without a match an empty record comes back, and its ID and version are passed on as they are.
  TY_ASSIGN_OR_RETURN(const store::Record site,
                      customers.FindOrderCustomer(ctx, store::Text(values, "PHONE"), account));
  out.Site = {.ID = site.ID, .Version = site.Version};
  const std::string bill_to = store::Text(values, "BILL_TO");
  // Billing counts as the site account when name and street agree apart from trailing blanks; the
  // phones are not compared. The flag then reports the missing billing reference, and no second
  // search is made.
  if (trimRight(bill_to) == trimRight(account) &&
      trimRight(store::Text(values, "STREET")) == trimRight(store::Text(values, "BILL_ST"))) {
    out.BillingUnbound = true;
    return out;
  }
  TY_ASSIGN_OR_RETURN(const store::Record billing,
                      customers.FindOrderCustomer(ctx, store::Text(values, "BILL_PHONE"), bill_to));
  out.Billing = {.ID = billing.ID, .Version = billing.Version};
  return out;
}

}  // namespace

Result<store::Record> CanonicalOrderCustomerReader::Get(const tessaly::Context& ctx,
                                                        std::string_view entity, std::int64_t id) {
  Result<record::Record> read = Reader.Get(ctx, entity, {value::NewInteger(id)});
  if (!read) {
    // Callers on the store side test for the store's own not-found error, so the framework's is
    // translated here; other errors pass through unchanged.
    if (read.error().Is(tessaly::store::ErrNotFound)) {
      return std::unexpected(Error(store::ErrNotFound));
    }
    return std::unexpected(read.error());
  }
  TY_ASSIGN_OR_RETURN(store::Record out, legacyStoredRecord(&*read));
  TY_ASSIGN_OR_RETURN(const schema::Table table, legacyTable(entity));
  store::Values kept;
  // Reshapes the record to exactly the table's fields: values outside the table are dropped, and a
  // field the record lacks is present with no value.
  for (const schema::Field& field : table.Fields) {
    auto found = out.Values.find(field.Name);
    kept.emplace(field.Name, found == out.Values.end() ? std::nullopt : found->second);
  }
  out.Values = std::move(kept);
  return out;
}

// Trailing blanks are trimmed from both arguments before the search. The first ID found is read in
// full through Get; no ID gives an empty record, not an error.
Result<store::Record> CanonicalOrderCustomerReader::FindOrderCustomer(const tessaly::Context& ctx,
                                                                      std::string_view phone,
                                                                      std::string_view name) {
  TY_ASSIGN_OR_RETURN(const Row args, texts({trimRight(phone), trimRight(name)}));
  TY_ASSIGN_OR_RETURN(const std::vector<record::ID> ids,
                      customerReadIDs(ctx, Reader, "qs.customer.save.exact", 1, args));
  if (ids.empty()) return store::Record{};
  return Get(ctx, "CUSTOMER", *ids.front().front().Integer());
}

// Each row overwrites the one before and adds one to Count, so two rows raise Count by 2 and leave
// the second row's values. A caller must look at Count before relying on the other fields.
Result<store::CustomerSaveProfileRow> CanonicalOrderCustomerReader::CustomerSaveProfile(
    const tessaly::Context& ctx, std::string_view actor) {
  TY_ASSIGN_OR_RETURN(const Row args, texts({actor}));
  store::CustomerSaveProfileRow out;
  TY_TRY(calendar::forEachRow(ctx, Reader, "qs.customer.save.profile", args,
                              [&](const Row& row) -> Status {
                                if (row.size() != 3) {
                                  return std::unexpected(
                                      Error::New("invalid customer profile shape"));
                                }
                                TY_ASSIGN_OR_RETURN(out.ID, row[0].Integer());
                                TY_ASSIGN_OR_RETURN(out.Version, row[1].Integer());
                                out.DefaultCompany = row[2].String();
                                ++out.Count;
                                return {};
                              }));
  return out;
}

// Returns every match in the order the query delivers them, and an empty list when there is none.
// Unlike FindOrderCustomer, it passes phone and name on untrimmed.
Result<std::vector<store::CustomerRef>> CanonicalOrderCustomerReader::BillingMatches(
    const tessaly::Context& ctx, std::string_view phone, std::string_view name) {
  TY_ASSIGN_OR_RETURN(const Row args, texts({phone, name}));
  std::vector<store::CustomerRef> out;
  TY_TRY(calendar::forEachRow(ctx, Reader, "qs.contract.billingMatches", args,
                              [&](const Row& row) -> Status {
                                if (row.size() != 2) return std::unexpected(invalid());
                                store::CustomerRef ref;
                                TY_ASSIGN_OR_RETURN(ref.ID, row[0].Integer());
                                TY_ASSIGN_OR_RETURN(ref.Version, row[1].Integer());
                                out.push_back(ref);
                                return {};
                              }));
  return out;
}

Result<store::OrderCustomersContext> ReadOrderCustomers(const tessaly::Context& ctx,
                                                        tessaly::store::Reader& reader,
                                                        std::string_view actor,
                                                        const record::ValueMap& header,
                                                        const store::OrderCustomersPolicy& policy) {
  const store::Values values = legacyTexts(header);
  store::OrderCustomersContext out;
  TY_TRY(inReadSnapshot(ctx, reader,
                    [&](const tessaly::Context& inner, tessaly::store::Reader& view) -> Status {
                      // Built over the snapshot's view and not the outer reader, so that all
                      // lookups of one resolution see the same state.
                      CanonicalOrderCustomerReader customers(view);
                      TY_ASSIGN_OR_RETURN(out, store::ResolveOrderCustomers(inner, customers, actor,
                                                                            values, policy));
                      return {};
                    }));
  return out;
}

Result<store::OrderCustomerBindings> ReadOrderCustomerBindings(const tessaly::Context& ctx,
                                                               tessaly::store::Reader& reader,
                                                               const record::Record* stored) {
  // An order not saved yet has no bindings, and nothing is read for it.
  if (stored == nullptr) return store::OrderCustomerBindings{};
  // The ID must have a single part, since its front is later used as the whole key of the link
  // query.
  if ((stored->Entity != "ORDERS" && stored->Entity != "CONTRACT") || !stored->ID ||
      stored->ID->size() != 1) {
    return std::unexpected(invalid());
  }
  store::OrderCustomerBindings out;
  TY_TRY(inReadSnapshot(ctx, reader,
                    [&](const tessaly::Context& inner, tessaly::store::Reader& view) -> Status {
                      TY_ASSIGN_OR_RETURN(out, readBindings(inner, view, *stored));
                      return {};
                    }));
  return out;
}

// All refusals that need no write come first. The accounts and the link then go through the
// caller's writer, so undoing an earlier write after a later failure rests with the caller.
Status WriteOrderCustomers(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                           const record::Record& order, const store::OrderCustomersPolicy& policy,
                           const store::OrderCustomersContext& review) {
  if (order.Entity != "ORDERS" || !order.ID || order.ID->size() != 1) {
    return std::unexpected(Error::New("customer Save requires saved Order"));
  }
  // The choices in the policy count only for the review they were made against; a different
  // fingerprint is a conflict.
  if (policy.Context != review.Fingerprint) return std::unexpected(Error(store::ErrConflict));
  // A side that needs a choice must have an action; an undecided one is refused instead of being
  // given a default.
  if ((review.Site.NeedsChoice && policy.SiteAction.empty()) ||
      (review.Billing.NeedsChoice && policy.BillingAction.empty())) {
    return std::unexpected(invalid());
  }
  TY_ASSIGN_OR_RETURN(const schema::Table customer, legacyTable("CUSTOMER"));
  TY_TRY(store::ValidateOrderCustomerAttributes(customer, policy.Attributes));
  const store::Values values = legacyTexts(order.Values);
  const store::Values site_patch =
      store::OrderCustomerWriteValues(values, policy, review, review.Site, false, review.Combined,
                                      policy.ChangeSiteCompany);
  TY_ASSIGN_OR_RETURN(const std::int64_t site,
                      writeAccount(ctx, writer, customer, review.Site.Target, site_patch));
  // When the sides are combined one account serves both: site 41 gives the link (order, 41, 41).
  std::int64_t billing = site;
  if (!review.Combined) {
    const store::Values billing_patch = store::OrderCustomerWriteValues(
        values, policy, review, review.Billing, true, false, policy.ChangeBillingCompany);
    TY_ASSIGN_OR_RETURN(billing,
                        writeAccount(ctx, writer, customer, review.Billing.Target, billing_patch));
  }
  // Comes last because a new account's ID is known only after its insert.
  TY_TRY(writer.Exec(ctx, "qs.order.customers.link",
                     {order.ID->front(), value::NewInteger(site), value::NewInteger(billing)}));
  return {};
}

// Returns the ID to link. An empty patch leaves the account alone and returns its present ID;
// otherwise the target's ID decides between insert and update.
Result<std::int64_t> writeAccount(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                  const schema::Table& customer, const store::Record& target,
                                  const store::Values& patch) {
  if (patch.empty()) return target.ID;
  record::ValueMap values;
  // A new account starts with a default for each table field, then takes three fixed values, and
  // last the patch. The order matters, as each step overwrites the one before. An update skips
  // this block, so a patch of PHONE alone sends PHONE alone.
  if (target.ID == 0) {
    for (const schema::Field& field : customer.Fields) {
      TY_ASSIGN_OR_RETURN(value::Value blank, sourceDefaultValue(field));
      values.insert_or_assign(field.Name, std::move(blank));
    }
    TY_ASSIGN_OR_RETURN(values["SITE_BILL"], value::NewText("2"));
    values["MAIL_OK"] = value::NewBool(true);
    TY_ASSIGN_OR_RETURN(values["COMPANY_ID"], value::NewText("01"));
  }
  // Every field is checked before anything is written.
  for (const auto& [name, text] : patch) {
    const schema::Field* field = customer.Field(name);
    // A patch name the customer table does not have fails the whole write.
    if (field == nullptr) return std::unexpected(invalid());
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                        store::CanonicalFieldValue(*field, text));
    // Text becomes a value in two steps: first the field's canonical stored form, then the typed
    // value made from it.
    TY_ASSIGN_OR_RETURN(values[name], catalogTyped(*field, stored));
  }
  if (target.ID <= 0) {
    TY_ASSIGN_OR_RETURN(const record::ID id, writer.Insert(ctx, "CUSTOMER", values));
    // The new key must be a single part, because callers receive it as one number.
    if (id.size() != 1) return std::unexpected(invalid());
    return id.front().Integer();
  }
  // The version sent is that of the target in the review, so the writer is told which state of the
  // account the choice was based on.
  TY_TRY(writer.Update(ctx, "CUSTOMER", {value::NewInteger(target.ID)}, target.Version, values));
  return target.ID;
}

}  // namespace quillstone::tessalyqs
