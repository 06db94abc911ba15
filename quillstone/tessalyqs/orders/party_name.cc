// The VALID of SOURCE and AGENT: a resumable resolution of the typed text
// or Help pick into one stored party record.
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "quillstone/commission/percentage.h"
#include "quillstone/entry/entry.h"
#include "quillstone/orders/values.h"
#include "quillstone/tessalyqs/orders/commission_review.h"
#include "quillstone/tessalyqs/orders/not_found_question.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/orders/party_entry.h"
#include "quillstone/tessalyqs/orders/party_numbers.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/parties.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace json = tessaly::json;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using orders::Exact;
using tessaly::Error;
using tessaly::Result;

// Answers whose ID starts with this belong to the commission review. Name sends them to settle(),
// and other answers to answered().
constexpr std::string_view kCompensationPrefix = "qs.order.compensation.";
// Shown by settle() when a record defined during this visit cannot be read again as it was. The
// record is already saved by then, so the user is told that instead of getting a plain error.
constexpr std::string_view kChangedAfterSave =
    "Reference saved, but it changed or became unavailable. Review the reference or select "
    "another item.";

// A draft without working values, or without an entry for this party, gives a default memory;
// bytes that cannot be parsed are an error.
Result<orderPartyNameMemory> loadPartyName(const record::Draft& draft, std::string_view party) {
  if (!draft.Working) return orderPartyNameMemory{};
  const auto held = draft.Working->find(std::string(kOrderPartyNameMemory) + std::string(party));
  if (held == draft.Working->end()) return orderPartyNameMemory{};
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, held->second.Bytes());
  return json::FromText<orderPartyNameMemory>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Ties a question to the text and visit it was asked for, as in ["AGENT","SMITH",3]. The answer
// must bring back the same string, so it stops matching once the text or the visit changes.
Result<std::string> partyFacts(std::string_view party, std::string_view input,
                               std::int64_t visit) {
  json::Writer out;
  out.BeginArray().String(party).String(input).Int(visit).EndArray();
  return std::move(out).Take();
}

bool compensationAnswer(const entry::Eval& eval) {
  return eval.Resume && eval.Resume->Answer &&
         eval.Resume->Answer->DecisionID.starts_with(kCompensationPrefix);
}

void setValue(record::Draft& draft, const std::string& field, value::Value v) {
  if (!draft.Values) draft.Values.emplace();
  (*draft.Values)[field] = std::move(v);
}

// A field the record lacks comes back as a null text, so stamping overwrites what an earlier party
// left in the draft instead of keeping it.
value::Value valueOf(const record::Record& found, std::string_view field) {
  if (found.Values) {
    const auto v = found.Values->find(std::string(field));
    if (v != found.Values->end()) return v->second;
  }
  return value::Null(value::Text);
}

// The accepted result, patching what the step wrote into the draft.
entry::Result accepted(const record::Draft& draft, std::string_view party) {
  // Reads the draft as it stands now, so it has to be called after the name, rate and amount are
  // set. For AGENT the patch can hold AGENT, AGENT_PRC and AGENT_COM; a field missing from the
  // draft is left out.
  entry::Result out{.Accept = true};
  for (const std::string& field :
       {std::string(party), std::string(party) + "_PRC", std::string(party) + "_COM"}) {
    if (draft.Values && draft.Values->contains(field)) out.Patch[field] = draft.Values->at(field);
  }
  return out;
}

work::Decision missingQuestion(std::string_view party, std::string facts) {
  return notFoundQuestion(
      std::string(kOrderPartyNameMemory) + std::string(party) + ".missing", "Name not found",
      "No unique reference matches this name or account number. How would you like to continue?",
      std::move(facts));
}

// One run of the name entry over a draft.
struct nameStep {
  // The references are borrowed from OrderParties::Name, so a step must not outlive that call.
  // Name enters through clear(), answered(), selected() or typed(), and a record found on the way
  // ends up in settle().
  const tessaly::Context& ctx;
  const tessaly::app::Session& session;
  tessaly::store::Reader& reader;
  record::Draft& draft;
  const entry::Eval& eval;
  const schema::Table& header;
  const tessaly::auth::Authorizer& rights;
  const commission::Random& random;
  std::string party;
  std::int64_t visit = 0;
  // A working copy: changes reach the next request only once store() or putPartyName() writes them
  // into the draft.
  orderPartyNameMemory memory{};

  std::string lookupID() const { return std::string(kOrderPartyNameMemory) + party + ".lookup"; }

  // Writes the memory before passing the result on. A return that goes around this leaves the
  // draft with the memory last written, which some of the paths below rely on.
  Result<entry::Result> store(entry::Result result) {
    TY_TRY(putPartyName(draft, party, memory));
    return result;
  }
  Result<entry::Result> openHelp() {
    memory.Stage = "lookup";
    return store(entry::Result{.Lookup = lookupID()});
  }

