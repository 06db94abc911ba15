/*
 * Runs the receipt rules one entry step at a time over a held draft. Defaults fills a new draft
 * and stores the first memory in it; a later step that finds no memory stops with an error. Each
 * step reads that memory, rebuilds the rules' state from it and the draft, and finds the named GET
 * in a definition built for that call. The run method then lets one rule decide, writes the rule's
 * patches to memory and draft, stores the memory again, and turns the decision into a question, a
 * lookup, a message or an accepted field. Types from both sides meet here, so small converters
 * translate values, intents and selections.
 */
#include "quillstone/tessalyqs/posting/receipt_entry.h"

#include <memory>
#include <utility>
#include <vector>

#include "quillstone/editor/receipt.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/receipt_questions.h"
#include "quillstone/tessalyqs/posting/register_file.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// run puts this before the field name when it asks for a Help list, as in
// "register.lookup.CUST_ID", and knows the list's answer by the same prefix, so both uses must
// change together.
constexpr std::string_view kLookupPrefix = "register.lookup.";
// Set by correction and matched by run when the answer returns; it is checked before recordAnswer,
// which would refuse it as unknown.
constexpr std::string_view kCorrectDecision = "receipt.correct";

// Built once, on first use, and shared afterwards. A failed load is kept as an empty table, so its
// error is not reported here and the load is not tried again.
const schema::Table& registerTable() {
  static const schema::Table table =
      runtimeTable(kRegisterEntity, "REGISTER structure missing").value_or(schema::Table{});
  return table;
}

// Turns the empty table of a failed load back into an error. Code that types values goes through
// here, so it never works against a table without fields.
Result<const schema::Table*> registerSource() {
  if (registerTable().Name.empty())
    return std::unexpected(Error::New("REGISTER structure missing"));
  return &registerTable();
}

// The two GETs whose arrivals advance the memory's Visit.
bool customerGet(std::string_view field) { return field == "CUST_ID" || field == "WORK_ORDER"; }

std::optional<std::string> textOf(const value::Value& v) { return catalogString(v); }

// A value without text keeps its name with no text, so a field that is present but null stays
// distinct from an absent one.
entry::Values textsOf(const tessaly::record::ValueMap& values) {
  entry::Values out;
  for (const auto& [name, v] : values) out[name] = textOf(v);
  return out;
}

// The rules' intent of the framework's.
entry::Intent intentOf(const tessaly::entry::Intent& intent) {
  entry::Intent out{.Target = intent.Field};
  switch (intent.Kind) {
    case tessaly::entry::IntentKind::Jump:
      out.Action = "jump";
      break;
    case tessaly::entry::IntentKind::Save:
      out.Action = "save";
      break;
    // Every intent other than a jump or a save counts as moving on.
    default:
      out.Action = "next";
  }
  return out;
}

// The record number and version of a record chosen from a Help list.
Result<entry::Selection> chosen(const tessaly::record::Record& record) {
  // Accepts only a key of exactly one integer. Null is tested apart from the kind, because a null
  // value still carries a kind.
  if (!record.ID || record.ID->size() != 1 || record.ID->front().IsNull() ||
      record.ID->front().Kind() != value::Integer) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t id, record.ID->front().Integer());
  return entry::Selection{.ID = id, .Version = record.Version};
}

