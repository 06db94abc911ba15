/*
 * Fills, defaults and checks the receipt fields held in an order draft. Initialize has to run
 * first: it puts REGISTER defaults or the stored receipt into the draft's values and keeps the
 * opening amount and the clock in working memory, where the later rules look for them. Prepare
 * answers arrival at a field and Valid answers its check; both return value changes as a patch
 * instead of editing the draft's values. Valid does write working memory, to remember the answer
 * to the partial-payment question. A refusal is an ordinary result with a message, while missing
 * setup such as a business date comes back as an error.
 */
#include "quillstone/tessalyqs/posting/quick_receipt.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/entry/picture/picture.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::ValueMap;

constexpr std::string_view kPrefix = "QS_RECE_";
// Fields returns its declarations in this order. Each name must exist in the REGISTER table and in
// the entity built from it, since Initialize and Fields both stop with an error at the first one
// missing.
constexpr std::array<std::string_view, 14> kReceiptFields = {
    "RECE_DATE", "AMOUNT",   "CHECK_AMN", "CHECK_NO", "CHECK_DATE", "CRED_AMN",  "CRED_NO",
    "CRED_DATE", "CASH_AMN", "OTHER_AMN", "EXPLAIN",  "OVER_SHORT", "RECE_DESC", "RECE_TYPE"};
// The amounts whose difference is the over/short, AMOUNT first.
constexpr std::array<std::string_view, 5> kTenders = {"AMOUNT", "CHECK_AMN", "CRED_AMN", "CASH_AMN",
                                                      "OTHER_AMN"};
// Must stay in step with the money picture in Fields: differencePatch uses this one to test
// whether a computed over/short would fit.
constexpr std::string_view kMoneyMask = "999,999.99";

std::string getName(std::string_view field) { return std::string(kPrefix) + std::string(field); }

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

bool moneyField(std::string_view field) {
  return oneOf(field, {"AMOUNT", "CHECK_AMN", "CRED_AMN", "CASH_AMN", "OTHER_AMN", "OVER_SHORT"});
}

// A jump that passes over the field on its way to another.
bool passedOver(const tessaly::entry::Eval& eval) {
  // The field the jump starts from and the one it lands on are still checked. In a jump from
  // QS_RECE_RECE_DATE to NOTES, QS_RECE_AMOUNT is neither, so it counts as passed over.
  return eval.Intent.Kind == tessaly::entry::IntentKind::Jump && eval.Field != eval.CallingField &&
         eval.Field != eval.Intent.Field;
}

// The pointer looks into the map itself, so it is good only while that entry stays in place. A
// null map is treated like an empty one.
const value::Value* valueIn(const ValueMap* values, std::string_view name) {
  if (values == nullptr) return nullptr;
  const auto found = values->find(std::string(name));
  return found == values->end() ? nullptr : &found->second;
}

// A missing map and a missing name both give empty text, so callers cannot tell absent from blank
// here.
std::string textIn(const ValueMap* values, std::string_view name) {
  const value::Value* v = valueIn(values, name);
  return v == nullptr ? "" : v->String();
}

const ValueMap* valuesOf(const tessaly::record::Draft& draft) {
  return draft.Values ? &*draft.Values : nullptr;
}

Result<value::Value> text(std::string_view s) { return value::NewText(s); }

// "HH:MM" of `at` in the session's zone, the workspace's when it names
// none.
Result<std::string> clockText(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                              tessaly::Instant at, const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const store::ZonedTime local, stampedAt(ctx, reader, at, session.TimeZone));
  return store::ClockText(local);
}

// Amounts are whole cents, 25.00 being 2500. A missing value is handed to the parser as empty
// text.
Result<std::int64_t> moneyOf(const value::Value* v) {
  return orders::Money(v == nullptr ? "" : v->String());
}

