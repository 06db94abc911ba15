// A signed-in user of the product host for the loopback tests of the
// product's files: it starts a session frame and drives held drafts, their
// entry, Notes windows and durable saves through the routes the browser
// shell calls, each action built on the last answer as the shell builds
// it.
#ifndef QUILLSTONE_QSHOST_CLERK_TEST_UTIL_H_
#define QUILLSTONE_QSHOST_CLERK_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <string_view>

#include "quillstone/qshost/link_test_util.h"

namespace quillstone::qshost::testing {

class Clerk {
 public:
  using json = nlohmann::json;

  // Signs in as `user`, choosing the password `fresh` when one is
  // required.
  Clerk(Link& live, std::string_view user, std::string_view password,
        std::string_view fresh = "")
      : live_(live) {
    cookie_ = SignIn(live_, user, password, fresh);
    EXPECT_FALSE(cookie_.empty()) << user << " did not sign in";
    const json started = Ok(Post("/api/session/start", json::object()));
    scope_ = started.value("scope", "");
    businessDate = started.value("business_date", "");
    EXPECT_FALSE(scope_.empty()) << started.dump();
  }

  // One request in the session frame; the answer as "status body".
  std::string Post(const std::string& target, const json& body) {
    return call("POST", target, body.dump());
  }
  std::string Get(const std::string& target) { return call("GET", target, ""); }

  // The JSON of a 200 answer; fails the test on any other.
  static json Ok(const std::string& said) {
    EXPECT_TRUE(said.starts_with("200 ")) << said;
    return said.starts_with("200 ") ? json::parse(said.substr(4)) : json();
  }

  // A new draft of `entity` in entry on its first form; answers the draft.
  std::string New(const std::string& entity, const std::string& form = "") {
    const json row = Ok(Post("/api/new/" + entity, json::object()));
    return begin(row, form);
  }
  // The stored record `id` of `entity` held and in entry.
  std::string Edit(const std::string& entity, const json& id, const std::string& form = "") {
    const json row = Ok(Post("/api/open/" + entity, json{{"id", id}}));
    return begin(row, form);
  }
  // The stored record `id` held idle; answers the draft.
  std::string Open(const std::string& entity, const json& id) {
    last = Ok(Post("/api/open/" + entity, json{{"id", id}}));
    return last.value("draft", "");
  }

  // One entry action built on `last`; a success becomes `last`.
  std::string Act(const std::string& draft, json body) {
    body["revision"] = last["draft"]["revision"];
    body["serial"] = last["entry"]["serial"];
    return keep(Post("/api/entry/" + draft, body));
  }
  // Jumps to `field`, leaving the active one as it is.
  void Jump(const std::string& draft, const std::string& field) {
    if (Entry()["active"] == field) return;
    const std::string said = Act(draft, {{"action", "jump"}, {"field", field}});
    ASSERT_TRUE(said.starts_with("200 ")) << said;
    ASSERT_EQ(Entry()["active"], field) << last.dump();
  }
  // Types `text` into `field` and leaves it forward; answers the step.
  std::string Type(const std::string& draft, const std::string& field, const std::string& text) {
    Jump(draft, field);
    return Act(draft, {{"action", "next"}, {"text", text}});
  }
  // Presses `button` on the question the entry asks.
  std::string Press(const std::string& draft, const std::string& button) {
    const json& question = Entry()["question"];
    return Act(
        draft,
        {{"action", "answer"},
         {"answer", {{"id", question["id"]}, {"facts", question["facts"]}, {"button", button}}}});
  }
  // The entry state of `last`.
  json& Entry() { return last["entry"]; }

  // Opens the Notes window of `draft` on the coordinates its status gives.
  std::string OpenNotes(const std::string& draft) {
    const json status = Ok(Get("/api/notes/" + draft));
    json body{{"revision", status["revision"]}, {"serial", status["serial"]}};
    if (status["parent"].contains("line")) {
      body["line_revision"] = status["parent"]["line"]["draft"]["revision"];
    }
    return keep(Post("/api/notes/" + draft + "/open", body));
  }
  // Closes the Notes window open in `last`, storing its rows with `save`.
  std::string CloseNotes(const std::string& draft, bool save) {
    return keep(Post("/api/notes/" + draft + "/close", {{"revision", last["draft"]["revision"]},
                                                        {"serial", last["entry"]["serial"]},
                                                        {"save", save}}));
  }
  // Begins row `index` (-1: a new one) of `relation` under `routes`
  // ("/api/entry/" or "/api/notes/").
  std::string BeginRow(const std::string& routes, const std::string& draft,
                       const std::string& relation, int index) {
    json body{{"relation", relation},
              {"index", index},
              {"text", Entry()["buffer"]},
              {"revision", last["draft"]["revision"]},
              {"serial", last["entry"]["serial"]}};
    return keep(Post(routes + draft + "/line/begin", body));
  }
  // One step of the open row under `routes`.
  std::string RowStep(const std::string& routes, const std::string& draft, json body) {
    body["revision"] = last["draft"]["revision"];
    body["serial"] = last["entry"]["serial"];
    body["line_revision"] = last["line"]["draft"]["revision"];
    return keep(Post(routes + draft + "/line", body));
  }

