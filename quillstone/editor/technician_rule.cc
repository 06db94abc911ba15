// The technician rule's stages: the name and its availability, time and
// wages, then commission and completion. Each stage either answers, which
// ends the evaluation, or leaves the row values to the next.
#include <optional>
#include <string>

#include "quillstone/commission/percentage.h"
#include "quillstone/editor/compensation.h"
#include "quillstone/editor/technician.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/names.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {
namespace {

using commission::rational;
using orders::Exact;
using orders::TextOf;
using orders::ValueOf;
using tessaly::unicode::TrimSpace;
using Answer = Result<std::optional<entry::Decision>>;

// The largest time a row takes, 999:59, held in minutes: 999 * 60 + 59 = 59,999. Code that
// compares seconds with it has to multiply it by 60 first.
constexpr std::int64_t kLongestTechnicianMinutes = 999 * 60 + 59;

// Approved maps a question's code to the key it was answered for, and the code with "_choice"
// appended to the option picked. A question not answered yet reads as an empty string, which
// differs from the composed keys of the questions below, so it is asked.
std::string approvedAs(const entry::State& state, const std::string& code) {
  auto found = state.Approved.find(code);
  return found == state.Approved.end() ? std::string() : found->second;
}

// True for an empty text too, since find_first_not_of then finds nothing. An emptied time mask
// such as "   :  " counts as blank, while "000:00" is a time that was entered.
bool onlyBlanksAndColons(std::string_view text) {
  return text.find_first_not_of(" :") == std::string_view::npos;
}

// The backend's error is ErrConflict itself, not one that wraps it.
bool isConflict(const tessaly::Error& error) {
  // Is() would also accept an error that merely wraps the conflict, so the message is compared as
  // well. A wrapped one, such as the conflict with ": read" added, fails the second test and goes
  // back to the caller as an ordinary error.
  return error.Is(store::ErrConflict) && error.message() == store::ErrConflict.text();
}

// The working state of one evaluation, handed from stage to stage. The order's state is only read:
// changes are made in v and reach the order as the patches of the decision. Most members are
// references, so a run must not outlive the call of runRule that built it.
struct ruleRun {
  const orderDraft& draft;
  const Context& ctx;
  TechnicianBackend& backend;
  const orderTechnician& row;
  // The field's name without the row key, "LABOR" where eval.Field is "T001.LABOR". It is a copy,
  // so it can be passed on when lookUp starts the rule again.
  std::string name;
  const entry::Evaluation& eval;
  const entry::State& state;
  std::optional<entry::Selection> selected;
  // The row's values with the key prefix taken off, changed in place by the stages. The member
  // after it holds the same row from the original order and stays empty when the state has no
  // original.
  Values v{};
  Values stored{};
  bool calling = false;

  // The figures of the later stages: the commissionable total, the work total, the wages and the
  // commission. They are zero until timeAndWages fills them, so nothing in the name stage may rely
  // on them.
  Exact base{};
  Exact quoted{};
  Exact wage{};
  Exact commission{};
  // Set while the row still carries a proposal from the lookup, that is while _TECH_REVIEW is
  // "true". The proposed wages are then reviewed whichever field is left, and the commission too
  // if the person has a rate.
  bool initial = false;
  bool validate_labor = false;
  // The Personnel record behind wages that were entered. It stays empty when the wages were passed
  // over, are not above zero, or belong to a name the backend does not find.
  std::optional<store::Record> wage_person{};

  std::string text(std::string_view key) const { return std::string(TextOf(v, key)); }
  // Tells about the field being left and no other. The presence of the field in the intent
  // decides, so typing the same value again counts as typed.
  bool typed() const { return eval.Intent.Values.contains(eval.Field); }
  // Whether the clerk typed into the field in this departure or its value
  // differs from the one the last completed evaluation (or the file) left:
  // a field only passed over is taken as it stands, without a review.
  bool touched(std::string_view field) const {
    // typed() ignores the argument, so the answer is meaningful only for the field being left, and
    // the callers test run.name first. With LABOR and _LAST_LABOR both at "40.00", no edit mark
    // and nothing typed, the field is untouched. The original row is consulted only when no last
    // value was recorded.
    if (typed() || !text("_INPUT_EDIT_" + std::string(field)).empty()) return true;
    std::string last = text(orders::LastKey(field));
    if (last.empty()) last = TextOf(stored, field);
    return text(field) != last;
  }
  // Puts the row key into the question's code, "tech_conflict_" becoming "tech_conflict_T001", so
  // that an answer given for one row is not taken for another.
  std::string code(std::string_view prefix) const { return std::string(prefix) + row.Key; }
  // The fingerprint of the technician context, used as a part of question keys. When the context
  // changes, the keys change with it and earlier answers no longer apply.
  std::string pin() const { return text("_TECH_CONTEXT"); }

