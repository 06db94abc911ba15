/*
 * Checks one customer field of an order or contract header as a flow that can stop at a question
 * and be run again. valid settles on one customer, from the typed text, a Help selection or the
 * customer named in an answer's facts, and passes it to customerStep, which calls copyCustomer for
 * the choices that copy details. A question ends the run, with customerEntryFacts encoded as JSON
 * inside the decision; the answer decodes them and the steps run again from the top, passing those
 * the facts show as settled. Changes for the customer are staged on a clone of the draft. On
 * acceptance the clone's Working and Lines move into the draft, while field values go back to the
 * caller as a patch.
 */
#include "quillstone/tessalyqs/orders/customer_entry.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "quillstone/store/customer_form.h"
#include "quillstone/tessalyqs/orders/customer_binding.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/history_copy.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace json = tessaly::json;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kDecisionPrefix = "qs.order.customer.";
// One bit per acknowledged notice, combined in facts.Ack: notes and balance together give 1 | 4 =
// 5. Answers still pending carry these numbers in their facts, so changing a value changes what
// those answers mean.
constexpr std::uint8_t kAckNotes = 1;
constexpr std::uint8_t kAckScheduled = 2;
constexpr std::uint8_t kAckBalance = 4;
constexpr std::string_view kIneligible = "Choose a customer eligible for this site or billing role.";

bool customerField(std::string_view field) {
  return field == "PHONE" || field == "COMPANY" || field == "BILL_PHONE" || field == "BILL_TO";
}
bool billingField(std::string_view field) { return field == "BILL_PHONE" || field == "BILL_TO"; }
// The lookup column the field's Help list returns, also its match field.
std::string_view matchField(std::string_view field) {
  return field == "PHONE" || field == "BILL_PHONE" ? "PHONE" : "ACCT_NAME";
}
// The Help list of PHONE is named qs.order.customer.PHONE.lookup. It shares the prefix with
// decisionID, and no stage is called "lookup", so a cancelled list can be told from an answered
// question by its ID alone.
std::string lookupName(std::string_view field) {
  return std::string(kDecisionPrefix) + std::string(field) + ".lookup";
}
// Stage must be set before this is called: PHONE at "notes" gives qs.order.customer.PHONE.notes,
// and valid builds the same ID again from the decoded facts to match an answer to its question.
std::string decisionID(const customerEntryFacts& facts) {
  return std::string(kDecisionPrefix) + facts.Field + "." + facts.Stage;
}

// A record without values and a record without the field both read as empty text, so callers treat
// a missing column like a blank one: without COMMENTS, for instance, there is no notes notice.
std::string recordText(const record::Record& customer, std::string_view field) {
  if (!customer.Values) return "";
  const auto found = customer.Values->find(std::string(field));
  return found == customer.Values->end() ? "" : found->second.String();
}

entry::Result accepted() { return {.Accept = true}; }
entry::Result refused(std::string message) { return {.Message = std::move(message)}; }

// Writes each value twice: into the copy, so that later steps read what earlier ones staged, and
// into the patch, which is what the caller receives. Where a name comes up again the later merge
// wins, so values of an earlier job replace those of the customer header.
void merge(const record::ValueMap& from, record::Draft& copy, record::ValueMap& patch) {
  if (!copy.Values) copy.Values.emplace();
  for (const auto& [name, typed] : from) {
    (*copy.Values)[name] = typed;
    patch[name] = typed;
  }
}

// The site binding decodes as a customer proof of a stored customer.
bool siteBound(const record::Draft& draft) {
  // Missing working values, a missing binding, and bytes that cannot be read or decoded all count
  // as not bound; none of them is reported as an error.
  if (!draft.Working) return false;
  const auto found = draft.Working->find(std::string(kOrderCustomerSite));
  if (found == draft.Working->end()) return false;
  const Result<std::vector<std::uint8_t>> bytes = found->second.Bytes();
  if (!bytes) return false;
  const Result<store::CustomerRef> ref =
      json::FromText<store::CustomerRef>(std::string(bytes->begin(), bytes->end()));
  return ref && ref->ID >= 1;
}

Result<std::int64_t> customerIdentity(const record::Record& customer) {
  // The flow carries a customer as a single integer, so a key of no parts or of several parts
  // cannot be used.
  if (!customer.ID || customer.ID->size() != 1) {
    return std::unexpected(Error::New("invalid customer Help selection"));
  }
  return customer.ID->front().Integer();
}