// The facts go out with the question and come back with the answer, which lets Valid ignore an
// answer given for another amount or limit.
tessaly::work::Decision partialQuestion(std::string facts) {
  return {.ID = std::string(kReceiptPartialDecision),
          .Title = "Payment below invoice balance",
          .Question = "The amount outstanding will remain on the customer's balance.",
          .Buttons = {{.ID = "continue", .Label = "Continue"},
                      {.ID = "review", .Label = "Review amount"}},
          .Default = "continue",
          .Cancel = "review",
          .Facts = std::move(facts)};
}

// The patch goes back even though the field is refused, so values already worked out are not lost.
// Valid also uses this with an empty message as the base of a question.
tessaly::entry::Result refusal(std::string message, ValueMap patch = {}) {
  return {.Message = std::move(message), .Patch = std::move(patch)};
}

tessaly::entry::Result accepted(ValueMap patch = {}) {
  return {.Accept = true, .Patch = std::move(patch)};
}

}  // namespace

Status OrderReceiptReference::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "ID", ID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  out.EndObject();
  return {};
}

// When no object is present the result is the zero reference, which a caller cannot tell from a
// stored ID 0, Version 0.
Result<OrderReceiptReference> OrderReceiptReference::ReadJSON(const nlohmann::json& tree,
                                                              std::string_view where) {
  OrderReceiptReference reference;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return reference;
  TY_TRY(json::ReadMember(tree, "ID", reference.ID));
  TY_TRY(json::ReadMember(tree, "Version", reference.Version));
  return reference;
}

// "QS_RECE_AMOUNT" gives "AMOUNT"; a bare "AMOUNT" gives none, as does the prefix with a name
// outside the list.
std::optional<std::string> receiptGET(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view field = name.substr(kPrefix.size());
  for (std::string_view known : kReceiptFields) {
    if (known == field) return std::string(field);
  }
  return std::nullopt;
}

Result<ValueMap> receiptDateDefaults(const tessaly::record::Draft& draft,
                                     const tessaly::app::Session& session) {
  if (session.BusinessDate.Kind() != value::Date || session.BusinessDate.IsNull()) {
    return std::unexpected(Error::New("receipt entry requires a business date"));
  }
  // Without a DUE_DATE the receipt date is still put in the map, as a null date. Valid reads it
  // back with at(), which needs the key to be there.
  const value::Value* due = valueIn(valuesOf(draft), "DUE_DATE");
  // Uses the time Initialize recorded, not the present one, so repeated defaults in one draft
  // agree. Before Initialize has run this is empty text.
  TY_ASSIGN_OR_RETURN(value::Value clock,
                      text(textIn(draft.Working ? &*draft.Working : nullptr, kReceiptClockMemory)));
  return ValueMap{{getName("RECE_DATE"), due == nullptr ? value::Null(value::Date) : *due},
                  {"LAST_DATE", session.BusinessDate},
                  {"LAST_TIME", std::move(clock)}};
}

Result<std::string> receiptDifference(const tessaly::record::Draft& draft, const ValueMap& patch) {
  std::array<std::int64_t, kTenders.size()> amounts{};
  for (std::size_t i = 0; i < kTenders.size(); ++i) {
    const std::string name = getName(kTenders[i]);
    // The patch has to win because it can be newer than the draft: when AMOUNT is left backwards,
    // the patch holds the restored value while the draft still holds the typed one.
    const value::Value* v = valueIn(&patch, name);
    if (v == nullptr) v = valueIn(valuesOf(draft), name);
    TY_ASSIGN_OR_RETURN(amounts[i], moneyOf(v));
  }
  // With AMOUNT 100.00, check 60.00 and cash 30.00 this is 10000 - 6000 - 3000 = 1000, giving
  // "10.00"; cash of 50.00 gives "-10.00". The indexes rely on the order of kTenders.
  TY_ASSIGN_OR_RETURN(
      const std::int64_t over,
      orders::MoneyNet({amounts[0]}, {amounts[1], amounts[2], amounts[3], amounts[4]}));
  return tessaly::decimal::Format(over, 2);
}