// Writes the rules' patches: hidden values into the memory, REGISTER
// fields typed into the draft, everything else as text.
Status applyPatches(const entry::Values& patches, const entry::State& state, registerMemory& memory,
                    tessaly::record::Draft& draft) {
  // Fetched before the loop, so a missing structure fails before any patch is written.
  TY_ASSIGN_OR_RETURN(const schema::Table* table, registerSource());
  if (!draft.Values) draft.Values.emplace();
  for (const auto& [name, text] : patches) {
    // Names with a leading underscore belong to the memory and never reach the draft. A patch
    // without text removes the hidden value instead of storing an empty one.
    if (name.starts_with("_")) {
      if (text) {
        memory.Private[name] = text;
      } else {
        memory.Private.erase(name);
      }
      continue;
    }
    const auto current = state.Values.find(name);
    const std::optional<std::string> held =
        current == state.Values.end() ? std::nullopt : current->second;
    // An unchanged text leaves the draft's typed value as it is. A patch without text for a field
    // the state lacks also counts as unchanged, so it creates no entry.
    if (held == text) continue;
    value::Value typed;
    // The REGISTER structure decides the type where it has the field. Other names are display
    // values: the balance becomes a decimal with two places, none counting as zero, and the rest
    // become text, none counting as empty.
    if (table->Field(name) != nullptr) {
      TY_ASSIGN_OR_RETURN(tessaly::record::ValueMap one, registerTyped({{name, text}}, *table));
      typed = std::move(one.at(name));
    } else if (name == "CUSTOMER_BALANCE") {
      TY_ASSIGN_OR_RETURN(typed, value::ParseDecimal(text.value_or("0"), 2));
    } else {
      TY_ASSIGN_OR_RETURN(typed, value::NewText(text.value_or("")));
    }
    (*draft.Values)[name] = std::move(typed);
  }
  return {};
}

// Records the answer to one of the rules' own questions; false for an
// answer of no such question.
bool recordAnswer(const tessaly::work::Answer& answer, registerMemory& memory) {
  // Each question has its own words for the choice. Closing the company dialog means "defaults"
  // and closing the apply dialog means "review", while the prepayment question passes on the ID of
  // the button pressed.
  std::string choice;
  if (answer.DecisionID == kReceiptCompanyDialog) {
    choice = answer.Cancelled ? "defaults" : "select";
  } else if (answer.DecisionID == kReceiptPrepaymentQuestion) {
    choice = answer.Button;
  } else if (answer.DecisionID == kReceiptApplyDialog) {
    choice = answer.Cancelled ? "review" : "apply";
  } else {
    return false;
  }
  // Facts, choice and dialog values are stored together, so answering the same question again
  // replaces all three and no part of an older answer remains.
  memory.Approved[answer.DecisionID] = answer.Facts;
  memory.Approved[answer.DecisionID + "_choice"] = choice;
  memory.Details[answer.DecisionID] = textsOf(answer.Values);
  return true;
}

// The review's message as the question whose one button returns to the
// field the rules name.
tessaly::work::Decision correction(std::string message, std::string field) {
  // The single button is also the default and the cancel choice, so every way out gives the same
  // answer. The field travels in Facts, and run reads it back from there as the focus.
  return tessaly::work::Decision{
      .ID = std::string(kCorrectDecision),
      .Title = "Check receipt",
      .Question = std::move(message),
      .Buttons = {{.ID = "review", .Label = "Review receipt"}},
      .Default = "review",
      .Cancel = "review",
      .Facts = std::move(field),
  };
}

}  // namespace

// The member names must match those in ReadJSON, because a memory written at one step is read back
// at the next.
Status registerMemory::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Zone", Zone));
  TY_TRY(json::WriteMember(out, "Clock", Clock));
  TY_TRY(json::WriteMember(out, "Today", Today));
  TY_TRY(json::WriteMember(out, "Visit", Visit));
  TY_TRY(json::WriteMember(out, "Private", Private));
  TY_TRY(json::WriteMember(out, "Approved", Approved));
  TY_TRY(json::WriteMember(out, "Details", Details));
  out.EndObject();
  return {};
}

Result<registerMemory> registerMemory::ReadJSON(const nlohmann::json& tree,
                                                std::string_view where) {
  registerMemory out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Without an object to read, the result is a memory with its default members.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "Zone", out.Zone));
  TY_TRY(json::ReadMember(tree, "Clock", out.Clock));
  TY_TRY(json::ReadMember(tree, "Today", out.Today));
  TY_TRY(json::ReadMember(tree, "Visit", out.Visit));
  TY_TRY(json::ReadMember(tree, "Private", out.Private));
  TY_TRY(json::ReadMember(tree, "Approved", out.Approved));
  TY_TRY(json::ReadMember(tree, "Details", out.Details));
  return out;
}