// An absent continuation is written as null rather than left out, because FromJSON keeps the
// base's value for a missing member but clears Postal on null.
Status writePostal(json::Writer& out, const std::optional<customerPostalContinuation>& postal) {
  if (!postal) {
    out.Null();
    return {};
  }
  out.BeginObject();
  out.Key("ID").String(postal->ID);
  out.Key("Facts").String(postal->Facts);
  out.Key("Dialog").String(postal->Dialog);
  out.Key("Answer");
  // The answer is kept along with the question because the postal step runs again on each later
  // answer. When a balance notice follows a postal question, the stored answer is replayed instead
  // of the question being asked a second time.
  if (postal->Answer) {
    TY_TRY(postal->Answer->WriteJSON(out));
  } else {
    out.Null();
  }
  out.EndObject();
  return {};
}

// Replaces `out` with the member `name` of `tree` when it is there.
template <class T>
Status readMember(const nlohmann::json& tree, std::string_view name, T& out,
                  Result<T> (*read)(const nlohmann::json&, std::string_view)) {
  if (const nlohmann::json* member = json::Member(tree, name)) {
    TY_ASSIGN_OR_RETURN(out, read(*member, name));
  }
  return {};
}
Status readString(const nlohmann::json& tree, std::string_view name, std::string& out) {
  return readMember(tree, name, out, json::ReadString);
}
Status readInt(const nlohmann::json& tree, std::string_view name, std::int64_t& out) {
  return readMember(tree, name, out, json::ReadInt64);
}
Status readBool(const nlohmann::json& tree, std::string_view name, bool& out) {
  return readMember(tree, name, out, json::ReadBool);
}

Result<std::optional<customerPostalContinuation>> readPostal(const nlohmann::json& tree) {
  // Null means no postal question is pending, which differs from a missing member: that one never
  // gets here and leaves the base untouched.
  if (tree.is_null()) return std::nullopt;
  if (!tree.is_object()) return std::unexpected(json::WrongType("Postal", "an object", tree));
  customerPostalContinuation postal;
  TY_TRY(readString(tree, "ID", postal.ID));
  TY_TRY(readString(tree, "Facts", postal.Facts));
  TY_TRY(readString(tree, "Dialog", postal.Dialog));
  if (const nlohmann::json* answer = json::Member(tree, "Answer"); answer && !answer->is_null()) {
    TY_ASSIGN_OR_RETURN(postal.Answer, work::Answer::ReadJSON(*answer, "Postal.Answer"));
  }
  return postal;
}

}  // namespace

Result<std::string> customerEntryFacts::ToJSON() const {
  json::Writer out;
  out.BeginObject();
  out.Key("Field").String(Field);
  out.Key("Input").String(Input);
  out.Key("Day").String(Day);
  out.Key("Stage").String(Stage);
  out.Key("Choice").String(Choice);
  out.Key("ID").Int(ID);
  out.Key("Version").Int(Version);
  out.Key("FromHelp").Bool(FromHelp);
  out.Key("Changed").Bool(Changed);
  out.Key("Ack").Uint(Ack);
  out.Key("Balance").Int(Balance);
  out.Key("Due").Int(Due);
  out.Key("Postal");
  TY_TRY(writePostal(out, Postal));
  out.EndObject();
  return std::move(out).Take();
}

// Takes the base by value and returns it only when everything has been read, so a failure halfway
// never leaves the caller with half-replaced facts.
Result<customerEntryFacts> customerEntryFacts::FromJSON(std::string_view text,
                                                        customerEntryFacts base) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(text));
  if (!tree.is_object()) return std::unexpected(json::WrongType("facts", "an object", tree));
  TY_TRY(readString(tree, "Field", base.Field));
  TY_TRY(readString(tree, "Input", base.Input));
  TY_TRY(readString(tree, "Day", base.Day));
  TY_TRY(readString(tree, "Stage", base.Stage));
  TY_TRY(readString(tree, "Choice", base.Choice));
  TY_TRY(readInt(tree, "ID", base.ID));
  TY_TRY(readInt(tree, "Version", base.Version));
  TY_TRY(readBool(tree, "FromHelp", base.FromHelp));
  TY_TRY(readBool(tree, "Changed", base.Changed));
  // Read at full width and checked before narrowing, since the cast alone would turn 256 into 0
  // and 257 into 1, losing or inventing acknowledgements.
  std::int64_t ack = base.Ack;
  TY_TRY(readInt(tree, "Ack", ack));
  if (ack < 0 || ack > 255) return std::unexpected(Error::New("json: Ack: out of range"));
  base.Ack = static_cast<std::uint8_t>(ack);
  TY_TRY(readInt(tree, "Balance", base.Balance));
  TY_TRY(readInt(tree, "Due", base.Due));
  if (const nlohmann::json* postal = json::Member(tree, "Postal")) {
    TY_ASSIGN_OR_RETURN(base.Postal, readPostal(*postal));
  }
  return base;
}