  // The row under its key, overlaid by the decision's own patches.
  entry::Decision withRow(entry::Decision decision) const {
    // The whole row goes out, not only what changed, so work done before a question or a refusal
    // is kept for the next attempt. The decision's own patches are applied second and win over the
    // row's; they already carry full names, since some belong to the order and not to a row.
    Values patches;
    for (const auto& [field, value] : v) patches[row.Key + "." + field] = value;
    for (auto& [field, value] : decision.Patches) patches[field] = std::move(value);
    decision.Patches = std::move(patches);
    return decision;
  }
  entry::Decision message(std::string text) const {
    return withRow(entry::Decision{.Message = std::move(text)});
  }
  entry::Decision ask(entry::Question question) const {
    return withRow(entry::Decision{.Question = std::move(question)});
  }
  // A question of the compensation review of the row's wages or
  // commission, telling whose pay and how much it asks about.
  entry::Decision askPay(entry::Question question, PayFigure figure, const Exact& amount,
                         const Exact& minimum) const {
    // The prefix covers both tech_min_wages_ and tech_min_commission_; the other codes passed here
    // ask about an excess. Their limit is the commissionable total, so this may be called only
    // after timeAndWages has set base.
    const bool below = question.Code.starts_with("tech_min_");
    question.Message =
        TechnicianPayMessage(figure, below ? PayLimit::Minimum : PayLimit::Commissionable,
                             text("TECH"), amount, below ? minimum : base);
    return ask(std::move(question));
  }

  // Identifies one visit to a field together with the figures that were checked in it. LABOR goes
  // in as a number, so "40" and "40.00" agree. It reads LABOR, TIME and _TECH_WAGE_REF from v at
  // the time of the call and must therefore be taken after these have their final values.
  std::string laborFingerprint() const {
    return fmt::format("{}/{}/{}/{}/{}/{}", state.CallingField, state.CallingFocus,
                       rational(TextOf(v, "LABOR")).Text(), text("TIME"), quoted.Text(),
                       pin() + text("_TECH_WAGE_REF"));
  }

