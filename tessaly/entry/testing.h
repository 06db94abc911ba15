// Test support for the entry runtime: a scripted fake hook set that
// records every callback it receives, and small helpers to build drafts
// and intents and to step a state.
#ifndef TESSALY_ENTRY_TESTING_H_
#define TESSALY_ENTRY_TESTING_H_

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/testing.h"
#include "tessaly/value/value.h"

namespace tessaly::entry::testing {

// A text value.
inline value::Value T(const std::string& text) { return value::NewText(text).value(); }

// A record draft of entity "orders" holding text values.
inline record::Draft DraftOf(std::initializer_list<std::pair<const char*, const char*>> values) {
  record::Draft d;
  d.Entity = "orders";
  // Created even for an empty list, so the draft has a values map with nothing in it rather than
  // no map at all.
  d.Values.emplace();
  // A name given twice keeps its last text.
  for (const auto& [name, text] : values) (*d.Values)[name] = T(text);
  return d;
}

// Fields named by the letters of `names`, all on page 0.
inline std::vector<Field> Letters(const std::string& names) {
  std::vector<Field> fields;
  // One field per character, in order: "ABC" gives A, B and C, and that order is what the runtime
  // navigates by.
  for (char c : names) fields.push_back(Field{.Name = std::string(1, c)});
  return fields;
}

// For kinds that need nothing beyond the kind itself, such as Save or Previous.
inline Intent Move(IntentKind kind) { return Intent{.Kind = kind}; }
inline Intent JumpTo(const std::string& field) {
  return Intent{.Kind = IntentKind::Jump, .Field = field};
}
inline Intent PageTo(std::int64_t page) { return Intent{.Kind = IntentKind::Page, .Page = page}; }
// Sends the text as an Input step of its own, in Value. NextWith instead hands it over in Buffer
// together with the move, marked as edited.
inline Intent Typed(const std::string& text) {
  return Intent{.Kind = IntentKind::Input, .Value = text};
}
inline Intent NextWith(const std::string& text) {
  return Intent{.Kind = IntentKind::Next, .Buffer = text, .Edited = true};
}
inline Intent Answering(work::Answer answer) {
  return Intent{.Kind = IntentKind::Answer, .Answer = std::move(answer)};
}
inline Intent InDialog(Intent inner) {
  // The inner intent is copied into shared storage, so changing the caller's object later has no
  // effect.
  return Intent{.Kind = IntentKind::DialogStep, .Dialog = std::make_shared<const Intent>(inner)};
}

// The answer that picks `button` for the question pending in `s`.
inline work::Answer AnswerTo(const State& s, const std::string& button) {
  // A question must be pending, since neither the pending entry nor its decision is checked before
  // use. Facts and revision are copied from that question, so the answer refers to exactly what
  // was asked. To test a stale answer, keep one built from an older state or alter its fields.
  const Pending& p = *s.Pending;
  return work::Answer{.DecisionID = p.Decision->ID,
                      .Button = button,
                      .Facts = p.Decision->Facts,
                      .Revision = p.Revision};
}

// A question with the buttons "yes" and "no" ("no" cancels).
inline work::Decision Question(const std::string& id, const std::string& facts = "") {
  return work::Decision{.ID = id,
                        .Question = "Sure?",
                        .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
                        .Cancel = "no",
                        .Facts = facts};
}

// The value of `name` in the state's draft, as text; "<absent>" when none.
inline std::string ValueText(const State& s, const std::string& name) {
  // A missing draft, a missing values map and a missing name all read as "<absent>", so a test
  // that cares which one it was must look at the draft itself.
  if (!s.Draft || !s.Draft->Values) return "<absent>";
  auto it = s.Draft->Values->find(name);
  return it == s.Draft->Values->end() ? "<absent>" : it->second.String();
}

inline std::string IssueOf(const State& s, const std::string& name) {
  auto it = s.Issues.find(name);
  return it == s.Issues.end() ? "<none>" : it->second;
}

using Callback = std::function<tessaly::Result<entry::Result>(record::Draft&, const Eval&)>;

// A fake hook set driven by a script. Every callback is logged as
// "<hook> <field>" in the order the runtime calls them; every evaluation
// and parse context is kept for inspection.
class Script {
 public:
  // Inside the initializer's parentheses `fields` is the parameter; outside them it is the member.
  explicit Script(std::vector<Field> fields) : fields(std::move(fields)) {}