Result<entry::Result> customerEntryQuestion(const customerEntryFacts& facts, std::string title,
                                            std::string message, std::vector<work::Button> buttons,
                                            std::string default_button, std::string cancel_button,
                                            work::Severity severity) {
  // Encoding comes first, so facts that cannot be written end in an error and not in a question
  // whose answer could not be resumed. Accept is not set here, which is how callers tell a
  // question from a finished step.
  TY_ASSIGN_OR_RETURN(std::string encoded, facts.ToJSON());
  return entry::Result{.Decision = work::Decision{.ID = decisionID(facts),
                                                  .Title = std::move(title),
                                                  .Question = std::move(message),
                                                  .Severity = severity,
                                                  .Buttons = std::move(buttons),
                                                  .Default = std::move(default_button),
                                                  .Cancel = std::move(cancel_button),
                                                  .Facts = std::move(encoded)}};
}

Result<entry::Result> customerEntryNotice(customerEntryFacts facts, std::string_view stage,
                                          std::string title, std::string message) {
  // The facts are a copy, so the new stage goes into the question only. Anything else the answer
  // needs, such as the balance shown, must be in the facts before the call.
  facts.Stage = std::string(stage);
  return customerEntryQuestion(facts, std::move(title), std::move(message),
                               {{.ID = "ok", .Label = "OK"}}, "ok", "ok",
                               work::Severity::Warning);
}

// What one run of the flow works with.
struct OrderCustomerEntry::step {
  // References to the arguments of one valid call; a step must not outlive that call.
  const tessaly::Context& ctx;
  const tessaly::app::Session& session;
  tessaly::store::Reader& reader;
  record::Draft& draft;
  const entry::Eval& eval;
  bool postal = false;
  bool billing = false;
};