  Result<entry::Result> clear() {
    // Without a party there is no commission, so rate and amount go to 0.00, and their undo values
    // and edit marks go too, so that nothing from the former party can come back.
    for (const std::string& field : {party + "_PRC", party + "_COM"}) {
      setValue(draft, field, *value::NewDecimal(0, 2));
      for (const std::string& key : commission::UndoKeys(field)) eraseWorking(draft, key);
      eraseWorking(draft, "_INPUT_EDIT_" + field);
    }
    eraseWorking(draft, "_PARTY_REF_" + party);
    memory = orderPartyNameMemory{.Stage = "done", .Visit = visit};
    return store(accepted(draft, party));
  }

  Result<entry::Result> answered(const work::Answer& answer) {
    const std::string prefix = std::string(kOrderPartyNameMemory) + party;
    // Closing Help without a pick keeps the typed text. With Stage "done", leaving the field again
    // with the same text is accepted without a new question.
    if (answer.DecisionID == lookupID() && answer.Cancelled) {
      memory.Stage = "done";
      return store(accepted(draft, party));
    }
    if (answer.DecisionID == prefix + ".create") {
      // The answer must fit the open stage, the same text and visit, and the dialog of this very
      // party, such as qs_order_define_agent for AGENT; otherwise a late answer could create a
      // record for another entry.
      if (memory.Stage != "create" || answer.Facts != memory.Facts ||
          eval.Resume->Dialog != "qs_order_define_" + tessaly::unicode::ToLower(party)) {
        return std::unexpected(Error::New("reference definition no longer matches this field"));
      }
      if (answer.Cancelled) return openHelp();
      Result<record::Record> saved = SaveOrderPartyDefinition(
          ctx, session.Tables.get(), session.Principal, rights, party, answer.Values);
      // A failed save becomes a message and the draft keeps Stage "create" with the same facts, so
      // the dialog can be corrected and saved again.
      if (!saved) return entry::Result{.Message = saved.error().message()};
      memory.ID = *saved->ID->front().Integer();
      memory.Version = saved->Version;
      memory.Created = true;
      memory.Stage = "created";
      // The dialog may have changed the name, say from SMITH to SMITH AND SON. Memory and draft
      // both take the saved one, because Name drops a memory whose Input differs from the field
      // text, and the new record's ID would be lost with it.
      memory.Input = canonicalText(saved->Values, "ACCT_NAME");
      setValue(draft, party, valueOf(*saved, "ACCT_NAME"));
      // Stored before settling, so that if the next steps fail, typed() finds Stage "created" and
      // rereads this record instead of asking the user to define it again.
      TY_TRY(putPartyName(draft, party, memory));
      return settle(std::move(saved));
    }
    if (answer.DecisionID == prefix + ".missing") {
      if (memory.Stage != "missing" || answer.Facts != memory.Facts) {
        return std::unexpected(Error::New("missing-reference choice no longer matches this field"));
      }
      if (answer.Button == "add") {
        TY_ASSIGN_OR_RETURN(work::Decision question,
                            partyDialogInitial(party, draft.Values ? draft.Values->at(party)
                                                                   : value::Null(value::Text)));
        question.ID = prefix + ".create";
        // The dialog inherits the facts of the question that led to it, so its answer is held to
        // the same text and visit.
        question.Facts = memory.Facts;
        question.Question =
            "Save creates this reference immediately. It remains available if you later cancel "
            "the Order.";
        memory.Stage = "create";
        return store(entry::Result{.Decision = std::move(question)});
      }
      // Keeps the typed text as it is. The reference is removed because no stored record stands
      // behind the name.
      if (answer.Button == "accept") {
        eraseWorking(draft, "_PARTY_REF_" + party);
        memory.Stage = "done";
        return store(accepted(draft, party));
      }
      if (answer.Button == "review") {
        // An empty stage makes the next departure search again, even if the text was not changed.
        memory.Stage = "";
        return store(entry::Result{.Message = "Continue editing the name."});
      }
      if (answer.Button == "select") return openHelp();
      return std::unexpected(Error::New("unknown reference choice"));
    }
    // An answer to the lookup that is not cancelled also ends here, since a pick is expected as a
    // Selection and not as an answer.
    return std::unexpected(Error::New("unexpected party answer"));
  }

  Result<entry::Result> selected(const record::Record& selection) {
    TY_ASSIGN_OR_RETURN(const std::string table, orderPartyEntity(party));
    // The key must have exactly one part, since front() is read as the whole ID below.
    if (selection.Entity != table || !selection.ID || selection.ID->size() != 1) {
      return std::unexpected(Error::New("invalid party Help selection"));
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t id, selection.ID->front().Integer());
    // Just the ID and version of the pick are used. The values are read from the store again, and
    // the last argument turns on the class check for agents.
    return settle(rereadParty(ctx, reader, party, id, selection.Version, true));
  }