  // Ends the entry with Save and its confirmation, then runs the durable
  // save; answers the save's begin. `command` holds the invocation. With
  // `accept`, the entry's other questions on the way (a blank or odd
  // field kept) are answered Yes, as a user keeping what is stored would.
  std::string Save(const std::string& draft, bool accept = false) {
    const std::string asked = Act(draft, {{"action", "save"}});
    if (!asked.starts_with("200 ")) return asked;
    return Finish(draft, accept, asked);
  }
  // Save's part after the entry's own save step: the questions on the way
  // answered as Save answers them, then the durable save. `asked` is the
  // answer of the step that led here.
  std::string Finish(const std::string& draft, bool accept, std::string asked = "200 ") {
    for (int i = 0; i < 40 && !Entry().value("ready", false) && Entry().contains("question"); ++i) {
      const bool confirm = Entry()["question"]["id"] == "tessaly.save";
      if (!confirm && !accept) return asked;
      const std::string pressed = Press(draft, confirm ? "save" : "yes");
      if (!pressed.starts_with("200 ")) return pressed;
    }
    if (!Entry().value("ready", false)) return asked;
    const std::string said = Post("/api/saves/" + draft, {{"operation", operation()},
                                                          {"fingerprint", ""},
                                                          {"revision", last["draft"]["revision"]},
                                                          {"serial", last["entry"]["serial"]}});
    if (said.starts_with("200 ")) command = json::parse(said.substr(4));
    return said;
  }
  // Answers the held save's questions as a user would until it ends: each
  // dialog's field with what it proposes (`company` for the company a
  // document serves), each question with what `buttons` holds under its
  // ID, else its default.
  std::string AnswerAll(const std::string& company,
                        const std::map<std::string, std::string>& buttons = {}) {
    for (int asked = 0; asked < 40 && command["result"]["outcome"].is_null(); ++asked) {
      const json question = command["entry"]["question"];
      if (!question.is_object()) return "no question: " + command.dump();
      const std::string said =
          question.contains("dialog")
              ? DialogStep({{"action", "next"},
                            {"text", question["id"].get<std::string>().ends_with("_company")
                                         ? json(company)
                                         : question["dialog"]["entry"]["buffer"]}})
              : Answer(buttons.contains(question.value("id", ""))
                           ? buttons.at(question.value("id", ""))
                           : question.value("default", ""));
      if (!said.starts_with("200 ")) return said;
    }
    return "200 " + command.dump();
  }
  // Presses `button` on the question the held save asks.
  std::string Answer(const std::string& button) {
    const json& question = command["entry"]["question"];
    json body{
        {"action", "answer"},
        {"answer", {{"id", question["id"]}, {"facts", question["facts"]}, {"button", button}}},
        {"serial", command["serial"]}};
    if (command.contains("draft")) body["revision"] = command["draft"]["revision"];
    return held(body);
  }
  // One step of the dialog the held command's question opens; a success
  // becomes `command`.
  std::string DialogStep(json step) {
    step["revision"] = command["entry"]["question"]["dialog"]["draft"]["revision"];
    return held({{"action", "dialog"},
                 {"dialog", step},
                 {"serial", command["serial"]},
                 {"revision", command["draft"]["revision"]}});
  }
  // Closes the held save; answers the close (its "saved" draft, or the
  // form reopened for correction under "editing").
  json Close() {
    return Ok(Post("/api/command/" + command["invocation"].get<std::string>() + "/close",
                   json::object()));
  }

  // The schema the user is served, read once.
  const json& Schema() {
    if (schema_.is_null()) schema_ = Ok(Get("/api/schema"));
    return schema_;
  }

  // The session's business date, as its frame started.
  std::string businessDate;
  // The last answer of an entry route.
  json last;
  // The last answer of the held save.
  json command;

 private:
  std::string begin(const json& row, std::string form) {
    last = json{{"draft", row}};
    const std::string draft = row.value("draft", "");
    if (form.empty()) form = firstForm(row.value("entity", ""));
    const std::string said = keep(
        Post("/api/entry/" + draft + "/begin", {{"form", form}, {"revision", row["revision"]}}));
    EXPECT_TRUE(said.starts_with("200 ")) << said;
    return draft;
  }
  // The first form of `entity` in the schema.
  std::string firstForm(const std::string& entity) {
    for (const json& e : Schema()["entities"]) {
      if (e.value("name", "") == entity && e.contains("forms") && !e["forms"].empty()) {
        return e["forms"][0].value("name", "");
      }
    }
    ADD_FAILURE() << entity << " has no form in the schema";
    return "";
  }
  // One request to the held command; a success becomes `command`.
  std::string held(const json& body) {
    const std::string said = Post("/api/command/" + command["invocation"].get<std::string>(), body);
    if (said.starts_with("200 ")) command = json::parse(said.substr(4));
    return said;
  }
  std::string keep(std::string said) {
    if (said.starts_with("200 ")) last = json::parse(said.substr(4));
    return said;
  }
  std::string operation() { return "qshost-test-" + std::to_string(++operations_); }
  std::string call(std::string method, const std::string& target, std::string body) {
    tessaly::web::http::ClientRequest request{.method = std::move(method), .target = target};
    request.headers.Set("Cookie", cookie_);
    if (!scope_.empty()) request.headers.Set("X-Tessaly-Session", scope_);
    if (request.method != "GET") request.headers.Set("Content-Type", "application/json");
    request.body = std::move(body);
    const tessaly::web::http::ClientResponse got = live_.Do(std::move(request));
    std::string text = got.body;
    while (text.ends_with('\n')) text.pop_back();
    return std::to_string(got.status) + " " + text;
  }

  Link& live_;
  std::string cookie_;
  std::string scope_;
  json schema_;
  int operations_ = 0;
};

}  // namespace quillstone::qshost::testing

#endif  // QUILLSTONE_QSHOST_CLERK_TEST_UTIL_H_