  // The fields put into the canonical form of their TE_LINES fields; the
  // refusal's text when one does not take it.
  Result<std::optional<std::string>> storedForm(std::initializer_list<std::string_view> fields) {
    // Stops at the first field that is refused; the fields before it have already been rewritten.
    // The backend's error is turned into text for the clerk, so the outer Result carries no error
    // from here.
    for (std::string_view field : fields) {
      auto canonical = backend.CanonicalValue("TE_LINES", field, ValueOf(v, field));
      if (!canonical) return std::optional<std::string>(canonical.error().message());
      v[std::string(field)] = std::move(*canonical);
    }
    return std::optional<std::string>();
  }
};

// ---- Name and availability.

// Whether two names are one technician's, letter case and surrounding
// blanks aside.
bool sameTechnician(std::string_view a, std::string_view b) {
  return normalized(a) == normalized(b);
}

// The row names `person` from now on, with the person's rates as they
// stand in Personnel.
void referTo(ruleRun& run, const store::Record& person) {
  // Leaves time, wages, rate and commission alone, which lets lookUp use it by itself for a
  // technician chosen again. The name and _TECH_ACCEPTED end up equal, so the next pass over the
  // name does not count as another technician.
  Values& v = run.v;
  setTechnicianReference(v, person);
  capturePersonnelReference(v, "_TECH_OPENING_REF", run.row.Key + ".TECH", person, false);
  v["TECH"] = store::Text(person.Values, "ACCT_NAME");
  v["_TECH_ACCEPTED"] = v["TECH"];
}

// Fills time and pay from the job and the person's rates. There are two ways to fail: the Status
// carries errors that end the evaluation, while refusal carries a text for the clerk. With 1:30 at
// 20.00 an hour and 10% of 200.00 commissionable, the row gets wages of 30.00 and a commission of
// 20.00.
Status proposeRow(ruleRun& run, const store::Record& person, std::optional<std::string>& refusal) {
  Values& v = run.v;
  // Input still pending for the rate and the amount belonged to the previous technician and must
  // not be read as typed for the new one. referTo has to come next, because the hourly rate and
  // minimum commission used below are read from the row it fills.
  commission::DiscardInput(v, "TECH_PRC");
  commission::DiscardInput(v, "TECH_COM");
  referTo(run, person);
  v["_TECH_WAGE_REF"] = std::nullopt;

  // A job time that cannot be read ends the evaluation with an error and is not shown as a
  // message, since the clerk cannot correct it in this field.
  TY_ASSIGN_OR_RETURN(const std::int64_t seconds,
                      orders::Seconds(TextOf(run.state.Values, "TIME_TOTAL")));
  v["TIME"] = technicianTime(seconds);
  // The product is worked out exactly and rounded once, at the end: 20.00 * 5400 / 3600 = 30.00.
  auto labor = orders::Format(rational(run.text("_TECH_HOURLY")) * Exact(seconds) / Exact(3600), 2);
  if (!labor) {
    refusal = labor.error().message();
    return {};
  }
  v["LABOR"] = std::move(*labor);

  const Exact base = rational(run.draft.totals(run.state.Values).Commissionable);
  const Exact rate = rational(store::Text(person.Values, "COMM_RATE"));
  // A person without a commission rate is proposed the minimum commission as a flat amount. The
  // rate shown for it is worked out later, in commissionAndCompletion: 15.00 of 200.00 gives 7.50.
  const Exact amount =
      rate.IsZero() ? rational(run.text("_TECH_MIN_COMM")) : base * rate / Exact(100);
  if (auto set = commission::SetAmount(v, "TECH_COM", amount); !set) {
    refusal = set.error().message();
    return {};
  }
  v["TECH_PRC"] = ValueOf(person.Values, "COMM_RATE");
  v["_COMMISSION_RATE_TECH_PRC"] = std::nullopt;
  // Marks the row as proposed but not reviewed. The mark travels in the patches through each
  // question and is dropped at completion, so the review goes on even though the name is no longer
  // looked up.
  v["_TECH_REVIEW"] = "true";
  return {};
}

// Declared ahead because lookUp starts the rule anew once an unknown name is accepted. The nesting
// ends there: the second run has a manual selection, and lookUp returns for that before it
// searches for a match.
Answer runRule(const orderDraft& draft, const Context& ctx, TechnicianBackend& backend,
               const orderTechnician& row, std::string_view name, const entry::Evaluation& eval,
               const std::optional<entry::Selection>& selected);

// Looks the typed or selected technician up and proposes the row; nothing
// when the evaluation goes on.
Answer lookUp(ruleRun& run) {
  Values& v = run.v;
  v["_TECH_RESOLVED_FOCUS"] = std::to_string(run.state.CallingFocus);
  // A name accepted without a Personnel record gets identity and version "0" and no proposal, so
  // the time and pay in the row stay as they are. The evaluation then goes on to the context and
  // the later stages.
  if (run.selected && run.selected->Manual) {
    v["_TECH_PERSON_ID"] = "0";
    v["_TECH_PERSON_VERSION"] = "0";
    v["_TECH_ACCEPTED"] = v["TECH"];
    return std::nullopt;
  }
  store::Record person;
  // A choice from the list is bound to the version that was listed. If the record has been deleted
  // or saved since, the result is a conflict, so the row does not take rates the clerk never saw.
  // Records of a class other than "T" are refused as invalid.
  if (run.selected) {
    TY_ASSIGN_OR_RETURN(person, run.backend.Get(run.ctx, "PERSON", run.selected->ID));
    if (person.Deleted || person.Version != run.selected->Version) {
      return std::unexpected(tessaly::Error(store::ErrConflict));
    }
    if (normalized(store::Text(person.Values, "CLASS")) != "T") {
      return std::unexpected(tessaly::Error(store::ErrInvalid));
    }
  } else {
    TY_ASSIGN_OR_RETURN(PersonMatch match, run.backend.MatchTechnician(run.ctx, run.text("TECH")));
    if (!match.Unique) {
      auto [decision, accepted] = missingReference(run.eval, "technician", run.text("TECH"));
      // The restart reads the row from the state again, so what this run has put into v is
      // dropped.
      if (accepted) {
        return runRule(run.draft, run.ctx, run.backend, run.row, run.name, run.eval,
                       entry::Selection{.Manual = true});
      }
      if (decision.Lookup) v["_TECH_ACCEPTED"] = v["TECH"];
      return run.withRow(std::move(decision));
    }
    person = std::move(match.Record);
  }
  // The technician the row names already, chosen again from the list:
  // his record is taken as it now stands, and the time and pay the row
  // holds stay his.
  if (sameTechnician(store::Text(person.Values, "ACCT_NAME"), run.text("_TECH_ACCEPTED"))) {
    referTo(run, person);
    return std::nullopt;
  }
  std::optional<std::string> refusal;
  TY_TRY(proposeRow(run, person, refusal));
  if (refusal) return run.message(std::move(*refusal));
  return std::nullopt;
}

// Reads the identity and version from the row, so it has to run after lookUp, which may just have
// replaced them. A contract order needs the extended backend interface and also passes the
// contract version; with a backend that lacks the interface the evaluation fails.
Result<TechnicianContext> readContext(ruleRun& run) {
  const std::int64_t ref_id = techInteger(run.v, "_TECH_PERSON_ID");
  const std::int64_t ref_version = techInteger(run.v, "_TECH_PERSON_VERSION");
  const std::string tech = run.text("TECH");
  const std::string_view date = TextOf(run.state.Values, "WORK_DATE");
  const std::string_view slot = TextOf(run.state.Values, "WORK_TIME");
  if (!run.draft.contract) {
    return run.backend.TechnicianContext(run.ctx, tech, date, slot, run.draft.recordID, ref_id,
                                         ref_version);
  }
  auto* contracts = dynamic_cast<contractTechnicianBackend*>(&run.backend);
  if (contracts == nullptr) {
    return std::unexpected(tessaly::Error::New("Contract technician context is unavailable"));
  }
  return contracts->ContractTechnicianContext(run.ctx, tech, date, slot, run.draft.recordID,
                                              run.draft.contractVersion, ref_id, ref_version);
}

// The facts the row remembers, standing in for a context that changed
// while the user moves back.
TechnicianContext rememberedContext(const ruleRun& run) {
  // Conflicts is left empty, so no double booking is asked about on the way back. The fingerprint
  // is the one the row already holds, and storing it again changes nothing and keeps earlier
  // answers valid.
  return TechnicianContext{.PersonID = techInteger(run.v, "_TECH_PERSON_ID"),
                           .PersonVersion = techInteger(run.v, "_TECH_PERSON_VERSION"),
                           .LaborRate = run.text("_TECH_HOURLY"),
                           .MinimumLabor = run.text("_TECH_MIN_LABOR"),
                           .CommissionRate = run.text("_TECH_PERSON_RATE"),
                           .MinimumCommission = run.text("_TECH_MIN_COMM"),
                           .AddonRate = run.text("_TECH_ADDON"),
                           .Fingerprint = run.text("_TECH_CONTEXT")};
}

// Asks only when the name itself is left. A move or jump that merely crosses the name, started
// from another field and aimed at another, does not ask.
std::optional<entry::Decision> doubleBooking(const ruleRun& run, const TechnicianContext& context) {
  const std::string& action = run.eval.Intent.Action;
  const bool passing_name = (action == "move" || action == "jump") && !run.calling &&
                            run.eval.Intent.Target != run.eval.Field;
  if (run.name != "TECH" || passing_name || context.Conflicts.empty()) return std::nullopt;
  const std::string code = run.code("tech_conflict_");
  // The fingerprint is the question's key, so the answer holds for exactly these bookings. If the
  // duration of one of them changes, the fingerprint differs and the question comes back.
  if (approvedAs(run.state, code) != context.Fingerprint) {
    std::string lines;
    for (const TechnicianConflict& conflict : context.Conflicts) {
      if (!lines.empty()) lines += "\n";
      lines += fmt::format("Already assigned to job {} on this date and time slot (duration {}).",
                           conflict.Number, conflict.Duration);
    }
    return run.ask(entry::Question{.Title = "Technician already assigned",
                                   .Options = {{.Value = "continue", .Label = "Continue"},
                                               {.Value = "review", .Label = "Review technician"}},
                                   .Default = "continue",
                                   .Code = code,
                                   .Message = std::move(lines),
                                   .Key = context.Fingerprint});
  }
  // An answer of "review" keeps refusing the name with a message until the context has another
  // fingerprint; "continue" lets the evaluation go on.
  if (approvedAs(run.state, code + "_choice") == "review") {
    return run.message("Review the technician name or scheduling before continuing.");
  }
  return std::nullopt;
}

Answer nameAndAvailability(ruleRun& run) {
  Values& v = run.v;
  const bool tech = run.name == "TECH";
  // Going back from the name or the rate undoes the entry: the value on arrival is restored and
  // the answer is given before the backend is used. A selection from the list is excepted, since
  // it has to be processed.
  if (run.eval.Direction < 0 && !run.selected && (tech || run.name == "TECH_PRC")) {
    v[run.name] = run.state.EntryValue;
    if (!tech) commission::DiscardInput(v, "TECH_PRC");
    return run.withRow({});
  }
  // Returned without withRow, so no patches go out and the text typed so far stays as it is while
  // the list is open.
  if (tech && run.eval.Intent.Action == "help" && !run.selected) {
    return entry::Decision{.Lookup = entry::Lookup{.Kind = "technician", .Seed = run.text("TECH")}};
  }
  if (run.selected && (run.selected->Booking || run.selected->ID < 0)) {
    return std::unexpected(tessaly::Error(store::ErrInvalid));
  }
  if (tech) {
    // The accepted spelling wins when only letter case or outer blanks differ: "Smith  " over an
    // accepted "Smith" stays "Smith". Another name that was changed since arrival is put in
    // capitals, "smith" becoming "SMITH". A name equal to its value on arrival is kept as it
    // stands.
    std::string typed(store::TrimTrailingBlanks(run.text("TECH")));
    const std::string accepted(store::TrimTrailingBlanks(run.text("_TECH_ACCEPTED")));
    if (!run.selected && sameTechnician(typed, accepted)) {
      typed = accepted;
    } else if (!run.selected && typed != run.state.EntryValue.value_or("")) {
      typed = tessaly::unicode::ToUpper(typed);
    }
    v["TECH"] = std::move(typed);
  }
  // An emptied name empties the technician's time, pay and references but not BONUS. The fields
  // are set to "" and not erased from v, because withRow patches only the keys it finds there and
  // an erased one would keep its old value in the order.
  if (tech && !run.selected && TrimSpace(run.text("TECH")).empty()) {
    commission::DiscardInput(v, "TECH_PRC");
    commission::DiscardInput(v, "TECH_COM");
    for (const char* cleared :
         {"TIME", "LABOR", "TECH_PRC", "TECH_COM", "_TECH_PERSON_ID", "_TECH_PERSON_VERSION",
          "_TECH_HOURLY", "_TECH_CONTEXT", "_TECH_WAGE_REF", "_TECH_REVIEW",
          "_TECH_LABOR_VALIDATION", "_TECH_LABOR_PREPARED", "_COMMISSION_RATE_TECH_PRC",
          "_COMMISSION_DEPENDENCY_TECH_PRC", "_COMMISSION_AMOUNT_TECH_COM"}) {
      v[cleared] = "";
    }
    v["_TECH_ACCEPTED"] = v["TECH"];
    return run.withRow({});
  }
  // The technician is looked up when the name is chosen from the list or
  // names another technician; the row's own technician, passed over or
  // typed again as he stands, keeps the row as the file or the clerk left
  // it, else each pass would propose the whole job's time at his full
  // rate again.
  const bool another = !sameTechnician(run.text("TECH"), run.text("_TECH_ACCEPTED"));
  const bool resolved = tech && (run.selected || another);
  if (resolved) {
    TY_ASSIGN_OR_RETURN(std::optional<entry::Decision> answered, lookUp(run));
    if (answered) return answered;
  }

  // The context is read for each field that gets this far, not just for the name, so a change in
  // Personnel is noticed wherever the clerk is in the row.
  auto context = readContext(run);
  if (!context) {
    if (!isConflict(context.error())) return std::unexpected(context.error());
    // Going forward on outdated facts is refused with a message. Going back is let through on the
    // remembered facts, or the clerk could not return to the name to choose it again.
    if (run.eval.Direction >= 0) {
      return run.message(
          "Personnel changed. Use F1 on the technician name to review the current record.");
    }
    context = rememberedContext(run);
  }
  // Stored before any question is composed, as the keys of the later stages contain it through
  // pin().
  v["_TECH_CONTEXT"] = context->Fingerprint;
  return doubleBooking(run, *context);
}

// ---- Time and wages.

Answer missingRate(ruleRun& run, std::int64_t& minutes) {
  // The name, wages, context, field and focus form the key, so a new amount or a later visit asks
  // again. minutes is set to zero only on "continue"; with "review" the caller gets a message and
  // TIME is not touched.
  const std::string code = run.code("tech_missing_rate_");
  const std::string key = fmt::format("{}/{}/{}/{}/{}", run.text("TECH"), run.wage.Text(),
                                      run.pin(), run.eval.Field, run.state.CallingFocus);
  if (approvedAs(run.state, code) != key) {
    return run.ask(entry::Question{
        .Title = "Technician rate not found",
        .Options = {{.Value = "continue", .Label = "Continue"},
                    {.Value = "review", .Label = "Review technician"}},
        .Default = "continue",
        .Code = code,
        .Message =
            "No Personnel hourly rate is available. Wages will be retained and time will be zero.",
        .Key = key});
  }
  if (approvedAs(run.state, code + "_choice") == "review") {
    return run.message("Choose a Personnel technician to use an hourly rate.");
  }
  minutes = 0;
  return std::nullopt;
}

// The time worked out from the wages the clerk typed and the technician's
// hourly rate; nothing when the wages were not typed in this departure.
Answer timeFromWages(ruleRun& run, const Exact& typed) {
  if (!run.eval.Intent.Values.contains(run.eval.Field)) return std::nullopt;
  // A person who was found but has no hourly rate gives zero here and, without a question, a time
  // of zero. missingRate is for the case that no person was found.
  const Exact hourly =
      run.wage_person ? rational(store::Text(run.wage_person->Values, "LABOR_RATE")) : Exact();
  std::int64_t minutes = 0;
  if (!hourly.IsZero()) {
    // Wages of 45.00 at 30.00 an hour give 1.5 * 60 = 90 minutes, "001:30". At 0.01 an hour, 40.00
    // would give 240,000 minutes, beyond the 59,999 a row can hold, and is refused without
    // changing the time.
    auto rounded = orders::Rounded(typed / hourly * Exact(60), 0);
    if (!rounded || *rounded < 0 || *rounded > kLongestTechnicianMinutes) {
      return run.message("Calculated technician time exceeds 999:59.");
    }
    minutes = *rounded;
  } else if (!run.wage_person) {
    TY_ASSIGN_OR_RETURN(std::optional<entry::Decision> asked, missingRate(run, minutes));
    if (asked) return asked;
  }
  run.v["TIME"] = technicianTime(minutes * 60);
  return std::nullopt;
}

// The questions on entered wages and the time they give, once per labor
// fingerprint. A raise to the minimum changes the wages of this job only:
// the time follows the wages as typed, and passing over the wages keeps
// it, else each visit of a raised row would book hours never worked.
Answer enteredWages(ruleRun& run) {
  // Each question ends the evaluation, and the next one starts here again and walks past those
  // already answered. The fingerprint makes the whole block run once for the same figures in the
  // same visit.
  Values& v = run.v;
  if (run.text("_TECH_LABOR_PREPARED") != run.laborFingerprint()) {
    // Kept before the raise below: wages of 10.00 raised to 25.00 at 30.00 an hour still give 20
    // minutes, not 50.
    const Exact typed = run.wage;
    if ((run.wage - run.quoted).Sign() > 0) {
      const std::string code = run.code("tech_wages_exceed_");
      const std::string key = fmt::format("{}/{}/{}/{}/{}", run.wage.Text(), run.quoted.Text(),
                                          run.pin(), run.eval.Field, run.state.CallingFocus);
      // This question has no choice to read. Once it is recorded as answered for this key, the
      // wages stand as entered.
      if (approvedAs(run.state, code) != key) {
        return run.ask(
            entry::Question{.Title = "Wages exceed the work total",
                            .Code = code,
                            .Message = TechnicianPayMessage(PayFigure::Wages, PayLimit::WorkTotal,
                                                            run.text("TECH"), run.wage, run.quoted),
                            .Key = key});
      }
    }
    // A proposed row is left out because timeAndWages has already compared its wages with the
    // minimum. Wages equal to the work total or above it are not compared at all.
    if (!run.initial && run.wage_person && (run.wage - run.quoted).Sign() < 0) {
      const Exact minimum = rational(store::Text(run.wage_person->Values, "MIN_LABOR"));
      if ((run.wage - minimum).Sign() < 0) {
        const std::string code = run.code("tech_min_wages_");
        const std::string key = fmt::format("{}/{}/{}/{}/{}/{}", run.wage.Text(), minimum.Text(),
                                            run.base.Text(), run.eval.Field, run.state.FocusSerial,
                                            run.pin() + run.text("_TECH_WAGE_REF"));
        if (approvedAs(run.state, code) != key) {
          return run.ask(
              entry::Question{.Title = "Compensation is below the minimum",
                              .Options = {{.Value = "increase", .Label = "Increase to minimum"},
                                          {.Value = "keep", .Label = "Keep entered amount"}},
                              .Default = "increase",
                              .Code = code,
                              .Message = TechnicianPayMessage(PayFigure::Wages, PayLimit::Minimum,
                                                              run.text("TECH"), run.wage, minimum),
                              .Key = key});
        }
        // "keep" leaves the amount as entered. In both cases LABOR is written back with two
        // decimals.
        if (approvedAs(run.state, code + "_choice") == "increase") run.wage = minimum;
        auto labor = orders::Format(run.wage, 2);
        if (!labor) return run.message(labor.error().message());
        v["LABOR"] = std::move(*labor);
      }
    }
    TY_ASSIGN_OR_RETURN(std::optional<entry::Decision> timed, timeFromWages(run, typed));
    if (timed) return timed;
    // Stamped last, because the fingerprint covers LABOR and TIME, both of which may have changed
    // just above.
    v["_TECH_LABOR_PREPARED"] = run.laborFingerprint();
  }
  return std::nullopt;
}

Answer timeAndWages(ruleRun& run) {
  Values& v = run.v;
  // Brings the amounts into their stored form before they are read as numbers; an amount the store
  // refuses ends here with its text as the message.
  TY_ASSIGN_OR_RETURN(std::optional<std::string> refused,
                      run.storedForm({"LABOR", "TECH_PRC", "TECH_COM", "BONUS"}));
  if (refused) return run.message(std::move(*refused));

  const orders::Totals totals = run.draft.totals(run.state.Values);
  // Set for each field, not only for the wages, since commissionAndCompletion reads all of them.
  run.base = rational(totals.Commissionable);
  run.quoted = rational(totals.Total);
  run.wage = rational(run.text("LABOR"));
  run.commission = commission::Amount(v, "TECH_COM");
  run.initial = run.text("_TECH_REVIEW") == "true";

  if (run.name == "TIME") {
    // A blank time that is merely crossed stays blank. In the field itself, an untyped blank takes
    // the job's time if it fits: 1000:00 is 3,600,000 seconds against a limit of 3,599,940, so it
    // is left blank and ends as "000:00". A blank that was typed also becomes "000:00".
    if (onlyBlanksAndColons(run.text("TIME"))) {
      if (!run.calling) return run.withRow({});
      auto whole = orders::Seconds(TextOf(run.state.Values, "TIME_TOTAL"));
      if (!run.eval.Intent.Values.contains(run.eval.Field) && whole &&
          *whole <= kLongestTechnicianMinutes * 60) {
        v["TIME"] = technicianTime(*whole);
      }
    }
    auto seconds = technicianSeconds(run.text("TIME"));
    if (!seconds) return run.message(seconds.error().message());
    std::string previous = run.text(orders::LastKey("TIME"));
    if (previous.empty()) previous = TextOf(run.stored, "TIME");
    // Wages move in proportion to the time: 30.00 for 001:00 becomes 60.00 for 002:00. An earlier
    // time that is empty, zero or unreadable counts as one hour, which also avoids a division by
    // zero. The texts are compared, so "1:00" against "001:00" enters the block, but the factor of
    // 3600/3600 changes nothing.
    if (run.text("TIME") != previous) {
      std::int64_t old = technicianSeconds(previous).value_or(0);
      if (old == 0) old = 3600;
      run.wage = run.wage * Exact(*seconds) / Exact(old);
      auto labor = orders::Format(run.wage, 2);
      if (!labor) return run.message(labor.error().message());
      v["LABOR"] = std::move(*labor);
    }
    v["TIME"] = technicianTime(*seconds);
  }

  // Wages passed over are what an earlier save kept or raised: they are
  // not questioned again nor turned back into time at the rate.
  const bool labor_left = run.name == "LABOR" && run.touched("LABOR");
  // Records whose wages these are, with identity and version 0 for a name that is not found. It
  // must come before the validation test below, because the reference is part of the labor
  // fingerprint.
  if (labor_left && run.wage.Sign() > 0) {
    TY_ASSIGN_OR_RETURN(PersonFound person,
                        run.backend.OpeningOrderPerson(run.ctx, run.text("TECH")));
    if (person.Found) run.wage_person = person.Record;
    const entry::OrderPartyReference ref{.Field = "LABOR",
                                         .Name = run.text("TECH"),
                                         .ID = person.Found ? person.Record.ID : 0,
                                         .Version = person.Found ? person.Record.Version : 0};
    v["_TECH_WAGE_REF"] = tessaly::json::ToText(ref).value();
  }
  // Compared with the fingerprint left by the last completed evaluation, so the same wages are not
  // questioned twice within one visit.
  run.validate_labor = labor_left && run.text("_TECH_LABOR_VALIDATION") != run.laborFingerprint();

  // Reviews proposed wages against the technician's minimum and the commissionable total. At 0:30
  // and 30.00 an hour the proposal is 15.00, and a minimum of 25.00 leads to a question. LABOR is
  // written before the question goes out, so the field shows the amount it is about.
  if (run.initial) {
    const Exact minimum = rational(run.text("_TECH_MIN_LABOR"));
    TY_ASSIGN_OR_RETURN(
        CompensationReviewed reviewed,
        calcCompensation(run.eval, v, run.row.Key + ".LABOR", run.code("tech_min_wages_"),
                         run.code("tech_initial_wages_exceed_"), run.pin(), run.wage, minimum,
                         run.base));
    auto labor = orders::Format(reviewed.Amount, 2);
    if (!labor) return run.message(labor.error().message());
    v["LABOR"] = std::move(*labor);
    if (reviewed.Question) {
      return run.askPay(std::move(*reviewed.Question), PayFigure::Wages, reviewed.Amount, minimum);
    }
    run.wage = reviewed.Amount;
  }
  if (run.validate_labor && run.wage.Sign() > 0) return enteredWages(run);
  return std::nullopt;
}

// ---- Commission and completion.

// Whether a rate row passed over follows the job's commissionable total
// (RebasedCommission).
bool followsBase(const ruleRun& run) {
  // Without a stored base there is nothing to compare with and the rate stays put. An error while
  // working out the new amount also counts as not following.
  const std::optional<std::string> stored = ValueOf(run.state.Values, kStoredBase);
  if (!stored) return false;
  const Result<std::optional<std::string>> rebased =
      RebasedCommission(rational(*stored), run.base, run.text("TECH_PRC"), run.text("TECH_COM"));
  return rebased && rebased->has_value();
}

// Settles rate and amount, asks about add-on sales and closes the row. Each return with a question
// or message comes before the review mark and the last values are updated, so an interrupted row
// is not taken for a completed one.
Answer commissionAndCompletion(ruleRun& run) {
  Values& v = run.v;
  const std::string target = run.row.Key + ".TECH_COM";
  const std::string minimum_code = run.code("tech_min_commission_");
  const std::string excess_code = run.code("tech_excess_comm_");
  const Exact minimum = rational(run.text("_TECH_MIN_COMM"));
  // A rate that was only passed over is worked out again just when its amount came from the old
  // total. Otherwise an amount that was agreed for this job would be overwritten by the plain
  // percentage.
  if (run.name == "TECH_PRC" && (run.touched("TECH_PRC") || followsBase(run))) {
    TY_ASSIGN_OR_RETURN(
        std::optional<entry::Question> asked,
        percentageCompensation(run.eval, v, "TECH_PRC", "TECH_COM", target, minimum_code,
                               excess_code, run.pin(), minimum, run.base));
    // Read back because percentageCompensation has worked on TECH_COM in v, and the amount taken
    // in timeAndWages is out of date.
    run.commission = commission::Amount(v, "TECH_COM");
    if (asked) return run.askPay(std::move(*asked), PayFigure::Commission, run.commission, minimum);
  }
  // The rate follows the amount the clerk typed or the lookup proposed; a
  // review answer (raised to the minimum, cut to the total) changes the
  // amount of this job only, and passing over the amount changes nothing,
  // else each later save would pay at the raised rate. A job with nothing
  // commissionable gives no rate to follow: the row keeps its own.
  const Exact chosen = run.commission;
  const bool typed = run.name == "TECH_COM" &&
                     (run.eval.Intent.Values.contains(run.eval.Field) ||
                      !run.text("_INPUT_EDIT_TECH_COM").empty());
  // A proposal for a person without a rate is already the minimum and is not reviewed. A typed
  // commission of zero is not reviewed either, though the rate below still follows it down to
  // 0.00.
  if ((run.initial && !rational(run.text("_TECH_PERSON_RATE")).IsZero()) ||
      (run.name == "TECH_COM" && !run.commission.IsZero() && run.touched("TECH_COM"))) {
    TY_ASSIGN_OR_RETURN(CompensationReviewed reviewed,
                        calcCompensation(run.eval, v, target, minimum_code, excess_code, run.pin(),
                                         run.commission, minimum, run.base));
    TY_TRY(commission::SetAmount(v, "TECH_COM", reviewed.Amount));
    if (reviewed.Question) {
      return run.askPay(std::move(*reviewed.Question), PayFigure::Commission, reviewed.Amount,
                        minimum);
    }
    run.commission = reviewed.Amount;
  }
  // With 20.00 chosen on a base of 200.00 and raised to 25.00, the rate is 10.00 and not 12.50.
  // The test for a zero base also keeps the division in the effective rate possible.
  if ((run.initial || typed) && !run.base.IsZero()) {
    TY_TRY(commission::SetRate(v, "TECH_PRC",
                               commission::HeldRate(commission::EffectiveRate(chosen, run.base))));
  }
  entry::Decision decision;
  // Add-on sales are looked at only when the amount is left, after its own review. Patches without
  // a question are kept for the final decision, since they may concern the order as well as the
  // row.
  if (run.name == "TECH_COM") {
    TY_ASSIGN_OR_RETURN(std::optional<entry::Decision> addon,
                        technicianAddon(run.draft, run.row, v, run.eval));
    if (addon && addon->Question) return run.withRow(std::move(*addon));
    if (addon) decision.Patches = std::move(addon->Patches);
  }
  // Dropped only here: touched() and the test for a typed amount above still needed the edit mark.
  // The stored form is then taken again, because the stages have changed these fields since
  // timeAndWages.
  if (run.name == "TECH_PRC" || run.name == "TECH_COM") commission::DiscardInput(v, run.name);
  TY_ASSIGN_OR_RETURN(std::optional<std::string> refused,
                      run.storedForm({"TECH", "LABOR", "TECH_PRC", "TECH_COM", "BONUS"}));
  if (refused) return run.message(std::move(*refused));

  // Completion. The last values are copied after the stored form was applied, so the next
  // touched() compares like with like. The validation fingerprint is taken now that LABOR and TIME
  // are final, and the intermediate one is cleared.
  v["_TECH_REVIEW"] = std::nullopt;
  for (std::string_view field : technicianFields) v[orders::LastKey(field)] = ValueOf(v, field);
  if (run.validate_labor) {
    v["_TECH_LABOR_VALIDATION"] = run.laborFingerprint();
    v["_TECH_LABOR_PREPARED"] = std::nullopt;
  }
  return run.withRow(std::move(decision));
}

// Runs the stages in a fixed order, since each builds on the one before: the context fingerprint
// comes from the first, the figures from the second. eval.State is dereferenced unchecked, so
// callers have to make sure it is set.
Answer runRule(const orderDraft& draft, const Context& ctx, TechnicianBackend& backend,
               const orderTechnician& row, std::string_view name, const entry::Evaluation& eval,
               const std::optional<entry::Selection>& selected) {
  ruleRun run{.draft = draft,
              .ctx = ctx,
              .backend = backend,
              .row = row,
              .name = std::string(name),
              .eval = eval,
              .state = *eval.State,
              .selected = selected};
  run.v = lineValues(run.state.Values, row.Key);
  if (run.state.Original) run.stored = lineValues(*run.state.Original, row.Key);
  // False when a field is evaluated although the clerk is in another one, as on a jump across the
  // row.
  run.calling = run.state.CallingField == eval.Field;
  for (auto stage : {nameAndAvailability, timeAndWages, commissionAndCompletion}) {
    TY_ASSIGN_OR_RETURN(std::optional<entry::Decision> answered, stage(run));
    if (answered) return answered;
  }
  return std::optional<entry::Decision>(entry::Decision{});
}

}  // namespace