// Tries its sources in a fixed order: an answer to a pending question, then a Help selection, then
// the typed text. The first two return before the memo check further down, so a value already
// checked cannot suppress an answer or a fresh selection.
Result<entry::Result> OrderCustomerEntry::valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                record::Draft& draft, const entry::Eval& eval,
                                                bool postal) const {
  const std::string& field = eval.Field;
  if (Order == nullptr || reader == nullptr ||
      (draft.Entity != "ORDERS" && draft.Entity != "CONTRACT") || draft.Entity != Order->Name ||
      !customerField(field) || session.BusinessDate.Kind() != value::Date ||
      session.BusinessDate.IsNull()) {
    return std::unexpected(Error::New("invalid customer VALID context"));
  }
  // A check started from another field is accepted without a lookup, unless it resumes a question
  // or brings a selection.
  const bool resumed = eval.Resume.has_value();
  if (!eval.CallingField.empty() && eval.CallingField != field && !resumed &&
      !eval.Intent.Selection) {
    return accepted();
  }
  if (eval.Direction == entry::Direction::Reverse) return restoreEntryValue(eval);

  step run{ctx, session, *reader, draft, eval, postal, billingField(field)};
  const std::string input = draftText(draft, field);
  if (input.empty()) return accepted();
  // A selection that comes with the resume input takes precedence over the one in the intent.
  // Either kind counts as a change, even when the picked text equals the value the field had on
  // entry.
  const std::optional<record::Record>& selected =
      resumed && eval.Resume->Selection ? eval.Resume->Selection : eval.Intent.Selection;
  const bool changed = selected.has_value() || input != eval.EntryValue.String();
  customerEntryFacts facts{.Field = field,
                           .Input = input,
                           .Day = session.BusinessDate.String(),
                           .FromHelp = selected.has_value(),
                           .Changed = changed};

  if (resumed && eval.Resume->Answer) {
    const work::Answer& answer = *eval.Resume->Answer;
    // Cancelling the Help list keeps the typed text but drops the customer binding, and marks the
    // value as checked so that the same text does not open the list again. This test comes before
    // the facts are decoded because the list was opened by name, without customer facts.
    if (answer.Cancelled && answer.DecisionID == lookupName(field)) {
      resetOrderCustomerBinding(draft, run.billing);
      TY_TRY(markOrderCustomerChecked(draft, field, changed));
      return accepted();
    }
    Result<customerEntryFacts> decoded = customerEntryFacts::FromJSON(answer.Facts, facts);
    // The answer must belong to this field, this text and this business day. If the text was
    // edited after the question was asked, Input differs and the answer is rejected. A postal
    // question keeps the ID given by the postal entry, so that stage is compared with the stored
    // ID and not with one built from the field and stage.
    const bool matches =
        decoded && decoded->Field == field && decoded->Input == input &&
        decoded->Day == facts.Day &&
        (decoded->Stage == "postal"
             ? decoded->Postal.has_value() && answer.DecisionID == decoded->Postal->ID
             : answer.DecisionID == decisionID(*decoded));
    if (!matches) return std::unexpected(Error::New("customer continuation does not match this field"));
    facts = std::move(*decoded);
    // The customer is read again by the ID and version kept in the facts, so the steps below work
    // on a record read in this run and not on one remembered from the question.
    TY_ASSIGN_OR_RETURN(const record::Record customer,
                        rereadOrderCustomer(ctx, *reader, facts.ID, facts.Version));
    // The bit is set only for the button "ok"; customerStep then runs from its start and passes
    // the notice because of that bit.
    const auto acknowledge = [&](std::uint8_t flag, std::string_view refusal) -> Status {
      if (answer.Button != "ok") return std::unexpected(Error::New(std::string(refusal)));
      facts.Ack |= flag;
      return {};
    };
    if (facts.Stage == "notes") {
      TY_TRY(acknowledge(kAckNotes, "invalid notes answer"));
    } else if (facts.Stage == "scheduled") {
      TY_TRY(acknowledge(kAckScheduled, "invalid schedule answer"));
    } else if (facts.Stage == "balance") {
      TY_TRY(acknowledge(kAckBalance, "invalid balance answer"));
    } else if (facts.Stage == "choice" || facts.Stage == "missing") {
      // Both stages offer these two buttons. After "missing" they are the only ones allowed, so
      // the answer replaces "master" or "last" and the search that found no job is not repeated.
      if (answer.Button == "header" || answer.Button == "none") {
        facts.Choice = answer.Button;
      } else if (answer.Button == "master" || answer.Button == "last") {
        // The history buttons are offered only at the "choice" stage for the site customer of an
        // order, so the same condition is enforced on the answer.
        if (facts.Stage != "choice" || run.billing || Contract) {
          return std::unexpected(Error::New("invalid customer history choice"));
        }
        facts.Choice = answer.Button;
      } else {
        return std::unexpected(Error::New("invalid customer choice"));
      }
    } else if (facts.Stage == "postal") {
      if (!postal || run.billing || !facts.Postal) {
        return std::unexpected(Error::New("invalid customer postal continuation"));
      }
      // The postal entry must get back the facts it wrote itself, not the customer facts wrapped
      // around them, so they are put back before the answer is stored for customerPostal.
      work::Answer forwarded = answer;
      forwarded.Facts = facts.Postal->Facts;
      facts.Postal->Answer = std::move(forwarded);
      facts.Postal->Dialog = eval.Resume->Dialog;
    } else {
      return std::unexpected(Error::New("unknown customer continuation"));
    }
    return customerStep(run, customer, std::move(facts));
  }

  if (selected) {
    if (selected->Entity != "CUSTOMER" || !selected->ID || selected->ID->size() != 1) {
      return std::unexpected(Error::New("invalid customer Help selection"));
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t identity, customerIdentity(*selected));
    TY_ASSIGN_OR_RETURN(const record::Record customer,
                        rereadOrderCustomer(ctx, *reader, identity, selected->Version));
    // The role is tested on the record just read, not on the selection. customerStep tests it
    // again for facts marked FromHelp, which also covers runs resumed by an answer.
    if (!CustomerRoleAllows(recordText(customer, "SITE_BILL"), run.billing ? "B" : "S")) {
      return refused(std::string(kIneligible));
    }
    return customerStep(run, customer, std::move(facts));
  }

  // An unchanged billing phone is still looked up while the billing street is empty. The present
  // BILL_TO is then passed along as the paired name.
  const bool forced = field == "BILL_PHONE" && !changed && draftText(draft, "BILL_ST").empty();
  if (!changed && !forced) return accepted();
  // The memo holds the last settled check of this field. When it equals what a check would record
  // now, the lookup is skipped.
  if (workingText(draft, std::string(kOrderCustomerChecked) + field) ==
      orderCustomerChecked(draft, field, changed)) {
    return accepted();
  }
  std::optional<std::string> paired;
  if (forced) paired = draftText(draft, "BILL_TO");
  TY_ASSIGN_OR_RETURN(const std::vector<record::Record> matches,
                      ReadOrderCustomerMatches(ctx, *reader, matchField(field), input,
                                               run.billing, paired));
  // Two or more matches open the Help list, exactly one goes straight on, and none falls through
  // to keep the typed text.
  if (matches.size() >= 2) return entry::Result{.Lookup = lookupName(field)};
  if (matches.size() == 1) return customerStep(run, matches.front(), std::move(facts));
  // With no match the earlier binding no longer fits the text, so it is removed from the draft
  // itself. A refusal by the billing guard returns before the memo is written, so the same text is
  // looked up again next time.
  resetOrderCustomerBinding(draft, run.billing);
  if (field == "BILL_PHONE" && changed) {
    if (std::string message = orderCustomerBillingGuard(draft); !message.empty()) {
      return refused(std::move(message));
    }
  }
  TY_TRY(markOrderCustomerChecked(draft, field, changed));
  return accepted();
}