Result<registerMemory> readRegisterMemory(const tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                      workingBytes(draft, kRegisterMemoryKey));
  // Defaults stores the first memory, so a draft that never went through it is refused here.
  if (!text) return std::unexpected(Error::New("receipt entry memory is missing"));
  return json::FromText<registerMemory>(*text);
}

// Steps work on a copy read from the draft, so a change to the memory lasts only once it is stored
// through here.
Status persistRegisterMemory(tessaly::record::Draft& draft, const registerMemory& memory) {
  return putWorkingJSON(draft, kRegisterMemoryKey, memory);
}

// The stored instant has no local date of its own; the zone supplies it. 2026-12-28T03:10Z read in
// America/New_York is 22:10 on the 27th. All steps of one receipt see the time it was begun, not
// the current time.
Result<store::ZonedTime> registerClock(const registerMemory& memory) {
  TY_ASSIGN_OR_RETURN(const tessaly::Instant at, tessaly::ParseRFC3339(memory.Clock));
  return zonedAt(memory.Zone, at);
}

entry::State registerState(const registerMemory& memory, const tessaly::record::Draft& draft) {
  entry::State state;
  // Hidden values go in first and the draft's values second, so the draft wins where both hold a
  // name.
  state.Values = memory.Private;
  if (draft.Values) {
    for (const auto& [name, v] : *draft.Values) state.Values[name] = textOf(v);
  }
  state.Approved = memory.Approved;
  state.Details = memory.Details;
  state.CallingFocus = memory.Visit;
  return state;
}

Result<entry::Field> registerField(const tessaly::Context& ctx, std::string_view name,
                                   std::string_view user, tessaly::store::Reader& reader,
                                   const registerMemory& memory, std::string_view date_picture) {
  TY_ASSIGN_OR_RETURN(const store::ZonedTime clock, registerClock(memory));
  const editor::receiptDraft rules{.actor = std::string(user),
                                   .today = memory.Today,
                                   .clock = clock,
                                   .date_picture = std::string(date_picture)};
  // The rules keep the registerTables made here, which reads through the caller's reader; that is
  // why the returned field must not outlive the reader.
  entry::Definition definition = rules.definition(ctx, std::make_shared<registerTables>(reader));
  for (entry::Field& field : definition.Fields) {
    // The definition is local to this call, so the match can be moved out of it instead of copied.
    if (field.Name == name) return std::move(field);
  }
  return std::unexpected(Errorf("unknown receipt GET {}", name));
}

Status registerBehavior::Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                                  tessaly::store::Reader& reader,
                                  tessaly::record::Draft& draft) const {
  // Read once, so the stamps, the record defaults and the stored clock all describe the same
  // instant.
  const tessaly::Instant now = clock_->Now();
  TY_ASSIGN_OR_RETURN(const std::string zone, stampZone(ctx, reader, session.TimeZone));
  TY_ASSIGN_OR_RETURN(const store::ZonedTime zoned, zonedAt(zone, now));
  TY_ASSIGN_OR_RETURN(const schema::Table* table, registerSource());
  // The session's business date wins when it holds a real date; otherwise the clock's date in the
  // stamp zone serves.
  std::string today = store::ClockDate(zoned);
  if (session.BusinessDate.Kind() == value::Date && !session.BusinessDate.IsNull()) {
    today = session.BusinessDate.String();
  }
  store::Values defaults = store::RecordDefaultsAt(now, zoned.Offset, *table);
  // The stamp fields follow the clock even when the business date differs. They are set before
  // registerTyped so that they get the table's types with the other defaults.
  defaults["LAST_DATE"] = store::ClockDate(zoned);
  defaults["LAST_TIME"] = store::ClockText(zoned);
  TY_ASSIGN_OR_RETURN(tessaly::record::ValueMap typed, registerTyped(defaults, *table));
  if (!draft.Values) draft.Values.emplace();
  for (auto& [name, v] : typed) (*draft.Values)[name] = std::move(v);
  // Runs after the typed defaults so that these fields begin as empty text whatever the defaults
  // held.
  for (const char* name : {"WORK_ORDER", "CUSTOMER_ADDRESS", "RECEIPT_STATUS"}) {
    TY_ASSIGN_OR_RETURN((*draft.Values)[name], value::NewText(""));
  }
  TY_ASSIGN_OR_RETURN((*draft.Values)["CUSTOMER_BALANCE"], value::NewDecimal(0, 2));
  // Stored last, so a draft whose defaults failed on the way receives no memory. Visit starts at
  // zero, and no questions are answered yet.
  return persistRegisterMemory(draft, registerMemory{.Zone = zone,
                                                     .Clock = tessaly::FormatRFC3339Micro(now),
                                                     .Today = std::move(today)});
}