Result<OrderReceiptFields> NewOrderReceiptFields() {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* source = catalog.Table("REGISTER");
  if (source == nullptr) return std::unexpected(Error::New("REGISTER structure missing"));
  OrderReceiptFields out;
  // Copies the table, because the catalog that owns it ends with this function.
  out.Source = *source;
  return out;
}

Result<std::vector<tessaly::dict::Field>> OrderReceiptFields::Fields() const {
  const tessaly::dict::Entity entity =
      conversion::compositionStorageEntity(Source, "qs_ty_register");
  std::vector<tessaly::dict::Field> out;
  for (std::string_view name : kReceiptFields) {
    const tessaly::dict::Field* found = nullptr;
    for (const tessaly::dict::Field& field : entity.fields) {
      if (field.name == name) found = &field;
    }
    if (found == nullptr) return std::unexpected(tessaly::Errorf("receipt field {} missing", name));
    tessaly::dict::Field get = *found;
    get.name = getName(name);
    // The copied field still describes a stored REGISTER column; these ties are dropped because
    // the GET lives only in the entry form.
    get.column.clear();
    get.physical.clear();
    get.import.reset();
    get.entry_only = true;
    // The order of the branches matters: EXPLAIN and RECE_DESC have to be caught before the
    // general text branch, or they would lose the "!" from their picture. Fields that match no
    // branch keep the picture they came with.
    if (moneyField(name)) {
      get.picture = "@K 999,999.99";
    } else if (name == "EXPLAIN" || name == "RECE_DESC") {
      get.picture = "@K!";
    } else if (get.type == value::Text) {
      get.picture = "@K";
    }
    out.push_back(std::move(get));
  }
  return out;
}