// Runs from the top for each answer, so every question here needs a mark in the facts that it is
// settled: a filled Choice, or a bit in Ack. Stages must keep their order, and a return before the
// end leaves the draft as it was.
Result<entry::Result> OrderCustomerEntry::customerStep(step& run, const record::Record& customer,
                                                       customerEntryFacts facts) const {
  const std::string& field = run.eval.Field;
  const std::string site_bill = recordText(customer, "SITE_BILL");
  if (facts.FromHelp && !CustomerRoleAllows(site_bill, run.billing ? "B" : "S")) {
    return refused(std::string(kIneligible));
  }
  // Zero means the customer is not yet fixed in the facts. On a resumed run the decoded ID is
  // already there and is kept.
  if (facts.ID == 0) {
    if (!customer.ID || customer.ID->empty()) {
      return std::unexpected(Error::New("invalid customer identity"));
    }
    TY_ASSIGN_OR_RETURN(facts.ID, customer.ID->front().Integer());
    facts.Version = customer.Version;
  }
  if (facts.Choice.empty()) {
    // For a billing field or a contract, an unchanged value with a bound site customer takes
    // "header" without asking.
    if ((run.billing || Contract) && !facts.Changed && siteBound(run.draft)) {
      facts.Choice = "header";
    } else {
      facts.Stage = "choice";
      const std::string question = recordText(customer, "ACCT_NAME") + " \u00b7 " +
                                   recordText(customer, "PHONE") + " \u00b7 " +
                                   recordText(customer, "STREET");
      if (!run.billing && !Contract) {
        return customerEntryQuestion(facts, "Customer found \u2014 what should be copied?",
                                     question,
                                     {{.ID = "header", .Label = "Copy header"},
                                      {.ID = "master", .Label = "Copy master job"},
                                      {.ID = "none", .Label = "Keep entered details"},
                                      {.ID = "last", .Label = "Copy last job"}},
                                     "last", "none", work::Severity::Info);
      }
      return customerEntryQuestion(facts, "Customer found \u2014 what should be copied?", question,
                                   {{.ID = "header", .Label = "Copy header"},
                                    {.ID = "none", .Label = "Keep entered details"}},
                                   "header", "none", work::Severity::Info);
    }
  }
  // Notes are shown before anything is staged, and for "none" as well, because this test does not
  // depend on the choice.
  if (const std::string notes = recordText(customer, "COMMENTS");
      !notes.empty() && (facts.Ack & kAckNotes) == 0) {
    return customerEntryNotice(facts, "notes", "Customer notes", notes);
  }

  // Questions and refusals below simply drop this clone, and the next run stages everything anew
  // from the unchanged draft.
  record::Draft copy = record::CloneDraft(run.draft);
  TY_TRY(bindOrderCustomer(copy, customer, run.billing));
  record::ValueMap patch;
  if (facts.Choice == "none") {
    // The guard reads the copy, after the new customer has been bound to it, so it judges the
    // state that would be accepted.
    if (field == "BILL_PHONE" && facts.Changed) {
      if (std::string message = orderCustomerBillingGuard(copy); !message.empty()) {
        return refused(std::move(message));
      }
    }
  } else {
    TY_ASSIGN_OR_RETURN(entry::Result copied, copyCustomer(run, customer, facts, copy, patch));
    if (!copied.Accept) return copied;
  }

  // The memos of the settled GETs, so that the same values are not looked
  // up again.
  const auto mark = [&](std::string_view name) {
    // Only the field being checked can be recorded as changed; the others are marked as they stand
    // after copying, which is why this follows copyCustomer.
    return markOrderCustomerChecked(copy, name, name == field && facts.Changed);
  };
  TY_TRY(mark(field));
  TY_TRY(mark("COMPANY"));
  TY_TRY(mark("PHONE"));
  // While the billing street is empty these two memos are left out. A memo for BILL_PHONE would
  // otherwise stop the forced lookup that valid makes in just that case.
  if (!draftText(copy, "BILL_ST").empty()) {
    TY_TRY(mark("BILL_TO"));
    TY_TRY(mark("BILL_PHONE"));
  }
  std::string focus;
  if (facts.Choice != "none") {
    focus = ServiceField;
    // After a copy the cursor goes to the service field, except for a site customer whose
    // SITE_BILL starts with neither "2" nor "B", a blank one included; there it goes to
    // BILL_PHONE. With "none" no focus is set.
    if (!run.billing && !site_bill.starts_with("2") && !site_bill.starts_with("B")) {
      focus = "BILL_PHONE";
    }
  }
  // The copy's Values are not moved: they travel in the patch. A value staged on the copy without
  // being added to the patch is therefore lost here.
  run.draft.Working = std::move(copy.Working);
  run.draft.Lines = std::move(copy.Lines);
  return entry::Result{.Accept = true, .Patch = std::move(patch), .Focus = std::move(focus)};
}