Result<bool> registerBehavior::When(const tessaly::Context& ctx,
                                    const tessaly::app::Session& session,
                                    tessaly::record::Draft& draft,
                                    const tessaly::entry::Eval& eval) const {
  // GETs bound to another handler have no condition here and may always be entered.
  if (eval.Handler != kRegisterGetHandler) return true;
  // The entry conditions read the draft's values only; no read is made.
  tessaly::store::Reader* reader = session.Tables.get();
  if (reader == nullptr)
    return std::unexpected(Error::New("Receipt entry requires application tables"));
  TY_ASSIGN_OR_RETURN(const registerMemory memory, readRegisterMemory(draft));
  TY_ASSIGN_OR_RETURN(
      const entry::Field field,
      registerField(ctx, eval.Field, session.Principal.user_id, *reader, memory, ""));
  // A GET without a condition is always open. For the others the state holds the draft's values
  // alone, without the hidden values and answers that registerState adds.
  if (!field.When) return true;
  entry::State state;
  if (draft.Values) state.Values = textsOf(*draft.Values);
  return field.When(state);
}

Result<tessaly::entry::Result> registerBehavior::Prepare(const tessaly::Context& ctx,
                                                         const tessaly::app::Session& session,
                                                         tessaly::store::Reader* reader,
                                                         tessaly::record::Draft& draft,
                                                         const tessaly::entry::Eval& eval) const {
  // GETs of other handlers are accepted with the draft untouched.
  if (eval.Handler != kRegisterGetHandler) return tessaly::entry::Result{.Accept = true};
  return run(ctx, session, reader, draft, eval, true);
}

Result<tessaly::app::LookupSpec> registerBehavior::LookupFor(const tessaly::Context&,
                                                             const tessaly::app::Session&,
                                                             tessaly::record::Draft&,
                                                             std::string_view field) const {
  // Only CUST_ID gets bounds of its own. For every other field UseDeclared is returned in the
  // error's place.
  if (field == "CUST_ID") return customerRoleBounds("B");
  return std::unexpected(Error(tessaly::app::UseDeclared));
}