// Gives the new amount only if the total changed and the old amount is what the rate gave on the
// old total. At 10%, 20.00 on 200.00 becomes 25.00 on 250.00. An amount of 22.00 was set in some
// other way and yields nothing. The old amount is rounded to two decimals first, as the stored one
// is.
Result<std::optional<std::string>> RebasedCommission(const Exact& stored, const Exact& base,
                                                     std::string_view rate,
                                                     std::string_view amount) {
  if (stored == base) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const std::string was,
                      orders::Format(stored * rational(rate) / Exact(100), 2));
  if (rational(was) != rational(amount)) return std::nullopt;
  return orders::Format(base * rational(rate) / Exact(100), 2);
}

// An evaluation that ends without an answer becomes an empty decision, so callers need not tell
// the two apart.
Result<entry::Decision> runTechnicianRule(const orderDraft& draft, const Context& ctx,
                                          TechnicianBackend& backend, const orderTechnician& row,
                                          std::string_view name, const entry::Evaluation& eval,
                                          const std::optional<entry::Selection>& selected) {
  TY_ASSIGN_OR_RETURN(std::optional<entry::Decision> decision,
                      runRule(draft, ctx, backend, row, name, eval, selected));
  return std::move(decision).value_or(entry::Decision{});
}

// The checked way into the rule: it makes sure of the backend, the state, the row key and that the
// field is this row's field of the given name. The stages rely on this and do not test it again.
// The draft is a local that lives until the call below returns, which the references in ruleRun
// depend on.
Result<entry::Decision> EvaluateTechnicianRule(const Context& ctx, TechnicianBackend* backend,
                                               const TechnicianRuleContext& scope,
                                               const TechnicianRuleRow& row, std::string_view name,
                                               const entry::Evaluation& eval,
                                               const std::optional<entry::Selection>& selected) {
  const bool known = std::ranges::find(technicianFields, name) != technicianFields.end();
  if (backend == nullptr || eval.State == nullptr || row.Key.empty() || !known ||
      eval.Field != row.Key + "." + std::string(name)) {
    return std::unexpected(tessaly::Error::New("invalid technician evaluation context"));
  }
  const orderDraft draft{.contract = scope.Contract,
                         .contractVersion = scope.ContractVersion,
                         .recordID = scope.OrderID,
                         .original = scope.Original};
  return runTechnicianRule(draft, ctx, *backend, row, name, eval, selected);
}

}  // namespace quillstone::editor
