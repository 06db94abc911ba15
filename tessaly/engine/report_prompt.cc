// Report prompts: a report's parameters as the fields of a GetBox dialog,
// their defaults and working marks, the entry rules the dialog runtime
// calls back (availability, dependent defaults, range copies, the Help
// check, acceptance) and the request of an accepted dialog.
#include "tessaly/engine/report_prompt.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tessaly/app/report_json.h"
#include "tessaly/dict/picture.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"
#include "tessaly/engine/report_internal.h"
#include "tessaly/report/definition/parameters.h"

namespace tessaly::engine {

namespace definition = report::definition;

namespace {

// The largest declaration body, in bytes, that NewReportPrompt parses; a body of exactly this size
// still passes.
constexpr std::size_t kMaxBody = 1'048'576;
// Keys in a draft's Working map are one of these two prefixes and a parameter name. A touched mark
// stops defaults from being worked out again for that parameter; a validated mark holds the value
// last taken as settled, so that the Valid hook can tell a changed value from one it has already
// seen.
constexpr std::string_view kTouched = "parameter.touched.";
constexpr std::string_view kValidated = "parameter.validated.";
constexpr std::string_view kPromptPrefix = "$report.";

std::string mark(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + std::string(name);
}

// A draft with no Working map, no mark or a null mark counts as untouched.
bool touched(const record::Draft& draft, std::string_view name) {
  if (!draft.Working) return false;
  auto it = draft.Working->find(mark(kTouched, name));
  return it != draft.Working->end() && !it->second.IsNull() && it->second.String() == "true";
}

// The Working map is made on the first mark, and an earlier mark of the same name is overwritten.
void setMark(record::Draft& draft, std::string_view prefix, std::string_view name, value::Value v) {
  if (!draft.Working) draft.Working.emplace();
  (*draft.Working)[mark(prefix, name)] = std::move(v);
}

// The pointer leads into the draft's own map, so it must not be used after that entry is removed
// or the draft is gone. Null means that the draft has no such value.
const value::Value* valueOf(const record::Draft& draft, std::string_view name) {
  if (!draft.Values) return nullptr;
  auto it = draft.Values->find(std::string(name));
  return it == draft.Values->end() ? nullptr : &it->second;
}

// An upper-case text picture: "@K" becomes "@K!", "@K 999" "@K! 999", a
// plain mask gets "@! " in front and no picture "@K!".
std::string upperPicture(const std::string& picture) {
  if (picture.empty()) return "@K!";
  if (!picture.starts_with('@')) return "@! " + picture;
  // With no blank in the picture, find gives npos and substr takes the whole of it as functions.
  const std::size_t blank = picture.find(' ');
  std::string functions = picture.substr(0, blank);
  // Functions that already hold "!" stay as they are, so "@K! 999" comes back unchanged.
  if (functions.find('!') == std::string::npos) functions += '!';
  return blank == std::string::npos ? functions : functions + picture.substr(blank);
}

}  // namespace

// Builds the prompt in an order that later steps depend on: the declaration and both days first,
// then the fields with their starting values, then the checks of the finished dialog, and the
// runtime last. Any failure drops the half-built prompt, so a caller gets either a complete one or
// an error.
Result<std::shared_ptr<const ReportPrompt>> NewReportPrompt(
    const Engine& engine, const tessaly::Context& ctx, const app::Session& session,
    std::string_view report, const std::map<std::string, std::string>* initial,
    const std::vector<std::optional<app::ReportRecord>>& current) {
  // The business date must be a real date, because its text is what day-dependent defaults and
  // entries are resolved against.
  if (session.Principal.user_id.empty() || session.BusinessDate.Kind() != value::Date ||
      session.BusinessDate.IsNull()) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(std::optional<app::ReportDefinition> found,
                      engine.ReportDefinition(ctx, session, report));
  if (!found) return std::unexpected(Error(store::ErrNotFound));
  TY_ASSIGN_OR_RETURN(value::Value actual, engine.reportActualDay(session));

  // The prompt is held by a shared_ptr from the start, which lookupContext needs for
  // shared_from_this().
  std::shared_ptr<ReportPrompt> p(new ReportPrompt(engine));
  p->definition_ = std::move(*found);
  p->session_ = privateReportSession(session);
  // These values are fixed for the life of the prompt. access compares each later session with
  // them, so a session whose business date, time zone or company has changed is denied and needs a
  // new prompt.
  p->display_ = {.BusinessDate = session.BusinessDate,
                 .ActualDate = std::move(actual),
                 .TimeZone = session.TimeZone,
                 .Company = session.Company};
  // An empty list and a list holding one empty entry both leave current_ unset; checkReportCurrent
  // then judges that against the report's entity. Two or more entries are refused.
  if (current.size() > 1) return std::unexpected(Error(ErrInput));
  if (!current.empty()) p->current_ = current.front();
  TY_TRY(engine.checkReportCurrent(ctx, session.Principal, p->definition_.Entity, p->current_));
  const std::vector<std::uint8_t>& raw = p->definition_.Body;
  // The size is tested before parsing, so an oversized body costs no JSON tree.
  if (raw.size() > kMaxBody) return std::unexpected(Error(ErrInput));
  // Parsing and reading share one lambda so that a failure of either gets the same "report
  // prompts" message below.
  Result<definition::Definition> decoded = [&]() -> Result<definition::Definition> {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json tree,
        json::Parse(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
    return definition::Definition::ReadJSON(tree);
  }();
  if (!decoded) {
    return std::unexpected(Errorf("{}: report prompts: {}", ErrInput, decoded.error().message()));
  }
  // A body may leave its ID out; one that names an ID must name the registered one.
  if (!decoded->ID.empty() && decoded->ID != p->definition_.ID) {
    return std::unexpected(Errorf("{}: report prompt ID differs from registration", ErrInput));
  }
  if (decoded->Forbidden) return std::unexpected(Error(ErrDenied));
  if (Status valid = definition::ValidateParameters(*decoded); !valid) {
    return std::unexpected(Errorf("{}: {}", ErrInput, valid.error().message()));
  }
  // From here on body_ is the declaration in use: parameters, availability and resolution all read
  // it and not the decoded original.
  TY_ASSIGN_OR_RETURN(p->body_,
                      definition::ParameterDefaultsDay(*decoded, p->display_.BusinessDate.String(),
                                                       p->display_.ActualDate.String()));

  // A report asked for as "sales" gets the dialog name "$report.sales". The same name becomes the
  // draft's entity, which check compares, and the entity of Help requests.
  p->spec_ = {.name = std::string(kPromptPrefix) + std::string(report),
              .title = p->definition_.Title};
  // The draft belongs to the session's ID, and check refuses a draft with another owner.
  p->initial_ = record::NewTemporaryDraft(p->spec_.name, session.ID, {});
  p->initial_.Values.emplace();
  // Declaration order matters: each default is worked out from the values stored so far, so it can
  // build on parameters declared before it but sees nothing of those declared after it.
  for (const definition::Parameter& parameter : p->body_.Parameters) {
    TY_ASSIGN_OR_RETURN(dict::Field field, p->parameterField(parameter));
    p->spec_.fields.push_back(field);
    std::string text = definition::ParameterDefaultValue(parameter, p->texts(p->initial_));
    if (initial != nullptr) {
      // A given value replaces the default even when its text is empty, and the touched mark keeps
      // later defaults from overwriting it.
      if (auto given = initial->find(parameter.Name); given != initial->end()) {
        text = given->second;
        setMark(p->initial_, kTouched, parameter.Name, value::NewBool(true));
      }
    }
    TY_ASSIGN_OR_RETURN(value::Value v, p->parseDefault(field, parameter, text));
    (*p->initial_.Values)[parameter.Name] = v;
    // The starting value counts as validated, so leaving a field without changing it does not copy
    // it to the end of its range.
    setMark(p->initial_, kValidated, parameter.Name, std::move(v));
  }
  // The loop above only looks up declared names and would pass over an unknown one in silence, so
  // the given names are checked the other way round here.
  if (initial != nullptr) {
    for (const auto& [name, text] : *initial) {
      if (p->parameter(name) == nullptr) {
        return std::unexpected(Errorf("{}: unknown report prompt {}", ErrInput, name));
      }
    }
  }
  if (std::vector<Error> problems = dict::ValidateDialog(engine.dictionary_.entities, p->spec_);
      !problems.empty()) {
    Status joined = Join(std::move(problems));
    return std::unexpected(Errorf("{}: {}", ErrInput, joined.error()));
  }
  // ValidatePictures works on a whole dictionary, so the dialog is wrapped in a temporary one
  // beside the engine's entities.
  dict::Dictionary pictures{.entities = engine.dictionary_.entities, .dialogs = {p->spec_}};
  TY_TRY(ValidatePictures(pictures));
  // display_ was just taken from this same session, so what this call adds is the check of the
  // view and report permissions.
  TY_TRY(p->access(ctx, session));
  // A report without parameters gets no runtime; Begin then returns a finished state and Step is
  // refused.
  if (!p->spec_.fields.empty()) {
    std::vector<entry::Field> fields;
    for (const dict::Field& f : p->spec_.fields) fields.push_back({.Name = f.name});
    TY_ASSIGN_OR_RETURN(p->runtime_, entry::NewDialogRuntime(std::move(fields), p->hooks()));
  }
  return std::shared_ptr<const ReportPrompt>(std::move(p));
}

// Turns one declared parameter into a dialog field. The type chosen here is binding: check refuses
// a draft whose value is of another kind. Blank entries become null unless the kind below says
// "empty".
Result<dict::Field> ReportPrompt::parameterField(const definition::Parameter& parameter) const {
  dict::Field f{.name = parameter.Name,
                .label = parameter.Title,
                .scale = parameter.Scale,
                .width = parameter.Width,
                .blank = "null"};
  if (parameter.Kind == "text") {
    f.type = value::Text;
    f.picture = parameter.Uppercase ? upperPicture(parameter.InputPicture) : parameter.InputPicture;
    f.blank = "empty";
    // A text that has a picture but no declared width gets this width, so it does not reach the
    // dialog with a width of zero.
    if (!f.picture.empty() && f.width == 0) f.width = 65535;
  } else if (parameter.Kind == "number") {
    f.type = value::Decimal;
    f.picture = parameter.InputPicture;
  } else if (parameter.Kind == "date") {
    f.type = value::Date;
    f.required = !parameter.AllowEmpty;
  } else if (parameter.Kind == "boolean") {
    f.type = value::Bool;
    f.picture = parameter.InputPicture;
  } else if (parameter.Kind == "choice") {
    f.type = value::Text;
    f.picture = "COMBOBOX";
    for (const definition::Choice& choice : parameter.Choices) {
      // A choice can be left as empty text only if the list offers an empty value; otherwise its
      // blank stays null.
      if (choice.Value.empty()) f.blank = "empty";
      f.items.push_back({.value = choice.Value, .label = choice.Title});
    }
  } else {
    return std::unexpected(Error(ErrInput));
  }
  // Help is named in the parameter but bound in the stored definition, so a name with no binding
  // there is an error and not a field without Help.
  if (!parameter.Help.empty()) {
    auto lookup = definition_.Help.find(parameter.Help);
    if (lookup == definition_.Help.end()) {
      return std::unexpected(Errorf("{}: unbound report Help {}", ErrInput, parameter.Help));
    }
    f.lookup = lookup->second;
    // A number of scale 0 becomes Integer when its lookup returns an Integer field, so that both
    // sides have the same kind; with scale 2, or any other returned type, it stays Decimal. This
    // has to be settled before the default is parsed into f.type.
    if (parameter.Kind == "number" && parameter.Scale == 0) {
      std::optional<dict::Field> returned = e_->Field(f.lookup->entity, f.lookup->returns);
      if (returned && returned->type == value::Integer) f.type = value::Integer;
    }
  }
  return f;
}

// Makes a field's value from default or given text. Text that is not empty is resolved against the
// two days first, and the second part of the result is what gets parsed.
Result<value::Value> ReportPrompt::parseDefault(const dict::Field& f,
                                                const definition::Parameter& parameter,
                                                std::string_view text) const {
  const std::string today = display_.BusinessDate.String();
  const std::string actual = display_.ActualDate.String();
  if (!text.empty()) {
    TY_ASSIGN_OR_RETURN(auto resolved,
                        definition::ResolveParameterDay(parameter, text, today, actual));
    return Input(f, resolved.second);
  }
  // Nobody can fill in a hidden parameter, so one that does not accept empty text fails here. A
  // visible one may start empty and is checked when it is entered.
  if (parameter.Hidden) {
    if (auto resolved = definition::ResolveParameterDay(parameter, "", today, actual); !resolved) {
      return std::unexpected(
          Errorf("{}: hidden report default: {}", ErrInput, resolved.error().message()));
    }
  }
  // Empty text is parsed without the list of choices, so a choice that has no empty item can still
  // start blank.
  dict::Field unlisted = f;
  unlisted.items.clear();
  return Input(unlisted, "");
}

// The pointer leads into spec_.fields, which is filled before the hooks run and must not change
// afterwards.
const dict::Field* ReportPrompt::field(std::string_view name) const {
  for (const dict::Field& f : spec_.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const definition::Parameter* ReportPrompt::parameter(std::string_view name) const {
  for (const definition::Parameter& p : body_.Parameters) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

std::map<std::string, std::string> ReportPrompt::texts(const record::Draft& draft) const {
  std::map<std::string, std::string> out;
  if (draft.Values) {
    for (const auto& [name, v] : *draft.Values) out[name] = v.String();
  }
  return out;
}

// The texts that go into the final resolution: hidden parameters and those whose condition does
// not hold are left out. Conditions are judged on the full set, so a hidden parameter can still
// decide whether another one is available.
std::map<std::string, std::string> ReportPrompt::resolutionTexts(const record::Draft& draft) const {
  const std::map<std::string, std::string> all = texts(draft);
  std::map<std::string, std::string> out;
  for (const definition::Parameter& p : body_.Parameters) {
    auto it = all.find(p.Name);
    if (it == all.end() || p.Hidden || !definition::ParameterAvailable(p.When, all)) continue;
    out.insert(*it);
  }
  return out;
}

// Ties every public call to the session the prompt was made for, then asks for both permissions
// again, so a right withdrawn while the dialog is open takes effect at the next call.
Status ReportPrompt::access(const tessaly::Context& ctx, const app::Session& session) const {
  if (session.ID != session_.ID || session.Principal.user_id != session_.Principal.user_id ||
      session.BusinessDate != display_.BusinessDate || session.TimeZone != display_.TimeZone ||
      session.Company != display_.Company) {
    return std::unexpected(Error(ErrDenied));
  }
  TY_TRY(e_->allow(ctx, session.Principal, auth::ActionView, {.entity = definition_.Entity}));
  return e_->allow(ctx, session.Principal, auth::ActionReport, {.entity = definition_.Entity});
}

Status ReportPrompt::Authorize(const tessaly::Context& ctx, const app::Session& session) const {
  return access(ctx, session);
}

// Confirms that a draft has the shape this prompt gives out before a hook reads it. Later code
// relies on this, looking up field values without testing for their absence.
Status ReportPrompt::check(const tessaly::Context& ctx, const record::Draft* draft) const {
  TY_TRY(access(ctx, currentEntrySession(ctx, session_)));
  if (draft == nullptr || !record::IsTemporary(*draft) || draft->Entity != spec_.name ||
      draft->Owner != session_.ID || draft->Base || (draft->Lines && !draft->Lines->empty()) ||
      (draft->Related && !draft->Related->empty()) ||
      (draft->Virtual && !draft->Virtual->empty()) ||
      (draft->Values ? draft->Values->size() : 0) != spec_.fields.size()) {
    return std::unexpected(Error(ErrInput));
  }
  for (const dict::Field& f : spec_.fields) {
    const value::Value* v = valueOf(*draft, f.name);
    if (v == nullptr || v->Kind() != f.type) return std::unexpected(Error(ErrInput));
  }
  return {};
}

// Works out again the defaults that hang on other parameters and returns only those that differ
// from the draft. The active field, touched fields and unavailable ones keep their values.
Result<record::ValueMap> ReportPrompt::dependentDefaults(const record::Draft& draft,
                                                         std::string_view active) const {
  std::map<std::string, std::string> current = texts(draft);
  record::ValueMap patch;
  for (const definition::Parameter& p : body_.Parameters) {
    const bool dependent = p.DefaultBy || (p.When && !p.When->Default.empty());
    if (p.Name == active || !dependent || touched(draft, p.Name) ||
        !definition::ParameterAvailable(p.When, current)) {
      continue;
    }
    const dict::Field* f = field(p.Name);
    if (f == nullptr) continue;
    TY_ASSIGN_OR_RETURN(value::Value v,
                        parseDefault(*f, p, definition::ParameterDefaultValue(p, current)));
    // Each new default is visible to the parameters after it, so a chain such as A to B to C
    // settles in one pass when declared in that order.
    current[p.Name] = v.String();
    const value::Value* was = valueOf(draft, p.Name);
    if (was == nullptr || *was != v) patch[p.Name] = std::move(v);
  }
  return patch;
}

tessaly::Context ReportPrompt::lookupContext(const tessaly::Context& ctx,
                                             const app::Session& session) const {
  return withReportLookup(WithEntrySession(ctx, session), shared_from_this());
}

// The hooks hold a plain pointer because the runtime that stores them is itself a member of the
// prompt; a shared_ptr here would form a cycle and the prompt would never be freed.
entry::Hooks ReportPrompt::hooks() const {
  entry::Hooks h;
  const ReportPrompt* self = this;
  const std::string today = display_.BusinessDate.String();
  const std::string actual = display_.ActualDate.String();
  // An unknown name gives an empty picture here, whereas ValidateItems below refuses it.
  h.Picture = [self](const tessaly::Context&, const std::string& name) -> Result<std::string> {
    const dict::Field* f = self->field(name);
    return f != nullptr ? f->picture : std::string();
  };
  h.ValidateItems = [self](const tessaly::Context&, const std::string& name,
                           const std::vector<dict::Choice>& items) -> Status {
    const dict::Field* f = self->field(name);
    if (f == nullptr) return std::unexpected(Error(ErrInput));
    return validateEntryItems(*f, items);
  };
  h.Prepare = [self](const tessaly::Context& ctx, record::Draft& draft,
                     const entry::Eval& eval) -> Result<entry::Result> {
    TY_TRY(self->check(ctx, &draft));
    entry::Result out{.Accept = true};
    const dict::Field* f = self->field(eval.Field);
    const definition::Parameter* p = self->parameter(eval.Field);
    if (f == nullptr || p == nullptr) return out;
    if (dict::ComboBox(f->picture)) out.Items = f->items;
    // An untouched field gets its default afresh on entry, since other values may have changed
    // since. The new value goes out as a patch and is marked validated at once, so that Valid does
    // not take it for a change by the user.
    if (!touched(draft, eval.Field)) {
      TY_ASSIGN_OR_RETURN(
          value::Value v,
          self->parseDefault(*f, *p, definition::ParameterDefaultValue(*p, self->texts(draft))));
      const value::Value* was = valueOf(draft, eval.Field);
      if (was == nullptr || *was != v) {
        out.Patch[eval.Field] = v;
        setMark(draft, kValidated, eval.Field, std::move(v));
      }
    }
    return out;
  };
  h.When = [self](const tessaly::Context& ctx, record::Draft& draft,
                  const entry::Eval& eval) -> Result<bool> {
    TY_TRY(self->check(ctx, &draft));
    const definition::Parameter* p = self->parameter(eval.Field);
    if (p == nullptr) return true;
    if (p->Hidden) return false;
    return definition::ParameterAvailable(p->When, self->texts(draft));
  };
  // Text is resolved against the days before the field parses it. Refused text becomes a Rejection
  // carrying the message, while an unknown name is a plain input error.
  h.ParseInput = [self, today, actual](const tessaly::Context&, const std::string& name,
                                       const std::string& text,
                                       const entry::ParseContext& context) -> Result<value::Value> {
    const dict::Field* f = self->field(name);
    const definition::Parameter* p = self->parameter(name);
    if (f == nullptr || p == nullptr) return std::unexpected(Error(ErrInput));
    auto resolved = definition::ResolveParameterDay(*p, text, today, actual);
    if (!resolved) {
      return std::unexpected(MakeError(entry::Rejection{.Message = resolved.error().message()}));
    }
    return parsePreparedEntryInput(*f, resolved->second, context);
  };
  // Checks the value alone, then against the start of its range, and only then works out what
  // changes elsewhere. A refusal returns before any mark is set.
  h.Valid = [self, today, actual](const tessaly::Context& ctx, record::Draft& draft,
                                  const entry::Eval& eval) -> Result<entry::Result> {
    TY_TRY(self->check(ctx, &draft));
    const definition::Parameter* p = self->parameter(eval.Field);
    const dict::Field* f = self->field(eval.Field);
    if (p == nullptr || f == nullptr) return entry::Result{.Accept = true};
    const std::map<std::string, std::string> current = self->texts(draft);
    // check has just shown that every field has a value, so at() cannot throw, here or for the
    // range start below.
    const std::string text = current.at(eval.Field);
    if (auto alone = definition::ResolveParameterDay(*p, text, today, actual); !alone) {
      return entry::Result{.Message = alone.error().message()};
    }
    // Runs when the field is the end of a range, that is, when another parameter names it in
    // RangeTo.
    for (const definition::Parameter& from : self->body_.Parameters) {
      if (from.RangeTo != eval.Field) continue;
      definition::Definition pair;
      pair.Parameters = {from, *p};
      // Conditions, dependent defaults and the end's own RangeTo may name parameters that this
      // two-parameter definition does not hold, so they are cleared and only the two values are
      // judged.
      pair.Parameters[0].When.reset();
      pair.Parameters[0].DefaultBy.reset();
      pair.Parameters[1].When.reset();
      pair.Parameters[1].DefaultBy.reset();
      pair.Parameters[1].RangeTo.clear();
      const std::map<std::string, std::string> input = {{from.Name, current.at(from.Name)},
                                                        {p->Name, text}};
      if (auto both = definition::ResolveParametersDay(pair, input, today, actual); !both) {
        return entry::Result{.Message = both.error().message()};
      }
    }
    TY_ASSIGN_OR_RETURN(record::ValueMap patch, self->dependentDefaults(draft, eval.Field));
    std::string target = p->RangeTo;
    // A parameter named FROM with no declared range is paired with TO when the report has one.
    if (target.empty() && p->Name == "FROM" && self->parameter("TO") != nullptr) target = "TO";
    // Recomputed defaults count as validated, so a later visit to those fields does not treat them
    // as edits.
    for (const auto& [name, v] : patch) setMark(draft, kValidated, name, v);
    const value::Value& now = *valueOf(draft, eval.Field);
    const value::Value* validated = draft.Working ? [&]() -> const value::Value* {
      auto it = draft.Working->find(mark(kValidated, eval.Field));
      return it == draft.Working->end() ? nullptr : &it->second;
    }()
        : nullptr;
    // Copies the start of a range to its end only if the start has changed. With 10 validated and
    // 20 now entered, the end becomes 20; on leaving the start again at 20 the two are equal, and
    // an end since edited to 30 stays.
    if (!target.empty() && !p->KeepTo && !now.IsNull() && !text.empty() && validated != nullptr &&
        *validated != now) {
      const dict::Field* to = self->field(target);
      if (to == nullptr) return std::unexpected(Error(ErrInput));
      // The text is parsed again by the target's own field, whose type or picture may differ from
      // the source's.
      Result<value::Value> copied = Input(*to, text);
      if (!copied) return entry::Result{.Message = copied.error().message()};
      // This replaces a dependent default already in the patch for the same target, and the
      // touched mark keeps later defaults from undoing the copy.
      patch[target] = *copied;
      setMark(draft, kTouched, target, value::NewBool(true));
    }
    // Must come after the comparison above, which needs the previously validated value.
    setMark(draft, kValidated, eval.Field, now);
    return entry::Result{.Accept = true, .Patch = std::move(patch)};
  };
  h.Commit = [self](const tessaly::Context& ctx, const record::Draft&, record::Draft& candidate,
                    const entry::Eval& eval) -> Status {
    TY_TRY(self->check(ctx, &candidate));
    // An assigned value becomes the user's own, and defaults leave it alone from now on.
    if (eval.Assigned) setMark(candidate, kTouched, eval.Field, value::NewBool(true));
    const dict::Field* f = self->field(eval.Field);
    // The lookup is consulted only on a qualified departure from a field that has one, and not
    // where the lookup's allow flag is set.
    if (eval.Phase != entry::Phase::Depart || !eval.Qualified || f == nullptr || !f->lookup ||
        f->lookup->allow) {
      return {};
    }
    const app::Session session = currentEntrySession(ctx, self->session_);
    const tessaly::Context lookup = self->lookupContext(WithLookupDraft(ctx, candidate), session);
    const app::Session reading = self->e_->ApplicationSession(session);
    Status listed =
        self->e_->validateLookupFields(lookup, session.Principal, *reading.Tables, self->spec_.name,
                                       self->spec_.fields, *candidate.Values, eval.Field, false);
    // The first listed problem becomes a Rejection with its message; any other failure passes on
    // unchanged.
    if (!listed) {
      if (const Invalid* invalid = listed.error().As<Invalid>();
          invalid != nullptr && !invalid->Problems.empty()) {
        return std::unexpected(
            MakeError(entry::Rejection{.Message = invalid->Problems.front().Message}));
      }
    }
    return listed;
  };
  // Resolves all available parameters together, as Request does later. A failure is returned as a
  // refused verdict and not as an error, with the focus on the field at fault when the issue names
  // one.
  h.DialogAccept = [self, today, actual](
                       const tessaly::Context& ctx,
                       const record::Draft& draft) -> Result<entry::AcceptVerdict> {
    TY_TRY(self->check(ctx, &draft));
    auto resolved =
        definition::ResolveParametersDay(self->body_, self->resolutionTexts(draft), today, actual);
    if (resolved) return entry::AcceptVerdict{.OK = true};
    entry::AcceptVerdict refused{.Message = resolved.error().message()};
    if (const auto* issue = resolved.error().As<definition::ParameterIssue>(); issue != nullptr) {
      refused.Focus = issue->Field;
    }
    return refused;
  };
  return h;
}

Result<entry::State> ReportPrompt::Begin(const tessaly::Context& ctx,
                                         const app::Session& session) const {
  TY_TRY(access(ctx, session));
  // With nothing to ask, the state is ready and done at once, so Request can follow directly. Both
  // paths clone initial_, so one prompt can begin many dialogs that do not share a draft.
  if (!runtime_) {
    entry::State done;
    done.Draft = std::make_shared<const record::Draft>(record::CloneDraft(initial_));
    done.Ready = true;
    done.Done = true;
    return done;
  }
  return runtime_->BeginDirection(WithEntrySession(ctx, session), record::CloneDraft(initial_),
                                  spec_.name, entry::Direction::Forward);
}

Result<entry::State> ReportPrompt::Step(const tessaly::Context& ctx, const app::Session& session,
                                        const entry::State& state,
                                        const entry::Intent& intent) const {
  TY_TRY(access(ctx, session));
  if (!runtime_) return std::unexpected(Error(ErrState));
  return runtime_->Step(WithEntrySession(ctx, session), state, intent);
}

Result<ReportRequest> ReportPrompt::Request(const tessaly::Context& ctx,
                                            const app::Session& session, const entry::State& state,
                                            const work::OperationID& op,
                                            std::int64_t revision) const {
  TY_TRY(access(ctx, session));
  // Only a dialog that ended in acceptance gives a request; an open or discarded one is refused.
  if (!state.Ready || !state.Done || state.Discarded || !state.Draft) {
    return std::unexpected(Error(ErrState));
  }
  // The state comes from the caller, so its draft is checked again and its parameters are resolved
  // again, without relying on the earlier DialogAccept.
  TY_TRY(check(WithEntrySession(ctx, session), state.Draft.get()));
  TY_ASSIGN_OR_RETURN(definition::ResolvedParameters resolved,
                      definition::ResolveParametersDay(body_, resolutionTexts(*state.Draft),
                                                       display_.BusinessDate.String(),
                                                       display_.ActualDate.String()));
  // The hash is taken from the definition this prompt was built on, so the request names the
  // declaration that the user actually answered.
  TY_ASSIGN_OR_RETURN(std::string hash, app::ReportDefinitionHash(definition_));
  return ReportRequest{.Current = current_,
                       .Op = op,
                       .ID = definition_.ID,
                       .Params = std::move(resolved.Display),
                       .Revision = revision,
                       .ActualDate = display_.ActualDate,
                       .DefinitionHash = std::move(hash)};
}

Result<HelpPage> ReportPrompt::Help(const tessaly::Context& ctx, const app::Session& session,
                                    std::string_view name, const HelpRequest& request,
                                    const std::shared_ptr<const app::Hook>& behavior) const {
  TY_TRY(access(ctx, session));
  const dict::Field* f = field(name);
  if (f == nullptr || !f->lookup) return std::unexpected(Error(ErrInput));
  // The caller's entity and field are overwritten, so the request always concerns the field whose
  // lookup was just found.
  HelpRequest asked = request;
  asked.Entity = spec_.name;
  asked.Field = std::string(name);
  return e_->readHelp(lookupContext(ctx, session), session.Principal, asked, *f, behavior);
}

Result<HelpChoice> ReportPrompt::SelectRecord(const tessaly::Context& ctx,
                                              const app::Session& session, std::string_view name,
                                              const record::ID& id, std::int64_t version,
                                              const value::Value& expected) const {
  TY_TRY(access(ctx, session));
  const dict::Field* f = field(name);
  if (f == nullptr || !f->lookup) return std::unexpected(Error(ErrInput));
  return e_->readHelpChoice(lookupContext(ctx, session), session.Principal, spec_.name, name, *f,
                            id, version, expected);
}

Result<value::Value> ReportPrompt::Select(const tessaly::Context& ctx, const app::Session& session,
                                          std::string_view name, const record::ID& id,
                                          std::int64_t version,
                                          const value::Value& expected) const {
  // The access and lookup checks are made inside SelectRecord; only the chosen value is kept here.
  TY_ASSIGN_OR_RETURN(HelpChoice choice, SelectRecord(ctx, session, name, id, version, expected));
  return std::move(choice.Value);
}

}  // namespace tessaly::engine
