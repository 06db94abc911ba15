/*
 * Decides at the SOURCE step of an order whether the job becomes invoiced, and with which balance
 * and due date. prepareOrderInvoice reads the user's sealed rights, writes the circumstances of
 * the decision into one facts text, and calls orders::PrepareInvoiceValues twice: first to learn
 * whether to ask, then with the answer to get the values. Between calls the state lives in the
 * draft's working memory, as a visit count and the last answer with its facts. An answer counts
 * only while its facts equal the current ones, so a change in any of them brings the question
 * back.
 */
#include "quillstone/tessalyqs/posting/invoice_preparation.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/payment.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The columns that ReadOrderFinanceContext copies one by one. Each needs its branch in rightOf,
// where any name not listed falls through to TestDate.
constexpr std::string_view kRights[] = {"ADD_INV", "MODI_INV", "DEL_INV", "TEST_DATE"};

// An answered invoice question: {"Facts":"…","Choice":true}.
struct invoiceApproval {
  std::string Facts{};
  bool Choice = false;

  // The member names must stay those that ReadJSON looks up, since approvals are kept in drafts as
  // this text.
  Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    TY_TRY(json::WriteMember(out, "Facts", Facts));
    TY_TRY(json::WriteMember(out, "Choice", Choice));
    out.EndObject();
    return {};
  }
  static Result<invoiceApproval> ReadJSON(const nlohmann::json& tree,
                                          std::string_view where = "invoiceApproval") {
    invoiceApproval approval;
    TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
    // The default approval has empty Facts, which cannot equal the array text built in
    // prepareOrderInvoice, so it counts as no answer.
    if (!present) return approval;
    TY_TRY(json::ReadMember(tree, "Facts", approval.Facts));
    TY_TRY(json::ReadMember(tree, "Choice", approval.Choice));
    return approval;
  }
};

bool* rightOf(store::OrderFinanceContext& context, std::string_view field) {
  if (field == "ADD_INV") return &context.AllowInvoice;
  if (field == "MODI_INV") return &context.ModifyInvoice;
  if (field == "DEL_INV") return &context.DeleteInvoice;
  return &context.TestDate;
}

// Whether the first live service line is a void line.
bool voidFirstLine(const tessaly::record::Draft& draft) {
  // The first live line settles it: a V line after a live J line has no effect, and a draft
  // without live lines is not void.
  for (const tessaly::record::Line& line : serviceLines(draft)) {
    if (liveLine(line)) return canonicalText(line.Values, "LINETYPE") == "V";
  }
  return false;
}

// Counts the arrivals at SOURCE in working memory and gives the current number, which becomes part
// of the facts. Coming from PHONE for the first time turns 0 into 1; answering keeps 1; leaving
// and coming back gives 2, so the answer given under 1 no longer matches. A missing or non-integer
// count is taken as 0.
std::int64_t visitOf(tessaly::record::Draft& draft, const tessaly::entry::Eval& eval) {
  std::int64_t visit = 0;
  if (draft.Working) {
    const auto found = draft.Working->find(std::string(kInvoiceVisitMemory));
    if (found != draft.Working->end()) visit = found->second.Integer().value_or(0);
  }
  const bool resumed = eval.Resume && eval.Resume->Answer;
  // An answer, a save or a call from SOURCE itself belongs to the arrival already counted.
  // Counting it again would change the facts and make the answer just given stale.
  if (!resumed && eval.Intent.Kind != tessaly::entry::IntentKind::Save &&
      eval.CallingField != "SOURCE") {
    ++visit;
    tessaly::record::SetWorking(draft, std::string(kInvoiceVisitMemory), value::NewInteger(visit));
  }
  return visit;
}

// The choice the user gave for these facts: a resumed answer (which is
// recorded), else a recorded one; none when not answered.
Result<std::optional<bool>> answered(tessaly::record::Draft& draft,
                                     const tessaly::entry::Eval& eval, const std::string& facts) {
  if (eval.Resume && eval.Resume->Answer) {
    const tessaly::work::Answer& answer = *eval.Resume->Answer;
    // An answer to another decision, or one given for other facts, is passed over without an
    // error; the recorded approval then decides.
    if (answer.DecisionID == kInvoiceChoiceDecision && answer.Facts == facts &&
        answer.Dialog.empty()) {
      bool choice = false;
      if (answer.Button == "yes") {
        // A cancelled "yes" counts as no. A button other than the two offered is an error, not a
        // refusal to invoice.
        choice = !answer.Cancelled;
      } else if (answer.Button != "no") {
        return std::unexpected(Error::New("invalid invoice choice"));
      }
      // Replaces the earlier approval. The new one is read back below, so fresh and recorded
      // answers take the same path.
      TY_TRY(putWorkingJSON(draft, kInvoiceApprovalMemory,
                            invoiceApproval{.Facts = facts, .Choice = choice}));
    }
  }
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> kept,
                      workingBytes(draft, kInvoiceApprovalMemory));
  if (!kept) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const invoiceApproval approval, json::FromText<invoiceApproval>(*kept));
  // The approval was given under other circumstances, so the caller has to ask again.
  if (approval.Facts != facts) return std::nullopt;
  return approval.Choice;
}