Result<tessaly::entry::Result> registerBehavior::run(const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     tessaly::store::Reader* reader,
                                                     tessaly::record::Draft& draft,
                                                     const tessaly::entry::Eval& eval,
                                                     bool arrive) const {
  // A working copy: the returns before it is stored again, such as a cancelled Help list, leave
  // the draft as it was.
  TY_ASSIGN_OR_RETURN(registerMemory memory, readRegisterMemory(draft));
  const bool forward = eval.Direction == tessaly::entry::Direction::Forward;
  // Arriving forward at COMPANY_ID runs the review field's rule in place of its own. Arriving
  // there backwards is an ordinary arrival.
  const bool review = arrive && forward && eval.Field == "COMPANY_ID";
  const std::string name = review ? std::string(kReceiptReviewField) : eval.Field;
  tessaly::store::Reader* source = reader != nullptr ? reader : session.Tables.get();
  if (source == nullptr) {
    return std::unexpected(Error::New("Receipt entry requires application tables"));
  }
  // Only the review shows dates, in the user's picture.
  std::string picture;
  if (review) {
    TY_ASSIGN_OR_RETURN(picture, ReadUserDatePicture(ctx, *source, session.Principal));
  }
  TY_ASSIGN_OR_RETURN(const entry::Field get, registerField(ctx, name, session.Principal.user_id,
                                                            *source, memory, picture));
  // An arrival with no Prepare rule ends here, so the counted visit must be stored at once. Past
  // this point an ordinary arrival is known to have a Prepare to call.
  if (arrive && !review && !get.Prepare) {
    if (customerGet(eval.Field)) {
      ++memory.Visit;
      TY_TRY(persistRegisterMemory(draft, memory));
    }
    return tessaly::entry::Result{.Accept = true};
  }

  std::optional<entry::Selection> selected;
  // Points into the evaluation without copying. A selection that comes with a resumed step
  // replaces the intent's, and the answer is then not looked at.
  const tessaly::record::Record* picked = eval.Intent.Selection ? &*eval.Intent.Selection : nullptr;
  if (eval.Resume) {
    if (eval.Resume->Selection) picked = &*eval.Resume->Selection;
    if (const auto& answer = eval.Resume->Answer; answer && !eval.Resume->Selection) {
      if (answer->DecisionID.starts_with(kLookupPrefix)) {
        // Cancelling the list refuses the GET with a message. An answer that was not cancelled
        // falls through to validation.
        if (answer->Cancelled) {
          return tessaly::entry::Result{.Message = "Choose a billing customer or job."};
        }
      } else if (answer->DecisionID == kCorrectDecision) {
        // Returning to the named field skips the rules; running the review again would only ask
        // the same question. AMOUNT is used when no field was named.
        return tessaly::entry::Result{.Accept = true,
                                      .Focus = answer->Facts.empty() ? "AMOUNT" : answer->Facts};
      } else if (!recordAnswer(*answer, memory)) {
        return std::unexpected(Error(store::ErrInvalid));
      }
    }
  }
  if (picked != nullptr) {
    TY_ASSIGN_OR_RETURN(selected, chosen(*picked));
  }

  // Built after recordAnswer, so the rules already see the answer that resumed this step.
  entry::State state = registerState(memory, draft);
  state.CallingField = eval.CallingField;
  state.EntryValue = textOf(eval.EntryValue);
  const entry::Evaluation evaluation{.State = &state,
                                     .Field = name,
                                     .Direction = forward ? 1 : -1,
                                     .Intent = intentOf(eval.Intent)};
  entry::Decision decision;
  // The review is an arrival but is decided by Validate. A chosen record goes to ResolveLookup,
  // and choosing one at a GET without that rule is an error.
  if (!arrive || review) {
    if (selected) {
      if (!get.ResolveLookup) return std::unexpected(Error(store::ErrInvalid));
      TY_ASSIGN_OR_RETURN(decision, get.ResolveLookup(evaluation, *selected));
    } else {
      TY_ASSIGN_OR_RETURN(decision, get.Validate(evaluation));
    }
  } else {
    TY_ASSIGN_OR_RETURN(decision, get.Prepare(evaluation));
  }

  // Patches may change hidden values, so they are applied before the memory is stored. Both happen
  // before any question is returned, which keeps the recorded answers while the next question is
  // open.
  TY_TRY(applyPatches(decision.Patches, state, memory, draft));
  TY_TRY(persistRegisterMemory(draft, memory));

  // A question comes before a lookup, and a lookup before a message.
  if (decision.Question) {
    TY_ASSIGN_OR_RETURN(tessaly::work::Decision asked, registerQuestion(*decision.Question));
    return tessaly::entry::Result{.Decision = std::move(asked)};
  }
  if (decision.Lookup) {
    return tessaly::entry::Result{.Lookup = std::string(kLookupPrefix) + eval.Field};
  }
  // A message from the review becomes a question that leads back to the field at fault; from any
  // other GET it refuses the field in the result below.
  if (review && !decision.Message.empty()) {
    return tessaly::entry::Result{.Decision = correction(decision.Message, decision.Jump)};
  }
  return tessaly::entry::Result{
      .Accept = decision.Message.empty(), .Message = decision.Message, .Focus = decision.Jump};
}

}  // namespace quillstone::tessalyqs
