// A user's work on the program as a process over HTTPS, each step telling
// whether the program answered it, and the workspace copy the program
// serves, started and stopped again as a test needs: what the kill tests
// and the random day of a shop (shopday_test.cc) drive the program with.
// Header only.
#ifndef CMD_QUILLSTONE_ZARERID_DESK_TESTING_H_
#define CMD_QUILLSTONE_ZARERID_DESK_TESTING_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/quillstone-zarerid/kill_testing.h"
#include "cmd/quillstone-zarerid/process_testing.h"
#include "quillstone/qshost/clerk_test_util.h"

namespace quillstone::zarerid::testing {

using nlohmann::json;
using qshost::testing::Clerk;

// How a step of a user's work came out.
enum class Step {
  Served,  // answered 200
  Lost,    // the program did not answer: it is gone
};

// A user's work on the program that may be killed under it: each step
// tells whether it was served, and an answer other than 200 from a live
// program fails the test.
class Desk {
 public:
  explicit Desk(Clerk& clerk) : clerk_(clerk) {}

  // Called just before the first request of each durable save, and as
  // its answer says it is done, before the form is closed.
  std::function<void()> before_save;
  std::function<void()> on_done;
  // Set once the program was asked to stop: a refusal is then no fault.
  const std::atomic<bool>* stopping = nullptr;
  // Set once the program was killed. With this or `stopping` given, a
  // request the program does not answer before is a fault.
  const std::atomic<bool>* killed = nullptr;
  // Told of every answer, "status body" ("0 " for none), in turn.
  std::function<void(const std::string& said)> on_answer;
  // Set when a refusal of the save is no fault: a step refused, or a save
  // that ends otherwise than done, is then Lost and noted in `refused`.
  bool refusable = false;
  std::string refused;
  // The draft the last form began on.
  std::string draft;
  // The workspace folder the program serves, where a save finds the
  // record a clerk finds by its number.
  std::string workspace;

  // Closes the form of `draft`, as a user leaving it does.
  Step Close(const std::string& d) {
    return took(clerk_.Post("/api/close/" + d, json::object()), "close " + d);
  }

  // One answer: Served for 200, Lost for none; anything else fails.
  Step took(const std::string& said, const std::string& what) {
    if (on_answer) on_answer(said);
    if (said.starts_with("200 ")) return Step::Served;
    if (said.starts_with("0 ")) {
      const std::atomic<bool>* ended = killed != nullptr ? killed : stopping;
      if (ended != nullptr && !ended->load()) {
        ADD_FAILURE() << what << ": the program did not answer before it was ended";
      }
      return Step::Lost;
    }
    if (stopping != nullptr && stopping->load()) return Step::Lost;
    if (refusable) {
      refused = what + ": " + said;
      return Step::Lost;
    }
    ADD_FAILURE() << what << ": " << said;
    return Step::Lost;
  }

  // The stored record `id` of `entity` held and in entry on `form`.
  Step Edit(const std::string& entity, const json& id, const std::string& form,
            std::string& draft) {
    const std::string opened = clerk_.Post("/api/open/" + entity, {{"id", id}});
    if (took(opened, "open " + entity) != Step::Served) return Step::Lost;
    return begin(json::parse(opened.substr(4)), form, draft);
  }
  // A new record of `entity` in entry on `form`.
  Step New(const std::string& entity, const std::string& form, std::string& draft) {
    const std::string made = clerk_.Post("/api/new/" + entity, json::object());
    if (took(made, "new " + entity) != Step::Served) return Step::Lost;
    return begin(json::parse(made.substr(4)), form, draft);
  }

  // Buttons the user presses where a question offers them, the first
  // offered of them, before what Pick would press otherwise.
  std::vector<std::string> prefer;

  // When set, the button pressed on each question that opens no dialog,
  // before `prefer` and the rest: a clerk who answers otherwise than one
  // keeping what is entered. An empty answer leaves it to Pick.
  std::function<std::string(const json& question)> choose;
  // When set, the step taken in each dialog a question opens, in entry
  // and in the held save: a dialog step ("next" with a text, "accept",
  // "cancel"), or null for what Save takes by itself.
  std::function<json(const json& question)> answerDialog;

