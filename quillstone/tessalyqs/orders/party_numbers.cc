/*
 * Moves the percentages and amounts of an order's source and agent between the draft and the
 * commission rules. The arrival side stores the opening parties and stamps a visit number in
 * working memory; the departure side reads that number, works out the commissionable base and
 * passes reviewOrderCommission a callback. The callback loads the values from the draft, lets
 * PartyCompensation change them and writes them back, so the draft stays the one place that holds
 * them between steps. Arrival has to come first, since a field without a stamped visit reads as
 * visit 0.
 */
#include "quillstone/tessalyqs/orders/party_numbers.h"

#include <optional>
#include <utility>
#include <vector>

#include "quillstone/commission/percentage.h"
#include "quillstone/entry/entry.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using orders::Exact;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kCommissionFields[] = {"SOURCE_PRC", "SOURCE_COM", "AGENT_PRC",
                                                  "AGENT_COM"};

// The length test comes first because a text shorter than the tail would make the unsigned
// subtraction wrap around.
bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Absence is kept apart from empty text: a missing map or name gives nullopt, and
// putOrderCommissionValues later erases hidden keys that have no value.
std::optional<std::string> textOf(const std::optional<record::ValueMap>& values,
                                  std::string_view name) {
  if (!values) return std::nullopt;
  const auto found = values->find(std::string(name));
  if (found == values->end()) return std::nullopt;
  return catalogString(found->second);
}

// The hidden values of a commission field that travel with it.
std::vector<std::string> hiddenKeys(std::string_view field) {
  // Loading and writing back both walk this list, so a key added here travels in both directions.
  std::vector<std::string> keys = commission::UndoKeys(field);
  keys.push_back("_INPUT_EDIT_" + std::string(field));
  return keys;
}

// Records the party the stored order was opened with.
Status recordOpeningParty(const tessaly::Context& ctx, tessaly::store::Reader* reader,
                          record::Draft& draft, std::string_view party) {
  // Starts at 0.00, so a minimum is stored even for a draft without a base, a party that is not
  // found or a record without MIN_COMM.
  value::Value minimum = *value::NewDecimal(0, 2);
  // A reader is required only on this path; a draft with no stored order behind it passes without
  // one.
  if (draft.Base) {
    if (reader == nullptr) {
      return std::unexpected(Error::New("Order entry requires application tables"));
    }
    const std::string stored = canonicalText(draft.Base->Values, party);
    TY_ASSIGN_OR_RETURN(const std::optional<record::Record> found,
                        ReadOpeningOrderParty(ctx, *reader, party, stored));
    if (found) {
      if (found->Values) {
        const auto min = found->Values->find("MIN_COMM");
        if (min != found->Values->end()) minimum = min->second;
      }
      TY_ASSIGN_OR_RETURN(const std::int64_t id, found->ID->front().Integer());
      const entry::OrderPartyReference reference{
          .NameSeek = party == "AGENT",
          .Field = std::string(party),
          .Name = canonicalText(found->Values, "ACCT_NAME"),
          .ID = id,
          .Version = found->Version};
      TY_ASSIGN_OR_RETURN(const std::string json, tessaly::json::ToText(reference));
      TY_TRY(setWorkingText(draft, "_OPENING_" + std::string(party) + "_REF", json));
    }
  }
  record::SetWorking(draft, "_" + std::string(party) + "_MIN", std::move(minimum));
  return {};
}

}  // namespace

std::int64_t workingInteger(const record::Draft& draft, std::string_view key) {
  if (!draft.Working) return 0;
  const auto found = draft.Working->find(std::string(key));
  if (found == draft.Working->end()) return 0;
  Result<std::int64_t> n = found->second.Integer();
  return n ? *n : 0;
}

Status prepareOrderPartyNumbers(const tessaly::Context& ctx, tessaly::store::Reader* reader,
                                record::Draft& draft, const tessaly::entry::Eval& eval) {
  const bool prepared =
      draft.Working && draft.Working->contains(std::string(kOrderPartyPrepared));
  if (!prepared) {
    for (std::string_view party : {"SOURCE", "AGENT"}) {
      TY_TRY(recordOpeningParty(ctx, reader, draft, party));
    }
    // Set after both parties succeed. If either one fails, the flag stays absent and the next
    // arrival records both again.
    record::SetWorking(draft, std::string(kOrderPartyPrepared), value::NewBool(true));
  }
  // A resumed step still belongs to the visit in which its question was asked. A new number here
  // would no longer match the one that the question carries.
  if (!eval.Resume) nextOrderPartyVisit(draft, eval.Field);
  return {};
}