// The default button follows `yes`, but cancelling is "no" in either case, so leaving the question
// cannot invoice the job. The facts travel with the question and must come back unchanged in the
// answer.
tessaly::work::Decision invoiceQuestion(std::string_view work_date, std::string_view total,
                                        bool yes, std::string facts) {
  return {.ID = std::string(kInvoiceChoiceDecision),
          .Title = "Mark this job as invoiced?",
          .Question = fmt::format("Work date: {} \u00b7 Total: {}", work_date, total),
          .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
          .Default = yes ? "yes" : "no",
          .Cancel = "no",
          .Facts = std::move(facts)};
}

class profileFinanceReader final : public OrderFinanceReader {
 public:
  Result<bool> TestDate(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                        const tessaly::app::Session& session) const override {
    TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                        ReadOrderFinanceContext(ctx, reader, session, false));
    return finance.TestDate;
  }
};

}  // namespace

std::shared_ptr<const OrderFinanceReader> NewOrderFinanceReader() {
  return std::make_shared<const profileFinanceReader>();
}

Result<store::OrderFinanceContext> ReadOrderFinanceContext(const tessaly::Context& ctx,
                                                           tessaly::store::Reader& reader,
                                                           const tessaly::app::Session& session,
                                                           bool tutorial) {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  store::OrderFinanceContext context;
  tessaly::record::ValueMap values;
  // A profile ID of 0 means the user has no preferences row. That is not an error: the context
  // keeps its defaults and is sealed from empty values.
  if (profile.ID != 0) {
    TY_ASSIGN_OR_RETURN(tessaly::record::Record row,
                        reader.Get(ctx, "SYSTEM", {value::NewInteger(profile.ID)}));
    // The profile lookup and this read are separate steps. The version must be the same in both,
    // or the context would combine an ID and version with rights from another state of the row.
    if (row.DeletedAt || row.Version != profile.Version) {
      return std::unexpected(Error::New("Order financial preferences changed during load"));
    }
    context.ProfileID = profile.ID;
    context.Version = profile.Version;
    values = std::move(row.Values).value_or(tessaly::record::ValueMap{});
    for (const std::string_view field : kRights) {
      const auto found = values.find(std::string(field));
      // A missing or null right leaves the context's default in place; a value that is not a bool
      // fails the whole read.
      if (found == values.end() || found->second.IsNull()) continue;
      TY_ASSIGN_OR_RETURN(*rightOf(context, field), found->second.Bool());
    }
  }
  context.DefaultCompany = canonicalText(values, "DEF_COMP");
  // Sealing comes last because it completes the rights by LEVEL and sets the fingerprint. A right
  // changed after it would not be covered.
  return store::SealOrderFinanceContext(std::move(context), canonicalText(values, "LEVEL"),
                                        canonicalText(values, "USER_NAME"), tutorial);
}