  // The most questions the held save is answered before it counts as
  // not completing: a contract's save asks one for each visit.
  int held_questions = 10;
  // Set when a save still asking after `held_questions` answers is given
  // up as a refusal (noted in `refused`) rather than failing the test.
  bool gives_up = false;

  // The button a user who keeps what is entered presses: what `choose`
  // answers, one of `prefer`, else not to invoice the job, Save, Yes,
  // else the question's default.
  std::string Pick(const json& question) const {
    if (choose) {
      if (std::string chosen = choose(question); !chosen.empty()) return chosen;
    }
    for (const std::string& wanted : prefer) {
      for (const json& offered : question["buttons"]) {
        if (offered.value("id", "") == wanted) return wanted;
      }
    }
    if (question.value("id", "") == "qs.order.invoice.choice") return "no";
    // A job found by its customer's phone takes the customer's header.
    if (question.value("id", "") == "qs.order.customer.PHONE.choice") return "header";
    std::string pick = question.value("default", "");
    for (const json& offered : question["buttons"]) {
      const std::string id = offered.value("id", "");
      if (id == "save") return id;
      if (id == "yes") pick = id;
    }
    return pick;
  }

  // Answers the questions the entry asks on the way, as Pick says, up to
  // one that opens a dialog (that too, when `answerDialog` is set).
  Step Pass(const std::string& draft) {
    for (int i = 0; i < 10 && clerk_.Entry().contains("question"); ++i) {
      const json& question = clerk_.Entry()["question"];
      if (!question.is_object()) break;
      if (question.contains("dialog")) {
        // A desk that answers dialogs takes this one as it says.
        if (!answerDialog) break;
        json step = answerDialog(question);
        if (step.is_null()) step = {{"action", "accept"}};
        step["revision"] = question["dialog"]["draft"]["revision"];
        if (took(clerk_.Act(draft, {{"action", "dialog"}, {"dialog", step}}),
                 "dialog " + question.value("id", "")) != Step::Served) {
          return Step::Lost;
        }
        continue;
      }
      if (took(clerk_.Press(draft, Pick(question)), "answer " + question.dump()) != Step::Served) {
        return Step::Lost;
      }
    }
    return Step::Served;
  }

  // The field the entry stands on, and what its buffer holds.
  std::string Active() { return clerk_.Entry().value("active", ""); }
  std::string Buffer() { return clerk_.Entry().value("buffer", ""); }

  // Goes to `field` and types `text` there, leaving it forward.
  Step Type(const std::string& draft, const std::string& field, const std::string& text) {
    for (int i = 0; i < 3 && clerk_.Entry()["active"] != field; ++i) {
      if (took(clerk_.Act(draft, {{"action", "jump"}, {"field", field}}), "jump " + field) !=
          Step::Served) {
        return Step::Lost;
      }
      if (Pass(draft) != Step::Served) return Step::Lost;
    }
    if (clerk_.Entry()["active"] != field) return stuck("cannot reach " + field);
    if (took(clerk_.Act(draft, {{"action", "next"}, {"text", text}}), "type " + field) !=
        Step::Served) {
      return Step::Lost;
    }
    return Pass(draft);
  }

  // Presses Enter until the entry stands on `field`.
  Step Until(const std::string& draft, const std::string& field) {
    for (int i = 0; i < 80 && clerk_.Entry()["active"] != field; ++i) {
      if (took(clerk_.Act(draft, {{"action", "next"}}), "next to " + field) != Step::Served ||
          Pass(draft) != Step::Served) {
        return Step::Lost;
      }
    }
    if (clerk_.Entry()["active"] != field) return stuck("cannot reach " + field);
    return Step::Served;
  }

