// The blank-field question of the header's required fields and the WHEN of
// its financial fields.
#include <array>
#include <string>
#include <utility>

#include "quillstone/orders/money.h"
#include "quillstone/orders/payment.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace work = tessaly::work;

// Decides which fields raise the blank question; a field not listed passes headerRequired unasked.
// Each message must be a full sentence, because blankDecision appends " Continue without it?" to
// it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kHeaderRequiredMessage = {{
    {"STREET", "The service street is empty."},
    {"CITY", "The service city is empty."},
    {"STATE", "The service state is empty."},
    {"BILL_TO", "The billing name is empty."},
    {"BILL_PHONE", "The billing phone / customer ID is empty."},
    {"BILL_ST", "The billing street is empty."},
    {"BILL_CITY", "The billing city is empty."},
    {"BILL_STATE", "The billing state is empty."},
    {"SOURCE", "The advertising source is empty."},
    {"AGENT", "The agent is empty."},
}};

// Holds the raw input, not the trimmed one, so an empty text and a text of spaces give different
// facts.
std::string blankFacts(std::string_view field, std::string_view input) {
  tessaly::json::Writer out;
  out.BeginArray().String(field).String(input).EndArray();
  return std::move(out).Take();
}

work::Decision blankDecision(std::string key, std::string facts, std::string_view message) {
  return {.ID = std::move(key),
          .Title = "Skip missing information?",
          .Question = std::string(message) + " Continue without it?",
          .Severity = work::Severity::Warning,
          .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
          .Default = "no",
          .Cancel = "no",
          .Facts = std::move(facts)};
}

tessaly::Result<std::int64_t> draftMoney(const tessaly::record::Draft& draft,
                                         std::string_view field) {
  return orders::Money(draftText(draft, field));
}

}  // namespace

// Returns empty text when the draft has no values or lacks the field, so callers cannot tell a
// missing field from an empty one.
std::string draftText(const tessaly::record::Draft& draft, std::string_view field) {
  if (!draft.Values) return "";
  const auto found = draft.Values->find(std::string(field));
  return found == draft.Values->end() ? "" : found->second.String();
}

std::string workingText(const tessaly::record::Draft& draft, std::string_view key) {
  if (!draft.Working) return "";
  const auto found = draft.Working->find(std::string(key));
  return found == draft.Working->end() ? "" : found->second.String();
}

// The text is converted before the map is created or changed, so a failure leaves Working as it
// was.
tessaly::Status setWorkingText(tessaly::record::Draft& draft, std::string_view key,
                               std::string_view text) {
  TY_ASSIGN_OR_RETURN(value::Value typed, value::NewText(text));
  if (!draft.Working) draft.Working.emplace();
  (*draft.Working)[std::string(key)] = std::move(typed);
  return {};
}

void eraseWorking(tessaly::record::Draft& draft, std::string_view key) {
  if (draft.Working) draft.Working->erase(std::string(key));
}

// The pointer leads into eval itself. It is valid only until the caller resets Resume or moves
// eval away, so read the answer before doing either.
const work::Answer* answerTo(const tessaly::entry::Eval& eval, std::string_view decision) {
  if (!eval.Resume || !eval.Resume->Answer || eval.Resume->Answer->DecisionID != decision) {
    return nullptr;
  }
  return &*eval.Resume->Answer;
}

// Accepts the departure while patching the field back to the value it had on entry.
tessaly::entry::Result restoreEntryValue(const tessaly::entry::Eval& eval) {
  return {.Accept = true, .Patch = {{eval.Field, eval.EntryValue}}};
}

// Lets a filled field pass, and asks once about a blank one. The "yes" is kept in Working under a
// key made from kHeaderBlankMemory and the field name, so each field has its own memory.
tessaly::Result<headerCheck> orderMissingInformation(tessaly::record::Draft& draft,
                                                     tessaly::entry::Eval eval,
                                                     std::string_view message) {
  const std::string input = draftText(draft, eval.Field);
  const std::string key = std::string(kHeaderBlankMemory) + eval.Field;
  if (!tessaly::unicode::TrimSpace(input).empty()) {
    // Filling the field forgets the earlier "yes"; if it is blanked again later, the question
    // returns.
    eraseWorking(draft, key);
    return headerCheck{.Eval = std::move(eval)};
  }
  const std::string facts = blankFacts(eval.Field, input);
  if (const work::Answer* answer = answerTo(eval, key)) {
    // An answer given for another input ends in an error here, unlike in phoneValid, which returns
    // a message for the user.
    if (answer->Facts != facts || !eval.Resume->Dialog.empty()) {
      return std::unexpected(
          tessaly::Error::New("missing-information answer no longer matches this GET"));
    }
    if (answer->Cancelled || answer->Button == "no") {
      return headerCheck{.Eval = std::move(eval), .Result = tessaly::entry::Result{}};
    }
    if (answer->Button != "yes") {
      return std::unexpected(tessaly::Error::New("invalid missing-information choice"));
    }
    // Stores a fixed word, not the facts, so a later blank of a different length still passes
    // without a question.
    TY_TRY(setWorkingText(draft, key, "blank"));
    // Drops the used answer before the check goes on; the test below then finds the stored word
    // and lets the field pass.
    eval.Resume.reset();
  }
  if (workingText(draft, key) == "blank") return headerCheck{.Eval = std::move(eval)};
  return headerCheck{
      .Eval = std::move(eval),
      .Result = tessaly::entry::Result{.Decision = blankDecision(key, facts, message)}};
}

tessaly::Result<headerCheck> headerRequired(tessaly::record::Draft& draft,
                                            tessaly::entry::Eval eval) {
  for (const auto& [field, message] : kHeaderRequiredMessage) {
    // Moving eval inside the loop works because the function returns at once, so no later pass
    // compares against the moved field name.
    if (field == eval.Field) return orderMissingInformation(draft, std::move(eval), message);
  }
  return headerCheck{.Eval = std::move(eval)};
}

// Collects the base price, the posted state and four receipt amounts, and leaves the decision per
// field to LegacyFinancialWhen.
tessaly::Result<bool> orderFinancialWhen(const tessaly::record::Draft& draft,
                                         std::string_view field) {
  orders::FinancialAvailability state;
  TY_ASSIGN_OR_RETURN(state.Total, draftMoney(draft, "BASE_PRICE"));
  state.Posted = draftText(draft, "POSTED") == "true";
  TY_ASSIGN_OR_RETURN(state.Amount, draftMoney(draft, "QS_RECE_AMOUNT"));
  TY_ASSIGN_OR_RETURN(state.Check, draftMoney(draft, "QS_RECE_CHECK_AMN"));
  TY_ASSIGN_OR_RETURN(state.Card, draftMoney(draft, "QS_RECE_CRED_AMN"));
  TY_ASSIGN_OR_RETURN(state.Other, draftMoney(draft, "QS_RECE_OTHER_AMN"));
  // An unposted order makes the financial fields unavailable whatever the amounts are. The test
  // comes after the parsing, so an amount that cannot be read is reported as an error even for an
  // unposted order.
  if (!state.Posted) return false;
  return orders::LegacyFinancialWhen(field, state);
}

}  // namespace quillstone::tessalyqs