  std::vector<Field> fields;
  // Fields whose When answers false.
  std::set<std::string> closed;
  // Per field; absent fields accept.
  std::map<std::string, Callback> prepare;
  std::map<std::string, Callback> valid;
  // Typed texts that the parser refuses with a Rejection "Not valid: <text>".
  std::set<std::string> refused;
  // Optional hooks, installed only when set.
  std::function<Status(const record::Draft&, record::Draft&, const Eval&)> commit;
  std::function<tessaly::Result<DialogEntry>(work::DialogRef)> dialog;
  std::function<tessaly::Result<AcceptVerdict>(const record::Draft&)> dialog_accept;
  // Takes no arguments because the hook drops the draft and the names it is given; a test that
  // needs state captures it.
  std::function<tessaly::Result<std::vector<ShortcutInfo>>()> shortcuts;
  Callback run_shortcut;
  Callback line_changed;
  Callback abort_control;
  std::function<tessaly::Result<bool>()> cancel;
  std::function<tessaly::Result<std::string>(const std::string&)> save_choice;
  std::function<tessaly::Result<value::Value>(const std::string&)> duplicate;
  std::function<Status(record::Draft&)> suspend;
  std::function<Status(record::Draft&)> resume;
  std::function<tessaly::Result<bool>(const Field&, const Eval&)> control;

  // Written by the parse, prepare, valid, when, commit, shortcut, lines, abort and control hooks.
  // The others, such as Picture or Cancel, leave no entry, so they never disturb an expected
  // sequence.
  std::vector<std::string> log;
  // Kept for prepare, valid, when, shortcut, lines and abort. Commit and control add a log line
  // but no evaluation, so indexes here need not match those in `log`.
  std::vector<Eval> evals;
  std::vector<ParseContext> parses;

  // The returned functions hold a pointer to this Script, so it must outlive every runtime built
  // from them and must not be moved. Which optional hooks exist is settled here, so set those
  // members first. The tables, `closed` and `refused` are read at call time and may change later.
  Hooks hooks() {
    Hooks h;
    h.ParseInput = [this](const Context&, const std::string& field, const std::string& text,
                          const ParseContext& pc) -> tessaly::Result<value::Value> {
      // Logged before the refusal check, so a refused text still shows up as a parse.
      log.push_back("parse " + field);
      parses.push_back(pc);
      if (refused.contains(text)) {
        // A Rejection ends up as an issue on the field while the step itself succeeds, as the
        // shortcut tests show for "bad".
        return std::unexpected(MakeError(Rejection{.Message = "Not valid: " + text}));
      }
      return value::NewText(text);
    };
    h.Prepare = [this](const Context&, record::Draft& d, const Eval& e) {
      return call("prepare", prepare, d, e);
    };
    h.Valid = [this](const Context&, record::Draft& d, const Eval& e) {
      return call("valid", valid, d, e);
    };
    h.When = [this](const Context&, record::Draft&, const Eval& e) -> tessaly::Result<bool> {
      log.push_back("when " + e.Field);
      evals.push_back(e);
      return !closed.contains(e.Field);
    };
    h.Picture = [](const Context&, const std::string& field) -> tessaly::Result<std::string> {
      // Includes the field name so that each field's picture differs: B gives "@! B".
      return "@! " + field;
    };
    // An unset member leaves the hook itself empty, so the runtime sees it as not provided rather
    // than as one that does nothing.
    if (commit) {
      h.Commit = [this](const Context&, const record::Draft& current, record::Draft& candidate,
                        const Eval& e) {
        log.push_back("commit " + e.Field);
        return commit(current, candidate, e);
      };
    }
    if (dialog) {
      h.Dialog = [this](const Context&, work::DialogRef ref) { return dialog(std::move(ref)); };
    }
    if (dialog_accept) {
      h.DialogAccept = [this](const Context&, const record::Draft& d) { return dialog_accept(d); };
    }
    if (shortcuts) {
      h.Shortcuts = [this](const Context&, const record::Draft&, const std::string&,
                           const std::string&) { return shortcuts(); };
    }
    if (run_shortcut) {
      h.RunShortcut = [this](const Context&, record::Draft& d, const Eval& e,
                             const std::string& name, const std::map<std::string, std::string>&) {
        // Logs the shortcut's name where most hooks log a field; the field is in the kept
        // evaluation. The arguments are dropped.
        log.push_back("shortcut " + name);
        evals.push_back(e);
        return run_shortcut(d, e);
      };
    }
    if (line_changed) {
      h.LineChanged = [this](const Context&, record::Draft& d, const Eval& e) {
        // A line change is logged by relation, not by field.
        log.push_back("lines " + e.Relation);
        evals.push_back(e);
        return line_changed(d, e);
      };
    }
    if (abort_control) {
      h.AbortControl = [this](const Context&, record::Draft& d, const Eval& e) {
        log.push_back("abort " + e.Field);
        evals.push_back(e);
        return abort_control(d, e);
      };
    }
    if (cancel) {
      h.Cancel = [this](const Context&, const record::Draft&) { return cancel(); };
    }
    if (save_choice) {
      h.SaveChoice = [this](const Context&, const record::Draft&, const std::string& choice) {
        return save_choice(choice);
      };
    }
    if (duplicate) {
      h.Duplicate = [this](const Context&, const record::Draft&, const std::string& field) {
        return duplicate(field);
      };
    }
    if (suspend) {
      h.Suspend = [this](const Context&, record::Draft& d) { return suspend(d); };
    }
    if (resume) {
      h.Resume = [this](const Context&, record::Draft& d) { return resume(d); };
    }
    if (control) {
      h.Control = [this](const Context&, const record::Draft&, const Field& f, const Eval& e) {
        log.push_back("control " + f.Name);
        return control(f, e);
      };
    }
    return h;
  }