// The copying choices: the header, the notices that follow it, the postal
// resolution and the earlier job, staged on `copy`. A result that does not
// accept ends the flow with it.
Result<entry::Result> OrderCustomerEntry::copyCustomer(step& run, const record::Record& customer,
                                                       customerEntryFacts& facts,
                                                       record::Draft& copy,
                                                       record::ValueMap& patch) const {
  // The header is merged first because the steps below read it from the copy: the postal step
  // needs ZIP, and the balance is read by BILL_PHONE and BILL_TO.
  TY_ASSIGN_OR_RETURN(entry::Result header,
                      copyCurrentOrderCustomerHeader(copy, customer, run.billing, *Order));
  if (!header.Accept) return header;
  merge(header.Patch, copy, patch);

  if (!run.billing && !Retail && (facts.Ack & kAckScheduled) == 0 && customer.Values) {
    // A job on the business day itself counts as scheduled. The two dates are compared in their
    // text form.
    const auto scheduled = customer.Values->find("WORK_DATE");
    if (scheduled != customer.Values->end() && scheduled->second.Kind() == value::Date &&
        !scheduled->second.IsNull() && scheduled->second.String() >= facts.Day) {
      return customerEntryNotice(facts, "scheduled", "Customer already scheduled",
                                 "Customer already scheduled: " + scheduled->second.String());
    }
  }
  // Only a caller that passes postal as true gets this step; Valid passes false, and a billing
  // customer skips it.
  if (run.postal && !run.billing) {
    TY_ASSIGN_OR_RETURN(entry::Result resolved,
                        customerPostal(run.ctx, run.session, &run.reader, copy, run.eval, facts));
    if (!resolved.Accept) return resolved;
    merge(resolved.Patch, copy, patch);
  }
  TY_ASSIGN_OR_RETURN(const CustomerBalance balance,
                      ReadCustomerBalance(run.ctx, run.reader, draftText(copy, "BILL_PHONE"),
                                          draftText(copy, "BILL_TO"), run.session.BusinessDate));
  // An acknowledgement holds only for the amounts that were shown. If 12500 cents were
  // acknowledged and the balance now reads 13000, the notice comes up again with the new figure; a
  // zero balance needs no notice.
  if (balance.Balance != 0 &&
      ((facts.Ack & kAckBalance) == 0 || balance.Balance != facts.Balance ||
       balance.PastDue != facts.Due)) {
    facts.Balance = balance.Balance;
    facts.Due = balance.PastDue;
    return customerEntryNotice(
        facts, "balance", "Customer open balance",
        "Open balance including recorded interest: " + tessaly::decimal::Format(balance.Balance, 2) +
            "; past due including recorded interest: " +
            tessaly::decimal::Format(balance.PastDue, 2) + ".");
  }
  if (facts.Choice == "master" || facts.Choice == "last") {
    Result<CustomerOrderHistory> history =
        ReadCustomerOrderHistory(run.ctx, run.reader, &customer, facts.Choice == "last");
    // Only "not found" becomes a question; other read errors end the flow. The facts still hold
    // "master" or "last", which the title uses, until the answer replaces it.
    if (!history && history.error().Is(tessaly::store::ErrNotFound)) {
      facts.Stage = "missing";
      return customerEntryQuestion(
          facts, "No eligible " + facts.Choice + " job",
          "Copy only the header, or keep the entered details?",
          {{.ID = "header", .Label = "Copy header"}, {.ID = "none", .Label = "Keep entered details"}},
          "none", "none", work::Severity::Info);
    }
    if (!history) return std::unexpected(history.error());
    TY_ASSIGN_OR_RETURN(const entry::Result installed,
                        InstallCustomerOrderHistory(&copy, *Order, *Line, *history,
                                                    run.session.BusinessDate));
    merge(installed.Patch, copy, patch);
  }
  return accepted();
}