void nextOrderPartyVisit(record::Draft& draft, std::string_view get) {
  // One serial runs across all fields, so the first arrival in a draft gets 1 and a later one gets
  // a higher number wherever it happens. Because numbering starts at 1, 0 is free to mean that no
  // arrival was recorded.
  const std::int64_t serial = workingInteger(draft, kOrderPartySerial) + 1;
  record::SetWorking(draft, std::string(kOrderPartySerial), value::NewInteger(serial));
  record::SetWorking(draft, std::string(kOrderPartyVisit) + std::string(get),
                     value::NewInteger(serial));
}

Result<Exact> orderCommissionBase(const record::Draft& draft) {
  // A contract has its base remembered as text and its lines are not summed. Text that cannot be
  // read falls back to a default Exact instead of failing the step.
  if (draft.Entity == "CONTRACT") {
    return Exact::Read(workingText(draft, "qs.contract.commissionable")).value_or(Exact{});
  }
  std::vector<orders::Line> lines;
  for (const record::Line& line : serviceLines(draft)) {
    if (!liveLine(line)) continue;
    TY_ASSIGN_OR_RETURN(const std::int64_t cents,
                        orders::Money(canonicalText(line.Values, "PRICE")));
    // The factor is parsed in tenths and a blank one counts as 0. A price of 100.00 with a factor
    // of 0.5 becomes 10000 cents and 5 tenths, and adds 50.00 to the base.
    std::string factor(tessaly::unicode::TrimSpace(canonicalText(line.Values, "PAY_COMM")));
    if (factor.empty()) factor = "0";
    TY_ASSIGN_OR_RETURN(const std::int64_t tenths, tessaly::decimal::Parse(factor, 1));
    lines.push_back({.Amount = cents, .Tax = "", .Seconds = 0, .Commission = tenths});
  }
  TY_ASSIGN_OR_RETURN(const orders::Totals totals, orders::Sum(lines, orders::Tax{}));
  std::string commissionable = totals.Commissionable;
  // The calculation state is read only if the draft has one. The lines are summed before this, so
  // a bad price or factor is still reported for a cancelled job.
  if (draft.Working && draft.Working->contains(std::string(kOrderCalculationMemory))) {
    TY_ASSIGN_OR_RETURN(const orders::CalculationSnapshot stored, orderCalculationState(&draft));
    if (stored.Policy.Cancelled) commissionable = "0.00";
  }
  return Exact::Read(commissionable).value_or(Exact{});
}

// Assigns every key, with nullopt where the draft has nothing, so a value left in the memory by an
// earlier run cannot outlive its removal from the draft. Both parties are loaded whichever one is
// under review.
void loadOrderCommissionValues(const record::Draft& draft, orderCompensationMemory& memory) {
  if (!memory.Values) memory.Values.emplace();
  commission::Values& values = *memory.Values;
  for (std::string_view field : kCommissionFields) values[std::string(field)] = textOf(draft.Values, field);
  values["POSTED"] = textOf(draft.Values, "POSTED");
  for (std::string_view field : kCommissionFields) {
    for (const std::string& key : hiddenKeys(field)) values[key] = textOf(draft.Working, key);
  }
  for (const char* key : {"_SOURCE_MIN", "_AGENT_MIN", "_PARTY_REF_SOURCE", "_PARTY_REF_AGENT"}) {
    values[key] = textOf(draft.Working, key);
  }
}

Status putOrderCommissionValues(const schema::Table& header, record::Draft& draft,
                                const orderCompensationMemory& memory, std::string_view party) {
  const commission::Values values = memory.Values.value_or(commission::Values{});
  const std::string fields[] = {std::string(party) + "_PRC", std::string(party) + "_COM"};
  // Converted values are gathered here first and the draft is touched after both have passed. If
  // the amount does not fit its field, the percentage is not written either.
  std::vector<std::pair<std::string, value::Value>> typed;
  for (const std::string& field : fields) {
    const schema::Field* legacy = header.Field(field);
    if (legacy == nullptr) {
      return std::unexpected(tessaly::Errorf("missing commission field {}", field));
    }
    const auto found = values.find(field);
    const std::optional<std::string> text =
        found == values.end() ? std::nullopt : found->second;
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> canonical,
                        store::CanonicalFieldValue(*legacy, text));
    TY_ASSIGN_OR_RETURN(value::Value v, catalogTyped(*legacy, canonical));
    typed.emplace_back(field, std::move(v));
  }
  if (!draft.Values) draft.Values.emplace();
  for (auto& [field, v] : typed) (*draft.Values)[field] = std::move(v);
  for (const std::string& field : fields) {
    for (const std::string& key : hiddenKeys(field)) {
      const auto found = values.find(key);
      // A hidden value that the rules dropped is erased from the draft; otherwise the next load
      // would bring it back.
      if (found != values.end() && found->second) {
        TY_TRY(setWorkingText(draft, key, *found->second));
      } else {
        eraseWorking(draft, key);
      }
    }
  }
  return {};
}