Status OrderReceiptFields::Initialize(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                      tessaly::record::Draft& draft,
                                      const tessaly::app::Session& session) const {
  // A second call must not overwrite what has been entered since the first. The mark is set as the
  // very last step, so a call that failed part way is run again in full.
  if (draft.Working && draft.Working->contains(std::string(kReceiptPreparedMemory))) return {};
  ValueMap set;
  for (std::string_view name : kReceiptFields) {
    const schema::Field* field = Source.Field(name);
    if (field == nullptr) return std::unexpected(tessaly::Errorf("receipt field {} missing", name));
    TY_ASSIGN_OR_RETURN(value::Value blank, sourceDefaultValue(*field));
    set[getName(name)] = std::move(blank);
  }
  // Replaces the default the loop has just set, so that a block without a receipt has a null type.
  set[getName("RECE_TYPE")] = value::Null(value::Text);
  TY_ASSIGN_OR_RETURN(set["QS_DETAIL_RECE_STATUS"], text(""));

  std::optional<OrderReceiptReference> reference;
  // Only a stored order gets past this test. A new order has no RECEIPT_NO, LAST_DATE or LAST_TIME
  // in `set`, so its own values for them survive the final copy.
  if (draft.Base) {
    const ValueMap* base = draft.Base->Values ? &*draft.Base->Values : nullptr;
    // A receipt number on the order with no receipt found leaves this zero reference standing,
    // which is kept apart from the "null" written when the order has no number at all.
    if (!textIn(base, "RECEIPT_NO").empty()) reference = OrderReceiptReference{};
    // Blanked first so that the order's own values do not show as if they came from a receipt; a
    // receipt found below fills them again.
    TY_ASSIGN_OR_RETURN(set["RECEIPT_NO"], text(""));
    set["LAST_DATE"] = value::Null(value::Date);
    TY_ASSIGN_OR_RETURN(set["LAST_TIME"], text(""));
    // Works on a copy, so the entity name can be filled in without changing the draft's base.
    tessaly::record::Record parent = *draft.Base;
    if (parent.Entity.empty()) parent.Entity = draft.Entity;
    TY_ASSIGN_OR_RETURN(const std::optional<tessaly::record::Record> receipt,
                        ReadOrderReceipt(ctx, reader, &parent));
    const ValueMap* stored = receipt && receipt->Values ? &*receipt->Values : nullptr;
    const bool replaced =
        !textIn(draft.Working ? &*draft.Working : nullptr, kInvoiceReplacementReviewedMemory)
             .empty();
    // After a reviewed replacement the old receipt gives only its type. Amounts stay at their
    // defaults and the reference is dropped, so the block no longer points at that record.
    if (replaced) {
      if (receipt) {
        const value::Value* type = valueIn(stored, "RECE_TYPE");
        set[getName("RECE_TYPE")] = type == nullptr ? value::Null(value::Text) : *type;
      }
      reference.reset();
    } else if (receipt) {
      // The reference holds a single integer, so a record with no key or a key of several parts
      // cannot be represented and stops the load.
      if (!receipt->ID || receipt->ID->size() != 1) {
        return std::unexpected(Error::New("invalid opening receipt identity"));
      }
      TY_ASSIGN_OR_RETURN(const std::int64_t id, receipt->ID->front().Integer());
      reference = OrderReceiptReference{.ID = id, .Version = receipt->Version};
      if (textIn(stored, "RECE_TYPE") == "V") {
        TY_ASSIGN_OR_RETURN(set["QS_DETAIL_RECE_STATUS"], text("*** Voided ***"));
      }
      for (std::string_view name : kReceiptFields) {
        // Fields the stored record lacks keep the default set earlier.
        if (const value::Value* v = valueIn(stored, name)) set[getName(name)] = *v;
      }
      for (std::string_view name : {"RECEIPT_NO", "LAST_DATE", "LAST_TIME"}) {
        if (const value::Value* v = valueIn(stored, name)) set[std::string(name)] = *v;
      }
    }
  }

  // The time is turned to the session's zone before it is cut to text: 15:04 UTC in a New York
  // session in December is "10:04".
  TY_ASSIGN_OR_RETURN(const std::string clock, clockText(ctx, reader, Clock->Now(), session));
  if (reference) {
    TY_TRY(putWorkingJSON(draft, kReceiptReferenceMemory, *reference));
  } else {
    putWorkingText(draft, kReceiptReferenceMemory, "null");
  }
  // Has to come before the loop below, which moves the values out of `set`. Valid compares against
  // this copy to see whether the amount was changed.
  tessaly::record::SetWorking(draft, std::string(kReceiptOpeningAmountMemory),
                              set.at(getName("AMOUNT")));
  TY_ASSIGN_OR_RETURN(value::Value clock_value, text(clock));
  tessaly::record::SetWorking(draft, std::string(kReceiptClockMemory), std::move(clock_value));
  if (!draft.Values) draft.Values.emplace();
  for (auto& [name, v] : set) (*draft.Values)[name] = std::move(v);
  tessaly::record::SetWorking(draft, std::string(kReceiptPreparedMemory), value::NewBool(true));
  return {};
}

Result<value::Value> OrderReceiptFields::canonical(std::string_view name,
                                                   std::string_view entered) const {
  const schema::Field* field = Source.Field(name);
  if (field == nullptr) return std::unexpected(Error::New("unknown receipt field"));
  std::string normal(entered);
  // Money passes through whole cents, so it reaches the field's own check in one form, 2500 always
  // being written "25.00". Other types go there as entered.
  if (field->Type == "N") {
    TY_ASSIGN_OR_RETURN(const std::int64_t cents, orders::Money(entered));
    normal = tessaly::decimal::Format(cents, 2);
  }
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                      store::CanonicalFieldValue(*field, normal));
  return catalogTyped(*field, stored);
}