Result<tessaly::entry::Result> prepareOrderInvoice(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, tessaly::record::Draft& draft, const tessaly::entry::Eval& eval,
    std::string_view total_text, const OrderInvoiceMode& mode) {
  // Checked before any read and before the visit is counted, so a wrong call leaves the draft as
  // it was.
  if (draft.Entity != "ORDERS" || eval.Field != "SOURCE" ||
      session.BusinessDate.Kind() != value::Date || session.BusinessDate.IsNull()) {
    return std::unexpected(
        Error::New("invoice preparation requires Order SOURCE and a business date"));
  }
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, mode.Tutorial));
  TY_ASSIGN_OR_RETURN(const std::int64_t total, orders::Money(total_text));
  // Both conditions are needed: a zero total alone does not make a job cancelled, nor does a void
  // line with an amount.
  const bool cancelled = total == 0 && voidFirstLine(draft);
  // Has to come before the facts are built, since it may raise the count that goes into them.
  const std::int64_t visit = visitOf(draft, eval);
  const std::string work_date = canonicalText(draft.Values, "WORK_DATE");
  const std::string today = session.BusinessDate.String();
  const int form = mode.Form == 0 ? 1 : mode.Form;

  // The text is an array such as [fingerprint,1,"2026-12-27","2026-12-28",15000,1]: rights, form,
  // work date, today, total in hundredths, visit. It is compared as a whole, so its order and
  // format must be the same each time the same circumstances are written.
  json::Writer facts;
  facts.BeginArray()
      .String(finance.Fingerprint)
      .Int(form)
      .String(work_date)
      .String(today)
      .Int(total)
      .Int(visit)
      .EndArray();
  const std::string facts_text = std::move(facts).Take();

  const std::string due = canonicalText(draft.Values, "DUE_DATE");
  // This first pass has no answer and an opening balance of 0; only its Ask and Default are used.
  TY_ASSIGN_OR_RETURN(
      const orders::InvoicePreparation prompt,
      orders::PrepareInvoiceValues(finance.AllowInvoice, form, mode.Replacing, cancelled, work_date,
                                   today, total, 0, due, std::nullopt));
  std::optional<bool> answer;
  if (prompt.Ask) {
    TY_ASSIGN_OR_RETURN(answer, answered(draft, eval, facts_text));
    if (!answer) {
      // The date picture is read only when a question will be shown. The facts keep the plain work
      // date, so the way a user sees dates does not affect the comparison.
      TY_ASSIGN_OR_RETURN(const std::string picture,
                          ReadUserDatePicture(ctx, reader, session.Principal));
      return tessaly::entry::Result{.Decision =
                                        invoiceQuestion(orders::ShownDate(work_date, picture),
                                                        total_text, prompt.Default, facts_text)};
    }
  }

  // Taken from the stored order, not from the draft's own BALANCE, which an earlier patch may have
  // changed. With 20.00 stored and 150.00 total, repeated arrivals give 170.00 each time and do
  // not add up.
  std::int64_t opening = 0;
  if (draft.Base) {
    TY_ASSIGN_OR_RETURN(opening, orders::Money(canonicalText(draft.Base->Values, "BALANCE")));
  }
  TY_ASSIGN_OR_RETURN(
      const orders::InvoicePreparation prepared,
      orders::PrepareInvoiceValues(finance.AllowInvoice, form, mode.Replacing, cancelled, work_date,
                                   today, total, opening, due, answer));

  TY_ASSIGN_OR_RETURN(const schema::Field* balance_field,
                      postingField("ORDERS", "BALANCE", "Order balance structure missing"));
  Result<std::optional<std::string>> balance_text =
      store::CanonicalFieldValue(*balance_field, tessaly::decimal::Format(prepared.Balance, 2));
  // A balance the field cannot hold is told to the user as a message, without Accept or a patch;
  // it does not fail the request.
  if (!balance_text) return tessaly::entry::Result{.Message = balance_text.error().message()};
  TY_ASSIGN_OR_RETURN(value::Value balance, catalogTyped(*balance_field, *balance_text));
  // The patch carries DUE_DATE even without a date, so that a null clears one set earlier.
  value::Value due_date = value::Null(value::Date);
  if (!prepared.DueDate.empty()) {
    TY_ASSIGN_OR_RETURN(due_date, value::ParseDate(prepared.DueDate));
  }

  // Erased before the outcome is looked at: if an earlier "yes" is followed by "no", the reviewed
  // values of the "yes" must not remain for the save to find.
  if (draft.Working) {
    draft.Working->erase(std::string(kInvoiceReviewedTotalMemory));
    draft.Working->erase(std::string(kInvoiceReviewedDatesMemory));
  }
  auto keepText = [&draft](std::string_view key, std::string_view text) -> Status {
    TY_ASSIGN_OR_RETURN(value::Value kept, value::NewText(text));
    tessaly::record::SetWorking(draft, std::string(key), std::move(kept));
    return {};
  };
  if (prepared.Posted) {
    TY_TRY(keepText(kInvoiceReviewedDatesMemory, work_date + "|" + today));
    TY_TRY(keepText(kInvoiceReviewedTotalMemory, tessaly::decimal::Format(total, 2)));
  }
  // Kept whether or not the job is posted, unlike the reviewed dates and total.
  TY_TRY(keepText(kInvoiceContextMemory, finance.Fingerprint));
  return tessaly::entry::Result{.Accept = true,
                                .Patch = {{"POSTED", value::NewBool(prepared.Posted)},
                                          {"BALANCE", std::move(balance)},
                                          {"DUE_DATE", std::move(due_date)}}};
}

}  // namespace quillstone::tessalyqs