  Result<entry::Result> typed(const std::string& input) {
    // A record already created, or one whose review is open, is fetched by its remembered ID. A
    // search by name could find several records and ask again about a party that is already
    // settled.
    if (memory.Stage == "created" || memory.Stage == "compensation") {
      return settle(rereadParty(ctx, reader, party, memory.ID, memory.Version, false));
    }
    TY_ASSIGN_OR_RETURN(std::vector<record::Record> found,
                        ReadOrderPartyMatches(ctx, reader, party, input));
    // Just one match is taken without asking; none and several both lead to the question.
    if (found.size() == 1) return settle(std::move(found.front()));
    TY_ASSIGN_OR_RETURN(memory.Facts, partyFacts(party, input, visit));
    memory.Stage = "missing";
    return store(entry::Result{.Decision = missingQuestion(party, memory.Facts)});
  }

  // Stamps the record's name, rate and reference into the draft.
  tessaly::Status stamp(const record::Record& found) {
    // Marks kept for the previous party's rate and amount are dropped before the new rate goes in,
    // so they are not applied to the new party's numbers.
    for (const std::string& field : {party + "_PRC", party + "_COM"}) {
      for (const char* marker :
           {"_INPUT_EDIT_", "_COMMISSION_INPUT_ASSIGNED_", "_COMMISSION_INPUT_CHANGED_"}) {
        eraseWorking(draft, marker + field);
      }
    }
    setValue(draft, party, valueOf(found, "ACCT_NAME"));
    setValue(draft, party + "_PRC", valueOf(found, "COMM_RATE"));
    eraseWorking(draft, "_COMMISSION_RATE_" + party + "_PRC");
    TY_ASSIGN_OR_RETURN(memory.ID, found.ID->front().Integer());
    memory.Version = found.Version;
    // Holds the stored name, which has just replaced the typed text in the draft. The two must
    // agree, or the next request would take the field as changed and start over.
    memory.Input = canonicalText(found.Values, "ACCT_NAME");
    const quillstone::entry::OrderPartyReference reference{
        .Field = party, .Name = memory.Input, .ID = memory.ID, .Version = memory.Version};
    TY_ASSIGN_OR_RETURN(const std::string json, json::ToText(reference));
    TY_TRY(setWorkingText(draft, "_PARTY_REF_" + party, json));
    if (party == "AGENT") {
      // settle() falls back on this minimum when the agent's rate is zero.
      record::SetWorking(draft, "_AGENT_MIN", valueOf(found, "MIN_COMM"));
      TY_TRY(setWorkingText(draft, "_OPENING_AGENT_REF", json));
    }
    return {};
  }

  // Takes the lookup result with its error, so that callers can pass a reread straight in and
  // failures are handled in one place: a message for a party created in this visit, an error for
  // others.
  Result<entry::Result> settle(Result<record::Record> found) {
    if (!found) {
      if (memory.Created) return entry::Result{.Message = std::string(kChangedAfterSave)};
      return std::unexpected(found.error());
    }
    // During an open review the party is already stamped. Stamping again would set the rate back
    // to the record's and erase the marks of what was entered since.
    if (memory.Stage != "compensation") {
      TY_TRY(stamp(*found));
      // A source that existed before needs no review and is finished here; a new source and any
      // agent go on.
      if (party == "SOURCE" && !memory.Created) {
        memory.Stage = "done";
        return store(accepted(draft, party));
      }
      memory.Stage = "compensation";
      // Must be written before the review, because a review that asks a question returns without
      // store(), and Name refuses a compensation answer unless the stage says "compensation".
      TY_TRY(putPartyName(draft, party, memory));
    }
    TY_ASSIGN_OR_RETURN(const Exact base, orderCommissionBase(draft));
    entry::Eval review = eval;
    // The event may still carry a Help pick or the answer of the definition dialog. It is removed
    // so that the review does not take it as a reply to its own question.
    if (!compensationAnswer(review)) review.Resume.reset();
    const bool resumed = compensationAnswer(review);
    const std::string amount_field = party + "_COM";
    const std::string entry_text = eval.EntryValue.String();
    // Handed to reviewOrderCommission, which supplies the evaluation and the compensation memory.
    // It captures locals by reference and is valid only during this call.
    const CommissionRun run = [&](const commission::Evaluation& evaluation,
                                  orderCompensationMemory& compensation)
        -> Result<commission::Reviewed> {
      loadOrderCommissionValues(draft, compensation);
      commission::Values& values = *compensation.Values;
      const Exact rate = commission::Rate(values, party + "_PRC");
      // An agent with a zero rate is not calculated, since that would replace the minimum set
      // below with zero.
      const bool calculate = party == "SOURCE" || !rate.IsZero();
      // The opening amount is set on the first pass; after an answer, the amount already under
      // review stays as it was loaded.
      if (!resumed) {
        Exact on = base;
        if (party == "SOURCE") {
          TY_ASSIGN_OR_RETURN(on, orderPartyDocumentTotal(draft));
        }
        // The rate is a percentage: 100.00 at 20 gives 20.00. A source is figured on the document
        // total, so 110.00 at 5 gives 5.50.
        Exact amount = on * rate / Exact(100);
        if (party == "AGENT" && rate.IsZero()) {
          // With a zero rate and a minimum of 15.00 the amount is 15.00 whatever the base; a
          // minimum that cannot be read counts as 0.
          amount = Exact::Read(orders::TextOf(values, "_AGENT_MIN")).value_or(Exact{});
        }
        TY_TRY(commission::SetAmount(values, amount_field, amount));
      }
      TY_ASSIGN_OR_RETURN(std::optional<commission::Question> question,
                          commission::PartyCompensation(evaluation, values, party, entry_text,
                                                        base, true, calculate));
      // Written back before the question is returned, so the amounts are in the draft when the
      // answer arrives in a later request.
      TY_TRY(putOrderCommissionValues(header, draft, compensation, party));
      return commission::Reviewed{.Amount = commission::Amount(values, amount_field),
                                  .Question = std::move(question)};
    };
    Result<CommissionStep> step =
        reviewOrderCommission(draft, review, visit, visit, amount_field, run, random);
    // The stage stays "compensation" in the draft, so leaving the field again rereads the same
    // record and starts the review anew.
    if (!step) return entry::Result{.Message = step.error().message()};
    if (step->Decision) return entry::Result{.Decision = std::move(step->Decision)};
    memory.Stage = "done";
    return store(accepted(draft, party));
  }
};

}  // namespace