Status OrderReceiptFields::differencePatch(const tessaly::record::Draft& draft,
                                           ValueMap& patch) const {
  TY_ASSIGN_OR_RETURN(const std::string over, receiptDifference(draft, patch));
  TY_ASSIGN_OR_RETURN(
      const tessaly::entry::picture::InputSpec mask,
      tessaly::entry::picture::CompileScaledInput(kMoneyMask, value::Decimal, 9, 2));
  // Amounts that each fit can have a difference that does not: two tenders of 600,000.00 against
  // an AMOUNT of 0.00 give -1,200,000.00. The patch then gets no OVER_SHORT.
  if (Result<std::string> fits = mask.Assign(over); !fits) {
    return std::unexpected(Error::New("Receipt over/short: " + fits.error().message()));
  }
  TY_ASSIGN_OR_RETURN(patch[getName("OVER_SHORT")], canonical("OVER_SHORT", over));
  return {};
}

Result<tessaly::entry::Result> OrderReceiptFields::Prepare(const tessaly::record::Draft& draft,
                                                           const tessaly::app::Session& session,
                                                           const tessaly::entry::Eval& eval) const {
  // Comes before any rule, so a jump across the block neither fills in dates nor recalculates.
  if (passedOver(eval)) return accepted();
  const std::optional<std::string> field = receiptGET(eval.Field);
  // A name that is no receipt GET gives an empty optional, which equals neither literal, and falls
  // through to a plain accept. Valid treats the same case as an error.
  if (field == "RECE_DATE") {
    // Dates are defaulted only for a posted order and only while the receipt date is blank, so a
    // date already there is kept.
    if (textIn(valuesOf(draft), "POSTED") == "true" &&
        textIn(valuesOf(draft), getName("RECE_DATE")).empty()) {
      TY_ASSIGN_OR_RETURN(ValueMap defaults, receiptDateDefaults(draft, session));
      return accepted(std::move(defaults));
    }
  } else if (field == "OVER_SHORT") {
    ValueMap patch;
    if (Status done = differencePatch(draft, patch); !done) return refusal(done.error().message());
    return accepted(std::move(patch));
  }
  return accepted();
}