  // Runs the shortcut `name` with `args` where the entry stands.
  Step Shortcut(const std::string& draft, const std::string& name, const json& args) {
    if (took(clerk_.Act(draft, {{"action", "shortcut"}, {"name", name}, {"args", args}}),
             "shortcut " + name) != Step::Served) {
      return Step::Lost;
    }
    return Pass(draft);
  }

  // Ends the entry with Save, runs the durable save as `operation` and
  // answers its questions: `company` for a servicing company, Job for
  // Save As, the rest as they stand. Served once the save is complete.
  Step Save(const std::string& draft, const std::string& operation, const std::string& company) {
    if (before_save) before_save();
    // Save, its confirmation and what the entry asks on the way; a
    // dialog (a company) may stand open before Save is pressed.
    for (int i = 0; i < 12 && !clerk_.Entry().value("ready", false); ++i) {
      const json question = clerk_.Entry().value("question", json());
      std::string said, what;
      if (!question.is_object()) {
        said = clerk_.Act(draft, {{"action", "save"}});
        what = "save";
      } else if (question.contains("dialog")) {
        json step = answerDialog ? answerDialog(question) : json();
        if (step.is_null()) step = {{"action", "next"}, {"text", company}};
        step["revision"] = question["dialog"]["draft"]["revision"];
        said = clerk_.Act(draft, {{"action", "dialog"}, {"dialog", step}});
        what = "dialog " + question.value("id", "");
      } else {
        said = clerk_.Press(draft, Pick(question));
        what = "answer " + question.dump();
      }
      if (took(said, what) != Step::Served) return Step::Lost;
    }
    if (!clerk_.Entry().value("ready", false)) return stuck("the save is not ready");
    const std::string begun =
        clerk_.Post("/api/saves/" + draft, {{"operation", operation},
                                            {"fingerprint", ""},
                                            {"revision", clerk_.last["draft"]["revision"]},
                                            {"serial", clerk_.last["entry"]["serial"]}});
    if (took(begun, "begin the save") != Step::Served) return Step::Lost;
    clerk_.command = json::parse(begun.substr(4));
    for (int i = 0; i < held_questions && !clerk_.command.value("complete", false); ++i) {
      const json question = clerk_.command["entry"]["question"];
      std::string said;
      if (question.contains("dialog")) {
        json step = answerDialog ? answerDialog(question) : json();
        if (step.is_null()) {
          step = question["id"] == "save_company" ? json{{"action", "next"}, {"text", company}}
                                                  : json{{"action", "accept"}};
        }
        said = clerk_.DialogStep(step);
      } else if (question["id"] == "save_as") {
        const std::string chosen = choose ? choose(question) : "";
        said = clerk_.Answer(chosen.empty() ? "J" : chosen);
      } else {
        said = clerk_.Answer(Pick(question));
      }
      if (took(said, "held save " + question.dump()) != Step::Served) return Step::Lost;
    }
    if (gives_up && !clerk_.command.value("complete", false)) {
      // A question that comes back however it is answered: the clerk
      // gives the save up.
      refused = "the save still asks after " + std::to_string(held_questions) +
                " answers: " + clerk_.command["entry"]["question"].dump().substr(0, 1500);
      (void)clerk_.Post("/api/command/" + clerk_.command["invocation"].get<std::string>() + "/close",
                        json::object());
      return Step::Lost;
    }
    const json& result = clerk_.command["result"];
    // A save that a stop cut before it wrote anything is answered so.
    const bool stopped = stopping != nullptr && stopping->load();
    if ((refusable || stopped) && clerk_.command.value("complete", false) &&
        result.value("outcome", "") != "done") {
      refused = "the save: " + clerk_.command.dump();
      const std::string closed = clerk_.Post(
          "/api/command/" + clerk_.command["invocation"].get<std::string>() + "/close",
          json::object());
      if (!closed.starts_with("200 ")) {
        if (!stopped) ADD_FAILURE() << "close the refused save: " << closed;
      } else if (const json reopened = json::parse(closed.substr(4)); reopened.contains("editing")) {
        // The form reopened for correction, where the user goes on.
        clerk_.last = reopened["editing"];
      }
      return Step::Lost;
    }
    if (!clerk_.command.value("complete", false) || result.value("outcome", "") != "done") {
      ADD_FAILURE() << "the save did not complete: " << clerk_.command.dump();
      return Step::Lost;
    }
    // The user is told the save is done: from here it must survive.
    if (on_done) on_done();
    const std::string closed = clerk_.Post(
        "/api/command/" + clerk_.command["invocation"].get<std::string>() + "/close",
        json::object());
    return took(closed, "close the save");
  }