  // Each of these three builds its hooks anew, and value() throws when the setup is refused.
  // Runtimes from one Script share its log, so call Take between them to tell their callbacks
  // apart.
  std::shared_ptr<const Runtime> Plain() { return NewRuntime(fields, hooks()).value(); }
  std::shared_ptr<const Runtime> Composed() { return NewDraftRuntime(fields, hooks()).value(); }
  std::shared_ptr<const Runtime> Dialog() { return NewDialogRuntime(fields, hooks()).value(); }

  // The log since the last call; the log, evaluations and parse contexts
  // start afresh.
  std::vector<std::string> Take() {
    evals.clear();
    parses.clear();
    // Returns the old log and leaves an empty one behind in a single step.
    return std::exchange(log, {});
  }

 private:
  tessaly::Result<entry::Result> call(const std::string& hook,
                                      const std::map<std::string, Callback>& table,
                                      record::Draft& d, const Eval& e) {
    // Recorded before the lookup, so fields without a scripted callback appear in the log as well.
    log.push_back(hook + " " + e.Field);
    evals.push_back(e);
    auto it = table.find(e.Field);
    // Accepts with no patch, so an unscripted field lets navigation pass without changing the
    // draft.
    if (it == table.end()) return entry::Result{.Accept = true};
    return it->second(d, e);
  }
};

// Steps and expects success.
inline State MustStep(const Runtime& rt, const State& s, const Intent& intent) {
  // A failed step is reported but does not stop the test; the old state comes back, so later
  // checks then run against an unchanged `s`. The error is read only when the check fails, because
  // the streamed text is not evaluated otherwise.
  auto next = rt.Step(Context::Background(), s, intent);
  EXPECT_TRUE(next.has_value()) << next.error().message();
  return next ? std::move(next).value() : s;
}

inline State MustBegin(const Runtime& rt, const record::Draft& d,
                       Direction direction = Direction::Forward) {
  auto s = rt.BeginDirection(Context::Background(), d, "main", direction);
  EXPECT_TRUE(s.has_value()) << s.error().message();
  // On failure the test goes on with a default State, which has nothing entered, so read the first
  // reported failure before the ones after it.
  return s ? std::move(s).value() : State{};
}

}  // namespace tessaly::entry::testing

#endif  // TESSALY_ENTRY_TESTING_H_