// Decides what this departure means, in a fixed order: an emptied field, a field with nothing new,
// an answer, a Help pick, and last a typed name. The memory is checked against text and visit
// before any of the last three uses it.
Result<entry::Result> OrderParties::Name(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         tessaly::store::Reader* reader, record::Draft& draft,
                                         const entry::Eval& eval) const {
  // Prefers the caller's reader, so that lookups see the same data as the rest of the request; the
  // session's tables are the fallback.
  tessaly::store::Reader* source = reader != nullptr ? reader : session.Tables.get();
  if (source == nullptr) {
    return std::unexpected(Error::New("Order entry requires application tables"));
  }
  const std::string& party = eval.Field;
  TY_TRY(orderPartyTablesOf(party));
  const std::string input = draftText(draft, party);
  nameStep step{.ctx = ctx,
                .session = session,
                .reader = *source,
                .draft = draft,
                .eval = eval,
                .header = header_,
                .rights = *rights_,
                .random = random_,
                .party = party,
                .visit = workingInteger(draft, std::string(kOrderPartyVisit) + party)};
  TY_ASSIGN_OR_RETURN(step.memory, loadPartyName(draft, party));

  // A pick that resumes an open Help list wins over one that comes with the intent.
  const std::optional<record::Record>& selection =
      eval.Resume && eval.Resume->Selection ? eval.Resume->Selection : eval.Intent.Selection;
  const bool resumed = eval.Resume && eval.Resume->Answer;
  if (input.empty() && !selection) return step.clear();
  if (!selection && !resumed) {
    // Validation set off from another field does not start a resolution here, so the user is not
    // asked about a field they are not leaving.
    if (!eval.CallingField.empty() && eval.CallingField != party) return entry::Result{.Accept = true};
    // Already resolved in this visit and unchanged. No patch is sent, so a rate or amount edited
    // since then is left alone.
    if (step.visit == step.memory.Visit && input == step.memory.Input &&
        step.memory.Stage == "done") {
      return entry::Result{.Accept = true};
    }
  }
  // If the question was asked for ACME and the field now says ACME SIGNS, the memory starts over
  // with an empty stage, and a late answer to the old question is refused in answered().
  if (step.visit != step.memory.Visit || input != step.memory.Input) {
    step.memory = orderPartyNameMemory{.Input = input, .Visit = step.visit};
  }
  if (resumed && !compensationAnswer(eval)) return step.answered(*eval.Resume->Answer);
  if (resumed) {
    if (step.memory.Stage != "compensation") {
      return std::unexpected(Error::New("party compensation is not pending"));
    }
    // The version is checked again before the review goes on, since the record may have changed
    // while the question was open.
    return step.settle(
        rereadParty(ctx, *source, party, step.memory.ID, step.memory.Version, false));
  }
  if (selection) return step.selected(*selection);
  return step.typed(input);
}

}  // namespace quillstone::tessalyqs