 private:
  // Entry that went otherwise than the desk's script: a refusal when
  // refusals are no fault, else a failure of the test.
  Step stuck(const std::string& what) {
    if (refusable) {
      json entry = clerk_.Entry();
      if (entry.is_object()) {
        entry.erase("values");
        entry.erase("fields");
      }
      refused = what + ": " + entry.dump().substr(0, 2000);
      return Step::Lost;
    }
    ADD_FAILURE() << what << ": " << clerk_.last.dump();
    return Step::Lost;
  }

  Step begin(const json& row, const std::string& form, std::string& draft) {
    clerk_.last = json{{"draft", row}};
    draft = row.value("draft", "");
    this->draft = draft;
    const std::string said = clerk_.Post(
        "/api/entry/" + draft + "/begin", {{"form", form}, {"revision", row["revision"]}});
    if (took(said, "begin " + form) != Step::Served) return Step::Lost;
    clerk_.last = json::parse(said.substr(4));
    return Pass(draft);
  }

  Clerk& clerk_;
};

// The environment `base` with the entries of `extra` added, each in place
// of an entry of the same name.
inline std::vector<std::string> withEnv(std::vector<std::string> base,
                                 const std::vector<std::string>& extra) {
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(base, [&](const std::string& had) { return had.starts_with(name); });
    base.push_back(entry);
  }
  return base;
}

// A workspace copy served by the program, started and killed again and
// again, with what was answered of it.
class Shop {
 public:
  Shop() : own_(std::make_unique<Machine>()), machine_(*own_), dir_(machine_.workspace()),
           server_(dir_), link_(server_) {}
  explicit Shop(Machine& machine)
      : machine_(machine), dir_(machine.workspace()), server_(dir_), link_(server_) {}

  const std::string& dir() const { return dir_; }
  ServerMode& server() { return server_; }
  ProgramLink& link() { return link_; }
  Machine& machine() { return machine_; }

  // Options the program starts with beside the server's own, such as
  // "-contracts".
  std::vector<std::string> options;

  // Starts the program with `env` added. An entry "QS_KILL_DRAIN_PORT"
  // alone gets the shop's port, which Listening may change.
  std::unique_ptr<Program> Start(const std::vector<std::string>& env = {}) {
    env_ = env;
    std::vector<std::string> given = env;
    for (std::string& entry : given) {
      if (entry == kDrainPort) entry += "=" + std::to_string(server_.port());
    }
    std::vector<std::string> args = options;
    std::ranges::copy(server_.args(), std::back_inserter(args));
    return std::make_unique<Program>(args, withEnv(machine_.env(), given));
  }
  // Whether the program listens, waiting up to a minute. One that found
  // its port taken is started again on another.
  bool Listening(std::unique_ptr<Program>& program) {
    return listensOrStartsAgain(
        program, [&](Program& p) { return server_.connect(p) != nullptr; },
        [&] {
          server_.Repick();
          return Start(env_);
        });
  }

  static constexpr std::string_view kDrainPort = "QS_KILL_DRAIN_PORT";

 private:
  std::unique_ptr<Machine> own_;
  Machine& machine_;
  std::string dir_;
  ServerMode server_;
  ProgramLink link_;
  std::vector<std::string> env_;
};


}  // namespace quillstone::zarerid::testing

#endif  // CMD_QUILLSTONE_ZARERID_DESK_TESTING_H_