Result<entry::Result> OrderCustomerEntry::customerPostal(const tessaly::Context& ctx,
                                                         const tessaly::app::Session& session,
                                                         tessaly::store::Reader* reader,
                                                         record::Draft& copy,
                                                         const entry::Eval& eval,
                                                         customerEntryFacts& facts) const {
  const std::string zip = draftText(copy, "ZIP");
  if (zip.empty() || !Postal) return accepted();
  if (reader == nullptr) return std::unexpected(Error::New("invalid customer VALID context"));
  TY_ASSIGN_OR_RETURN(const std::size_t definitions,
                      Postal->PostalDefinitions(ctx, *reader, session.Principal, zip));
  // With exactly one definition the copied city and state stand. None or several call for
  // resolution, and so does a postal question already begun, whatever the count is now.
  if (definitions == 1 && !facts.Postal) return accepted();

  // City and state are blanked before resolving, so the customer's copied values do not remain
  // beside a code that does not settle them.
  const value::Value empty = *value::NewText("");
  (*copy.Values)["CITY"] = empty;
  (*copy.Values)["STATE"] = empty;
  entry::Eval zip_eval = eval;
  // The postal entry sees this as a check of ZIP. The customer flow's own resume input is removed,
  // and only a stored postal answer takes its place.
  zip_eval.Field = "ZIP";
  zip_eval.Resume.reset();
  if (facts.Postal && facts.Postal->Answer) {
    zip_eval.Resume = entry::ResumeInput{.Answer = facts.Postal->Answer,
                                         .Dialog = facts.Postal->Dialog};
  }
  const OrderPostalEntry entry{.Source = Order,
                               .ServiceField = ServiceField,
                               .Force = true,
                               .History = true,
                               .Service = Postal};
  TY_ASSIGN_OR_RETURN(OrderPostalResolution resolution,
                      entry.Resolve(ctx, session, reader, copy, zip_eval));
  if (!resolution.Handled) {
    return std::unexpected(Error::New("customer postal resolution was not handled"));
  }
  entry::Result result = std::move(resolution.Result);
  if (!result.Decision) {
    // The patch already holds the city and state from the customer header. If the postal result
    // names neither, the copy's present values are added so that the later merge replaces them.
    if (result.Accept) {
      for (const char* name : {"CITY", "STATE"}) {
        if (!result.Patch.contains(name)) result.Patch[name] = copy.Values->at(name);
      }
    }
    return result;
  }
  // The postal facts are tucked into the customer facts before those are encoded as the decision's
  // facts. The new continuation starts without an answer, and the decision keeps its own ID, which
  // valid compares on resume.
  facts.Stage = "postal";
  facts.Postal = customerPostalContinuation{.ID = result.Decision->ID,
                                            .Facts = result.Decision->Facts};
  TY_ASSIGN_OR_RETURN(result.Decision->Facts, facts.ToJSON());
  return result;
}

}  // namespace quillstone::tessalyqs