Result<tessaly::entry::Result> partyNumbers(const schema::Table& header, record::Draft& draft,
                                            const tessaly::entry::Eval& eval,
                                            const commission::Random& random) {
  const std::string& field = eval.Field;
  std::string party;
  if (field == "AGENT_COM" || field == "AGENT_PRC") party = "AGENT";
  if (field == "SOURCE_COM" || field == "SOURCE_PRC") party = "SOURCE";
  if (party.empty()) return std::unexpected(Error::New("not a commission GET"));

  // Leaving a percentage in reverse skips the review. The draft's own value goes back as the
  // patch, and the markers of a typed input are erased so that it does not count as entered. An
  // amount field left in reverse goes through the full review.
  if (eval.Direction == tessaly::entry::Direction::Reverse && endsWith(field, "_PRC")) {
    tessaly::entry::Result kept{.Accept = true};
    if (draft.Values && draft.Values->contains(field)) kept.Patch[field] = draft.Values->at(field);
    for (const char* marker :
         {"_INPUT_EDIT_", "_COMMISSION_INPUT_ASSIGNED_", "_COMMISSION_INPUT_CHANGED_"}) {
      eraseWorking(draft, marker + field);
    }
    return kept;
  }
  Result<Exact> base = orderCommissionBase(draft);
  // Failures of the base and of the review become a message on the entry result; an unexpected
  // error is returned only for a field that is not one of the four.
  if (!base) return tessaly::entry::Result{.Message = base.error().message()};
  const std::int64_t visit = workingInteger(draft, std::string(kOrderPartyVisit) + field);
  const std::int64_t calling_visit =
      eval.CallingField.empty() ? 0
                                : workingInteger(draft, std::string(kOrderPartyVisit) + eval.CallingField);
  // A resumed step carries an answer, not new input, so no second token is drawn for what was
  // typed before.
  const bool typed = eval.Assigned && !eval.Resume;
  const std::string entry_text = eval.EntryValue.String();
  // Captures by reference, so it may be used only while this call is running. It relies on base
  // having been checked above.
  const CommissionRun run = [&](const commission::Evaluation& review,
                                orderCompensationMemory& memory)
      -> Result<commission::Reviewed> {
    loadOrderCommissionValues(draft, memory);
    commission::Values& values = *memory.Values;
    // The token is stored before the rules run, so they see this input as a new one. An empty
    // random falls back to the system source.
    if (typed) values["_INPUT_EDIT_" + field] = random ? random() : commission::SystemRandom()();
    const std::string amount_field = party + "_COM";
    const bool recalculate = field == "SOURCE_COM";
    // Looks at the amount as loaded, before the rules change it. Leaving AGENT_COM at 15.00 sets
    // calculate but not recalculate, leaving it at 0.00 sets neither, and SOURCE_COM at 10.80 sets
    // both.
    const bool calculate = endsWith(field, "_COM") && !commission::Amount(values, amount_field).IsZero();
    TY_ASSIGN_OR_RETURN(std::optional<commission::Question> question,
                        commission::PartyCompensation(review, values, party, entry_text, *base,
                                                      recalculate, calculate));
    // Written back even when a question is pending, because the step that brings the answer loads
    // its values from the draft again.
    TY_TRY(putOrderCommissionValues(header, draft, memory, party));
    return commission::Reviewed{.Amount = commission::Amount(values, amount_field),
                                .Question = std::move(question)};
  };
  Result<CommissionStep> step =
      reviewOrderCommission(draft, eval, visit, calling_visit, field, run, random);
  if (!step) return tessaly::entry::Result{.Message = step.error().message()};
  // A pending decision keeps the field from being accepted, and no patch is sent until the review
  // has ended.
  tessaly::entry::Result out{.Accept = !step->Decision, .Decision = std::move(step->Decision)};
  if (out.Accept) {
    // Both numbers are sent whichever field was left, since the review of one can change the
    // other: leaving AGENT_PRC may give a new AGENT_COM.
    for (const char* suffix : {"_PRC", "_COM"}) {
      const std::string name = party + suffix;
      if (draft.Values && draft.Values->contains(name)) out.Patch[name] = draft.Values->at(name);
    }
  }
  return out;
}

}  // namespace quillstone::tessalyqs