Result<tessaly::entry::Result> OrderReceiptFields::Valid(tessaly::record::Draft& draft,
                                                         const tessaly::app::Session& session,
                                                         const tessaly::entry::Eval& eval) const {
  const std::optional<std::string> found = receiptGET(eval.Field);
  if (!found) return std::unexpected(Error::New("unknown receipt GET"));
  const std::string& field = *found;
  const bool dated = oneOf(field, {"RECE_DATE", "CHECK_DATE", "CRED_DATE"});
  const bool tender = oneOf(field, {"AMOUNT", "CHECK_AMN", "CRED_AMN", "CASH_AMN", "OTHER_AMN"});
  // Text fields are left out on purpose of this shortcut: their length is still checked when a
  // jump crosses them.
  if (passedOver(eval) && (dated || tender)) return accepted();

  const bool backwards = eval.Direction == tessaly::entry::Direction::Reverse;
  std::string entered = textIn(valuesOf(draft), eval.Field);
  // Going back out of AMOUNT undoes the edit. With 90.00 on arrival and 40.00 typed, 90.00 goes
  // into the patch.
  if (field == "AMOUNT" && backwards) entered = eval.EntryValue.String();
  ValueMap patch;
  // A blank date is filled in only when this field itself is being left, not when it is rechecked
  // on behalf of another.
  if (field == "RECE_DATE" && tessaly::unicode::TrimSpace(entered).empty() &&
      eval.CallingField == eval.Field) {
    TY_ASSIGN_OR_RETURN(patch, receiptDateDefaults(draft, session));
    entered = patch.at(eval.Field).String();
  }
  // Only changed text is put in capitals, so stored lower-case wording survives a visit that
  // alters nothing.
  if ((field == "EXPLAIN" || field == "RECE_DESC") && entered != eval.EntryValue.String()) {
    entered = tessaly::unicode::ToUpper(entered);
  }
  Result<value::Value> typed = canonical(field, entered);
  if (!typed) return refusal(typed.error().message(), std::move(patch));
  const std::string canonical_text = typed->String();
  patch[eval.Field] = std::move(*typed);
  // Must follow the assignment to the patch above, since the difference has to be taken with the
  // new amount.
  if (tender || field == "CHECK_DATE" || field == "CRED_DATE") {
    if (Status done = differencePatch(draft, patch); !done) {
      return refusal(done.error().message(), std::move(patch));
    }
  }
  if (field != "AMOUNT" || backwards) return accepted(std::move(patch));

  // The payment limit: at most the invoice balance with its interest. An
  // amount of 0.00 is no receipt and never over it, so that a job that
  // comes to a credit posts, as the posting itself allows.
  TY_ASSIGN_OR_RETURN(const std::int64_t amount, orders::Money(canonical_text));
  // A negative quick receipt would raise the balance it is meant to pay.
  if (amount < 0) return refusal("Enter a payment amount of 0.00 or more.", std::move(patch));
  // The balance is the draft's current one, but the interest is what the stored order had
  // recorded. A balance of 9000 and interest of 1000 make a limit of 10000.
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, moneyOf(valueIn(valuesOf(draft), "BALANCE")));
  const ValueMap* base = draft.Base && draft.Base->Values ? &*draft.Base->Values : nullptr;
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, moneyOf(valueIn(base, "INTEREST")));
  TY_ASSIGN_OR_RETURN(const std::int64_t limit, orders::MoneySum({balance, interest}));
  // For a limit of -1500, an amount of 0 is numerically above it; the first test lets it through.
  // It is not below the limit either, so no question follows.
  if (amount != 0 && amount > limit) {
    return refusal(
        "Quick receipt cannot exceed the invoice balance including recorded interest. Use "
        "Receipts for excess funds.",
        std::move(patch));
  }
  // Both figures in cents, such as "2500/10000". This text ties an answer to the exact amount and
  // limit it was given for.
  const std::string facts = fmt::format("{}/{}", amount, limit);
  const ValueMap* working = draft.Working ? &*draft.Working : nullptr;
  const bool leaving = eval.CallingField == eval.Field;
  // Leaving AMOUNT with less than the limit needs a confirmed choice. A recheck for another field
  // asks only if the amount is no longer the opening one, so an untouched 0.00 raises no question.
  const bool questioned =
      amount < limit && (leaving || canonical_text != textIn(working, kReceiptOpeningAmountMemory));
  if (!questioned) return accepted(std::move(patch));

  if (eval.Resume && eval.Resume->Answer) {
    const tessaly::work::Answer& answer = *eval.Resume->Answer;
    // An answer with other facts is passed over, and the rule goes on as if none had been given.
    if (answer.DecisionID == kReceiptPartialDecision && answer.Facts == facts) {
      // Checked before the cancel flag, so a cancelled answer must also carry one of the two known
      // buttons.
      if (answer.Button != "continue" && answer.Button != "review") {
        return std::unexpected(Error::New("invalid partial receipt answer"));
      }
      const std::string choice = answer.Cancelled ? std::string("review") : answer.Button;
      TY_ASSIGN_OR_RETURN(value::Value kept, text(facts + "/" + std::string(choice)));
      tessaly::record::SetWorking(draft, std::string(kReceiptPartialMemory), std::move(kept));
    }
  }
  // Read afresh, not through `working`: that pointer is null if the draft had no working map
  // before the choice was saved just above.
  const std::string partial =
      textIn(draft.Working ? &*draft.Working : nullptr, kReceiptPartialMemory);
  if (partial == facts + "/review") return refusal("Review the payment amount.", std::move(patch));
  // A kept choice counts only for the same facts. After "2500/10000/continue", changing the amount
  // to 3000 matches neither text, so the question is asked anew.
  if (partial != facts + "/continue") {
    tessaly::entry::Result asked = refusal("", std::move(patch));
    asked.Decision = partialQuestion(facts);
    return asked;
  }
  return accepted(std::move(patch));
}

}  // namespace quillstone::tessalyqs
