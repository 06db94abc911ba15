// Times the product's order work at a shop's size: the release program in
// server mode on a generated workspace, driven over loopback HTTPS as the
// browser shell drives it, one clerk at a time.
//
//   order_work PROGRAM ROUNDS SIZE=DIR...
//   order_work PROGRAM ROUNDS --desks 2 SIZE=DIR...
//
// With --desks 2 only two desks are timed: two programs on each workspace,
// desk A's open, begin, search, field step and save of an order right
// after desk B saved another and alone (after the same pause, B idle),
// printed as "step=NAME_alone" and "step=NAME_after_other ... ratio=R", R
// against A alone in the same run.
//
// Each DIR is a fresh workspace of SIZE orders (scripts/workspace-gen),
// which the run changes. For each, in turn: the program is started with
// -server and each step runs ROUNDS times (sign-in; a search page by
// customer name and by job number; the first page of all orders by job
// number and the last, reached from the page before it; open an order;
// begin editing; a field step; change a service line; add a technician;
// the save with its questions, also in its phases: the first save step,
// all entry steps, the durable save; a new order by phone with two catalog
// lines; post it; a cash-register receipt; the calendar window of the
// report day's week; the day list, the
// end-of-day register and the booking list reports, and the receivables,
// which read every order); the program's resident memory before the receivables and after
// them (rss, rss_after_receivables). With
// the program stopped, in process: the same field step by the engine on
// the workspace held open, and a direct write of the same records as a
// saved order (the order, two lines, a technician, the customer and the
// order counter) through the DBF store in one unit of work. Prints one
// line per step and size:
//
//   order_work step=NAME orders=N ms=MEDIAN ratio=R
//
// R is the step's median over its median at the first size given (1,000
// orders as scripts/bench runs it). At each size also the ratios
// save_over_direct, field_step_over_engine and last_page_over_first, and
// the receivables' time per 1,000 orders (receivables_per_1000_orders).
// Beside the medians, what the first requests after the start cost: the
// first search page after the sign-in (first_search, the median over
// every program the run starts), the calendar week's
// board the first time, after the rounds of the order work and before the
// posts and receipts (first_calendar_week), and the first rounds of the
// name search, of the open and of the calendar week, the first after
// those saves (search_name_first_round, open_first_round,
// calendar_week_first_round); and the jobs on the calendar week's board
// (calendar_week_jobs, the same at every size of a generated workspace).
// Then a start right after the program's own last save, and one once the
// tables stood quiet for 3 seconds, each timing the begin of an order and
// the calendar week round by round (begin_after_restart,
// calendar_week_after_restart, begin_after_quiet_restart,
// calendar_week_after_quiet_restart; begin_restart_over_quiet and
// calendar_week_restart_over_quiet, their ratios). A step the program
// cannot complete, or that waits longer than a request's
// budget, prints its reason on standard error and "ms=failed"; a step
// whose round takes longer than the round cap takes no further rounds,
// which standard error says.
#include <fmt/format.h>
#include <signal.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The workspace that the in-process entry copies: the one being timed.
namespace {
std::string engine_source;
}  // namespace
#define QS_WORKSPACE engine_source

#include "bench/key_variables.h"
#include "bench/report_day.h"
#include "cmd/quillstone-zarerid/process_testing.h"
#include "quillstone/legacy/register.h"
#include "quillstone/qshost/link_test_util.h"
#include "quillstone/tessalyqs/admin/workspace.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/orders/order_entry_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/context.h"
#include "tessaly/base/hash.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"
#include "tessaly/web/http/client.h"
#include "xbase/env.h"
#include "xbase/session.h"
#include "xbase/table.h"
#include "xbase/work_area.h"

namespace {

namespace fs = std::filesystem;
namespace http = tessaly::web::http;
namespace qshost = quillstone::qshost;
namespace zt = quillstone::zarerid::testing;
namespace value = tessaly::value;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr const char* kUser = "SUPERVISOR";
constexpr const char* kPassword = "master";
using quillstone::bench::kDayBefore;
using quillstone::bench::kReportDay;

// A step that the program refused or answered unexpectedly.
struct stepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The budget of one request: a step that waits longer for an answer fails
// with its reason, and the run goes on.
constexpr std::chrono::seconds kRequestBudget{600};
// A step whose round took longer than this takes no further rounds at that
// size; its figure is then the median of the rounds it took, and the steps
// that build on it take no further rounds either.
constexpr double kRoundCapMs = 60'000;

// The program in server mode on one workspace, with a home of its own;
// what it writes on standard error is read as it comes, so that the pipe
// never fills and stops it.
class server {
 public:
  server(const std::string& program, const std::string& dir, const std::string& home)
      : mode_(dir),
        env_{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
             "XDG_CACHE_HOME=" + home + "/cache", "PATH=/usr/bin:/bin"} {
    fs::create_directories(home);
    process_ = std::make_unique<zt::Program>(mode_.args(), env_, zt::Input::Bytes, "",
                                             program.c_str());
    if (mode_.connect(*process_, std::chrono::seconds(600)) == nullptr) {
      throw stepFailure("the server did not listen: " + zt::messages(process_->Err()));
    }
    reader_ = std::jthread([this](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        {
          const std::lock_guard lock(err_mu_);
          (void)process_->Err();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~server() { Stop(); }
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  void Stop() { end(SIGTERM); }
  // Ends the program at once, as a power cut or the system's kill does:
  // nothing of a clean stop runs.
  void Kill() { end(SIGKILL); }
  bool Ended() { return !process_ || process_->Ended(); }

  // VmRSS in kB.
  long ResidentKB() const { return statusKB("VmRSS:"); }
  // VmHWM in kB: the most the program has held resident since its start.
  long PeakKB() const { return statusKB("VmHWM:"); }

  const zt::ServerMode& mode() const { return mode_; }

  // The last `bytes` of what the program wrote on standard error.
  std::string Log(std::size_t bytes = 4000) {
    const std::lock_guard lock(err_mu_);
    const std::string& all = process_->Err();
    return all.substr(all.size() > bytes ? all.size() - bytes : 0);
  }

 private:
  // The figure in kB of the line of /proc/PID/status that begins with
  // `key`; 0 when there is none.
  long statusKB(std::string_view key) const {
    std::ifstream in("/proc/" + std::to_string(process_->pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
  }

  void end(int signal) {
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
    if (!process_ || process_->Ended()) return;
    process_->Signal(signal);
    (void)process_->Wait(std::chrono::seconds(60));
  }

  std::mutex err_mu_;
  zt::ServerMode mode_;
  std::vector<std::string> env_;
  std::unique_ptr<zt::Program> process_;
  std::jthread reader_;
};

// The browser's connection to the program: one kept open, as a browser
// keeps it, opened again after a failure; a response of status 0 when
// the program did not answer within the budget.
class keptLink final : public qshost::testing::Link {
 public:
  explicit keptLink(const server& s) : server_(s) {}

  http::ClientResponse Do(http::ClientRequest request) override {
    http::ClientRequest sent =
        server_.mode().request(request.method, request.target, std::move(request.body));
    for (const auto& [name, value] : request.headers.fields()) sent.headers.Set(name, value);
    if (!client_) {
      auto connected = http::Client::Connect(
          "127.0.0.1", static_cast<std::uint16_t>(server_.mode().port()), true);
      if (!connected) return {};
      client_ = std::move(*connected);
      client_->timeout = kRequestBudget;
    }
    auto answer = client_->Do(sent);
    if (!answer) {
      client_.reset();
      return {};
    }
    received += answer->body.size();
    return std::move(*answer);
  }

  // The bytes of every answer's body so far.
  std::uintmax_t received = 0;

 private:
  const server& server_;
  std::unique_ptr<http::Client> client_;
};

// A signed-in clerk: the session's cookie and frame, and the last answer
// of the entry routes, each action built on it as the shell builds it.
class clerk {
 public:
  explicit clerk(qshost::testing::Link& link) : link_(link) {}

  json Call(const std::string& method, const std::string& target, const json& body = nullptr,
            int* status = nullptr) {
    http::ClientRequest request{.method = method, .target = target};
    if (!cookie_.empty()) request.headers.Set("Cookie", cookie_);
    if (!scope_.empty()) request.headers.Set("X-Tessaly-Session", scope_);
    if (method != "GET") request.body = body.is_null() ? "{}" : body.dump();
    // A report's run tells its progress to a browser that follows it, as
    // lines before the answer's own.
    const bool running = follow && method == "POST" &&
                         ((target.starts_with("/api/report-prompt/") && target.ends_with("/run")) ||
                          target.starts_with("/api/report-run/"));
    if (running) request.headers.Set("Accept", "application/x-ndjson");
    http::ClientResponse answer = link_.Do(std::move(request));
    if (running && answer.headers.Get("Content-Type") == "application/x-ndjson") {
      std::istringstream lines(answer.body);
      for (std::string text; std::getline(lines, text);) {
        const json line = json::parse(text, nullptr, false);
        if (line.contains("progress")) ++progress;
        if (line.contains("result")) {
          answer.status = line.value("status", 0);
          answer.body = line["result"].dump();
        }
      }
    }
    if (answer.status == 0) {
      throw stepFailure(method + " " + target + ": no answer within " +
                        std::to_string(kRequestBudget.count()) + " s");
    }
    if (const std::string set = answer.headers.Get("Set-Cookie"); !set.empty()) {
      cookie_ = set.substr(0, set.find(';'));
    }
    if (status != nullptr) {
      *status = answer.status;
    } else if (answer.status != 200) {
      throw stepFailure(method + " " + target + " " + (body.is_null() ? "" : body.dump()) + ": " +
                        std::to_string(answer.status) + " " + answer.body.substr(0, 600));
    }
    return answer.body.empty() ? json() : json::parse(answer.body, nullptr, false);
  }

  void SignIn() {
    scope_.clear();
    cookie_ = qshost::testing::SignIn(link_, kUser, kPassword);
    if (cookie_.empty()) {
      http::ClientRequest again{.method = "POST", .target = "/api/signin"};
      again.body = json{{"User", kUser}, {"Password", kPassword}}.dump();
      const http::ClientResponse said = link_.Do(std::move(again));
      throw stepFailure("the sign-in set no cookie: " + std::to_string(said.status) + " " +
                        said.body.substr(0, 300));
    }
    scope_ = Call("POST", "/api/session/start", json::object()).value("scope", "");
  }

  const json& Schema() {
    if (schema_.is_null()) schema_ = Call("GET", "/api/schema");
    return schema_;
  }
  const json* Entity(const std::string& name) {
    for (const json& e : Schema()["entities"]) {
      if (e.value("name", "") == name) return &e;
    }
    return nullptr;
  }

  // The draft of `row` in entry on its entity's first form.
  std::string Begin(const json& row) {
    last = json{{"draft", row}};
    const std::string draft = row.value("draft", "");
    const json* entity = Entity(row.value("entity", ""));
    if (entity == nullptr || !entity->contains("forms") || (*entity)["forms"].empty()) {
      throw stepFailure("no form for " + row.value("entity", ""));
    }
    last = Call("POST", "/api/entry/" + draft + "/begin",
                {{"form", (*entity)["forms"][0].value("name", "")}, {"revision", row["revision"]}});
    return draft;
  }
  json& Entry() { return last["entry"]; }
  std::string Active() { return Entry().value("active", ""); }
  bool Asking() { return Entry().contains("question") && Entry()["question"].is_object(); }
  void Act(const std::string& draft, json body) {
    body["revision"] = last["draft"]["revision"];
    body["serial"] = last["entry"]["serial"];
    last = Call("POST", "/api/entry/" + draft, body);
  }
  void Press(const std::string& draft, const std::string& button) {
    const json question = Entry()["question"];
    Act(draft,
        {{"action", "answer"},
         {"answer", {{"id", question["id"]}, {"facts", question["facts"]}, {"button", button}}}});
  }
  // One step of the dialog the entry's question opened.
  void DialogStep(const std::string& draft, json step) {
    step["revision"] = Entry()["question"]["dialog"]["draft"]["revision"];
    Act(draft, {{"action", "dialog"}, {"dialog", step}});
  }
  // The button a clerk takes on `question` when nothing else is said: its
  // default, else its first.
  static std::string Default(const json& question) {
    std::string button = question.value("default", "");
    const json buttons = question.value("buttons", json::array());
    if (button.empty() && !buttons.empty()) button = buttons[0].value("id", "");
    return button;
  }
  static bool HasButton(const json& question, const std::string& id) {
    for (const json& b : question.value("buttons", json::array())) {
      if (b.value("id", "") == id) return true;
    }
    return false;
  }
  // The questions on the way: a blank header field is left blank, the
  // question whether to mark a job invoiced takes `invoice`, a dialog is
  // accepted as it opened, any other question takes its default.
  // A Help list the entry waits on: its first row chosen, or the row the
  // list is positioned at.
  bool Listing() { return !Entry().value("lookup", std::string()).empty() && !Asking(); }
  void Choose(const std::string& draft) {
    const std::string pin = "draft=" + draft +
                            "&revision=" + last["draft"]["revision"].dump() +
                            "&serial=" + last["entry"]["serial"].dump();
    const json page = Call("GET", "/api/help/" + last["draft"].value("entity", std::string()) +
                                      "/" + Active() + "?" + pin);
    const json rows = page.value("rows", json::array());
    if (rows.empty()) throw stepFailure("an empty Help list at " + Active());
    const std::int64_t at = page.value("selected", std::int64_t{0});
    const json& row = at >= 1 && at <= static_cast<std::int64_t>(rows.size()) ? rows[at - 1] : rows[0];
    json body = {{"value", row["values"][page.value("returns", std::string())]},
                 {"revision", last["draft"]["revision"]},
                 {"serial", last["entry"]["serial"]}};
    if (!page.value("distinct", false)) {
      body["id"] = row["id"];
      body["version"] = row["version"];
    }
    last = Call("POST", "/api/entry/" + draft + "/select", body);
  }
  void Settle(const std::string& draft, const std::string& invoice = "no") {
    for (int asked = 0; asked < 12 && (Asking() || Listing()); ++asked) {
      if (Listing()) {
        Choose(draft);
        continue;
      }
      const json question = Entry()["question"];
      if (question.contains("dialog")) {
        DialogStep(draft, {{"action", "accept"}});
        continue;
      }
      const std::string id = question.value("id", "");
      std::string button = Default(question);
      if (id.starts_with("qs.order.header.blank.") && HasButton(question, "yes")) button = "yes";
      if (id.find("invoice") != std::string::npos && HasButton(question, invoice)) button = invoice;
      Press(draft, button);
    }
  }
  void Jump(const std::string& draft, const std::string& field) {
    if (Active() == field) return;
    Act(draft, {{"action", "jump"}, {"field", field}});
    Settle(draft);
    if (Active() != field) throw stepFailure("cannot reach " + field + " (at " + Active() + ")");
  }
  // Types `text` into `field` and leaves it forward.
  void Type(const std::string& draft, const std::string& field, const std::string& text) {
    Jump(draft, field);
    Act(draft, {{"action", "next"}, {"text", text}, {"edited", true}});
    Settle(draft);
  }
  // Presses Enter until the cursor's field is one that `reached` accepts.
  void Until(const std::string& draft, const std::function<bool(const std::string&)>& reached,
             const std::string& what, const std::string& invoice = "no") {
    for (int moves = 0; moves < 400 && !reached(Active()); ++moves) {
      Act(draft, {{"action", "next"}});
      Settle(draft, invoice);
    }
    if (!reached(Active())) throw stepFailure(what + " not reached");
  }
  // The text the entry shows in `field`.
  std::string Shown(const std::string& field) {
    for (const json& f : Entry().value("fields", json::array())) {
      if (f.value("name", "") == field) {
        if (f.contains("text") && f["text"].is_string()) return f["text"];
        if (f.contains("value") && f["value"].is_string()) return f["value"];
        return "";
      }
    }
    return "";
  }

  // The phases of one save, in ms, as the client sees them apart:
  // - first: the entry's Save action alone, one request (the entry's
  //   save checks up to its first question, or to ready);
  // - entry: from that action through the answers to the entry's
  //   questions until the entry is ready to save (the first included);
  // - durable: the save command, from its start through the held
  //   command's questions (company, Save As, attributes) to the answer
  //   that completes it with the durable write, and its close.
  struct savePhases {
    double first = 0, entry = 0, durable = 0;
  };

  // Save with its questions, the held save with its questions (the
  // servicing company `company`, a job in Save As, any dialog as it
  // opened) and its close; its phases into `phases` when given.
  //
  // The host tests' Clerk (Save and AnswerAll, clerk_test_util.h) answers
  // the same questions otherwise, on purpose: it takes each question's
  // default, retypes what a dialog proposes and reports a refusal as a
  // test expectation with the answer's text. Here a save must end as a
  // job on every workspace, so Save As takes "J" and the invoice question
  // what the caller says, a question without a default takes its first
  // button, and a refusal ends the step with its reason while the run
  // goes on at the other steps and sizes.
  json Save(const std::string& draft, const std::string& company = "01",
            const std::string& invoice = "no", savePhases* phases = nullptr) {
    const auto start = clock_type::now();
    Act(draft, {{"action", "save"}});
    const auto first = clock_type::now();
    for (int i = 0; i < 20 && !Entry().value("ready", false) && Asking(); ++i) {
      const json question = Entry()["question"];
      if (question.contains("dialog")) {
        DialogStep(draft, question.value("id", "").ends_with("_company")
                              ? json{{"action", "next"}, {"text", company}}
                              : json{{"action", "accept"}});
        continue;
      }
      std::string button = Default(question);
      for (const char* yes : {"yes", "save"}) {
        if (HasButton(question, yes)) button = yes;
      }
      // Whether to mark the job invoiced: as the caller says.
      if (question.value("id", "").find("invoice") != std::string::npos &&
          HasButton(question, invoice)) {
        button = invoice;
      }
      Press(draft, button);
    }
    if (!Entry().value("ready", false)) {
      throw stepFailure("the entry is not ready to save: " + last.dump().substr(0, 600));
    }
    const auto ready = clock_type::now();
    json command = Call("POST", "/api/saves/" + draft,
                        {{"operation", operation + std::to_string(++operations_)},
                         {"fingerprint", ""},
                         {"revision", last["draft"]["revision"]},
                         {"serial", last["entry"]["serial"]}});
    for (int i = 0; i < 10 && !command.value("complete", false); ++i) {
      const json question = command["entry"]["question"];
      json body = {{"serial", command["serial"]}};
      if (command.contains("draft")) body["revision"] = command["draft"]["revision"];
      if (question.contains("dialog")) {
        json step = question.value("id", "").ends_with("_company")
                        ? json{{"action", "next"}, {"text", company}}
                        : json{{"action", "accept"}};
        step["revision"] = question["dialog"]["draft"]["revision"];
        body["action"] = "dialog";
        body["dialog"] = step;
      } else {
        std::string button = Default(question);
        if (question.value("id", "") == "save_as" && HasButton(question, "J")) button = "J";
        body["action"] = "answer";
        body["answer"] = {{"id", question["id"]}, {"facts", question["facts"]}, {"button", button}};
      }
      command = Call("POST", "/api/command/" + command["invocation"].get<std::string>(), body);
    }
    if (!command.value("complete", false)) {
      throw stepFailure("the save kept asking: " + command.dump().substr(0, 600));
    }
    const json result = command["result"];
    json closed =
        Call("POST", "/api/command/" + command["invocation"].get<std::string>() + "/close",
             json::object());
    if (result.value("outcome", "") != "done") {
      throw stepFailure("the save ended " + result.dump().substr(0, 600));
    }
    if (phases != nullptr) {
      *phases = {.first = ms(first - start),
                 .entry = ms(ready - start),
                 .durable = ms(clock_type::now() - ready)};
    }
    return closed;
  }
  // Closes the draft; a dialog or Help list left open by a failed step is
  // cancelled first, so that the session is free for what follows.
  void Close(const std::string& draft) {
    int status = 0;
    if (Asking() && Entry()["question"].contains("dialog")) {
      json step = {{"action", "cancel"},
                   {"revision", Entry()["question"]["dialog"]["draft"]["revision"]}};
      const json said = Call("POST", "/api/entry/" + draft,
                             {{"action", "dialog"},
                              {"dialog", step},
                              {"revision", last["draft"]["revision"]},
                              {"serial", last["entry"]["serial"]}},
                             &status);
      if (status == 200) last = said;
    }
    if (Listing()) {
      const json said = Call("POST", "/api/entry/" + draft + "/select",
                             {{"cancelled", true},
                              {"revision", last["draft"]["revision"]},
                              {"serial", last["entry"]["serial"]}},
                             &status);
      if (status == 200) last = said;
    }
    Call("POST", "/api/close/" + draft, json::object(), &status);
  }

  // A report run with its parameters as they default, to its end.
  // The bytes a GET of `target` answers.
  std::string Fetch(const std::string& target) {
    http::ClientRequest request{.method = "GET", .target = target};
    if (!cookie_.empty()) request.headers.Set("Cookie", cookie_);
    if (!scope_.empty()) request.headers.Set("X-Tessaly-Session", scope_);
    http::ClientResponse answer = link_.Do(std::move(request));
    if (answer.status != 200) {
      throw stepFailure("GET " + target + ": " + std::to_string(answer.status));
    }
    return std::move(answer.body);
  }

  // The prompt of `reader`, answered `prompt` last, once the clerk has
  // moved to each parameter of `typed` and typed its text there, then
  // accepted the rest.
  json TypePrompt(const std::string& reader, json prompt,
                  const std::map<std::string, std::string>& typed) {
    for (const auto& [field, text] : typed) {
      for (const json& step : {json{{"action", "jump"}, {"field", field}},
                               json{{"action", "next"}, {"text", text}, {"edited", true}}}) {
        json body = step;
        body["revision"] = prompt["draft"]["revision"];
        body["serial"] = prompt["entry"]["serial"];
        prompt = Call("POST", "/api/report-prompt/" + reader, body);
      }
    }
    for (int i = 0; i < 10 && !prompt["entry"].value("done", false); ++i) {
      prompt = Call("POST", "/api/report-prompt/" + reader,
                    {{"action", "accept"},
                     {"revision", prompt["draft"]["revision"]},
                     {"serial", prompt["entry"]["serial"]}});
    }
    return prompt;
  }

  // The first parameter of `typed` whose text `prompt` does not keep, or
  // "" when it keeps them all.
  static std::string Refused(const json& prompt, const std::map<std::string, std::string>& typed) {
    for (const auto& [field, text] : typed) {
      if (prompt["draft"]["values"].value(field, "") != text) return field;
    }
    return "";
  }

  // Runs `report` with its default answers, but for the parameters of
  // `typed`, given the texts a clerk types there; `done`, when given, sees
  // the run's reader and its last answer before the run is closed.
  // `opened` is the body of the prompt's start (the draft of the record a
  // document prints); `accepted`, when given, sees the parameters as they
  // were accepted.
  void Report(const std::string& report,
              const std::function<void(const std::string&, const json&)>& done = {},
              const json& opened = json::object(),
              const std::function<void(const json&)>& accepted = {},
              const json& offer = json(), const std::map<std::string, std::string>& typed = {}) {
    json prompt = Call("POST", "/api/report-prompts/" + report, opened);
    const std::string reader = prompt["reader"];
    // The selection of the record in hand, typed as the shell types it
    // when the report is asked for from the record's form.
    if (offer.is_object() && prompt["entry"].value("active", "") == offer.value("report_field", "") &&
        !prompt["entry"].value("done", false)) {
      prompt = Call("POST", "/api/report-prompt/" + reader,
                    {{"action", "next"},
                     {"text", offer.value("report_selection", "")},
                     {"edited", true},
                     {"revision", prompt["draft"]["revision"]},
                     {"serial", prompt["entry"]["serial"]}});
    }
    prompt = TypePrompt(reader, std::move(prompt), typed);
    if (const std::string refused = Refused(prompt, typed); !refused.empty()) {
      throw stepFailure(report + " took " + refused + " as " +
                        prompt["draft"]["values"].value(refused, json()).dump());
    }
    if (accepted) accepted(prompt);
    json run =
        Call("POST", "/api/report-prompt/" + reader + "/run",
             {{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}});
    for (int i = 0; i < 100000 && !run.value("complete", false); ++i) {
      if (run.contains("entry") && run["entry"].contains("question")) {
        const json question = run["entry"]["question"];
        json body = {{"serial", run["serial"]}, {"revision", run["draft"]["revision"]}};
        if (question.contains("dialog")) {
          // A box the run opens for a value: taken as it opened.
          body["action"] = "dialog";
          body["dialog"] = {{"action", "accept"},
                            {"revision", question["dialog"]["draft"]["revision"]}};
        } else {
          body["action"] = "answer";
          body["answer"] = {{"id", question["id"]},
                            {"facts", question["facts"]},
                            {"button", Default(question)}};
        }
        run = Call("POST", "/api/report-run/" + reader, body);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      run = Call("GET", "/api/report-run/" + reader);
    }
    if (run.value("outcome", "") != "done") {
      throw stepFailure(report + " ended " + run.dump().substr(0, 600));
    }
    if (done) done(reader, run);
    Call("POST", "/api/report-run/" + reader + "/close", json::object());
  }

  json last;
  // Whether report runs are asked for their progress, and how many lines
  // of it they have told.
  bool follow = false;
  long progress = 0;
  // What the identities of the clerk's save operations begin with: one
  // workspace's operations are every desk's.
  std::string operation = "order-work-";

 private:
  qshost::testing::Link& link_;
  std::string cookie_, scope_;
  json schema_;
  int operations_ = 0;
};

// One workspace's figures: each step's milliseconds, round by round.
using figures = std::map<std::string, std::vector<double>>;
using failures = std::map<std::string, std::string>;

// `text` as a query value.
std::string percentEncoded(std::string_view text) {
  std::string out;
  for (const unsigned char ch : text) {
    if (std::isalnum(ch) != 0 || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

// A locating search of ORDERS on the key the search window offers for
// `field`: the query of its first page at `text`, as the shell asks it
// (the key's first part may be the field's seek form).
std::string locate(clerk& c, const std::string& field, const std::string& text) {
  if (const json* orders = c.Entity("ORDERS")) {
    for (const json& key : orders->value("keys", json::array())) {
      const json fields = key.value("fields", json::array());
      if (key.value("name", "") == "by_" + field && !fields.empty()) {
        return "/api/search/ORDERS?key=" + key.value("name", "") +
               "&field=" + fields[0].get<std::string>() + "&op=locate&value=" + percentEncoded(text);
      }
    }
  }
  throw stepFailure("ORDERS has no search key by_" + field);
}

// The calendar window of ORDERS that opens on its own, as the schema lists
// it: the route of its week's requests.
std::string calendarWindow(clerk& c) {
  if (const json* orders = c.Entity("ORDERS")) {
    for (const json& window : orders->value("windows", json::array())) {
      if (window.value("label", "") == "Calendar" && window.value("standalone", false)) {
        return "/api/window/" + std::to_string(window.value("id", -1));
      }
    }
  }
  throw stepFailure("ORDERS has no calendar window of its own");
}

// The open jobs the rounds work on, read before the program opens the
// workspace: the last ones of ORDERS that have service lines and
// technicians, with their numbers and their customers' names and phones.
struct picks {
  std::vector<std::uint32_t> orders;  // record numbers
  std::vector<std::string> numbers, names, phones;
};

picks pick(const std::string& dir, int rounds) {
  picks out;
  auto table = xbase::Table::Open(xbase::Env::Default(), dir + "/ORDERS.DBF",
                                  {.shared = true, .read_only = true});
  if (!table) throw stepFailure(table.error().message());
  auto field = [&](const std::string& record, std::string_view name) {
    for (const xbase::Field& f : (*table)->fields()) {
      if (f.name != name) continue;
      std::string text =
          record.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.length));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      while (!text.empty() && text.front() == ' ') text.erase(0, 1);
      return text;
    }
    return std::string();
  };
  std::string record;
  for (std::uint32_t n = (*table)->record_count(); n >= 1 && out.orders.size() < 2u * rounds; --n) {
    if (!(*table)->ReadInto(n, record)) continue;
    if (record[0] == '*' || field(record, "POSTED") == "T" || field(record, "VOIDED") == "T" ||
        field(record, "ESTIMATE") == "T" || field(record, "TYPE") != "J" ||
        field(record, "ORDERLINES") == "0" || field(record, "TECH_LINK") == "0" ||
        field(record, "L_NAME").empty() ||
        // The search is typed as the clerk types it: a name in the
        // table's code page would need its decoding.
        std::ranges::any_of(field(record, "L_NAME"),
                            [](unsigned char ch) { return ch >= 0x80; })) {
      continue;
    }
    out.orders.push_back(n);
    out.numbers.push_back(field(record, "WORK_ORDER"));
    out.names.push_back(field(record, "L_NAME"));
    out.phones.push_back(field(record, "PHONE"));
  }
  if (out.orders.size() < static_cast<std::size_t>(rounds)) {
    throw stepFailure("too few open jobs with lines and technicians in " + dir);
  }
  return out;
}

// Times `f` as one round of `step`; false when it failed or did not run.
// The first failure of a step is kept and ends it. A round over the cap
// ends it too, the rounds taken standing, so that a slow step is not paid
// for again: the steps that build on it then go without it.
bool timed(figures& into, failures& failed, const std::string& step,
           const std::function<void()>& f) {
  if (failed.contains(step)) return false;
  if (!into[step].empty() && into[step].back() > kRoundCapMs) return false;
  const auto start = clock_type::now();
  try {
    f();
  } catch (const stepFailure& e) {
    failed[step] = e.what();
    return false;
  }
  into[step].push_back(ms(clock_type::now() - start));
  return true;
}

const std::vector<std::string> kSteps = {
    "signin", "search_name", "search_job", "page_first", "page_last", "open", "begin", "field_step",
    "field_step_engine", "service_line", "add_technician",
    // The save's phases, then the whole save.
    "save_first_step", "save_entry_steps", "save_durable", "save", "new_order", "post", "receipt",
    "calendar_week", "day_list", "end_of_day", "booking_list", "receivables", "direct_write"};

// Adds a technician to the order in entry through the Multiple
// technicians dialog: its first unnamed row after the first.
void addTechnician(clerk& c, const std::string& draft) {
  c.Act(draft, {{"action", "shortcut"}, {"name", "qs_multi_tech"}});
  if (!c.Asking() || !c.Entry()["question"].contains("dialog")) {
    throw stepFailure("no Multiple technicians dialog: " + c.last.dump().substr(0, 300));
  }
  const json dialog = c.Entry()["question"]["dialog"];
  std::string row;
  for (const json& f : dialog["entry"].value("fields", json::array())) {
    const std::string name = f.value("name", "");
    const bool blank = !f.contains("text") || !f["text"].is_string() || f["text"] == "";
    if (name.starts_with("TECH") && name != "TECH1" && name.size() <= 6 && blank) {
      row = name;
      break;
    }
  }
  if (row.empty()) throw stepFailure("no free technician row: " + dialog.dump().substr(0, 300));
  c.DialogStep(draft, {{"action", "jump"}, {"field", row}});
  c.DialogStep(draft, {{"action", "next"}, {"text", "TOM BAKER"}, {"edited", true}});
  for (int i = 0; i < 6 && c.Asking() && c.Entry()["question"].contains("dialog"); ++i) {
    const json inner = c.Entry()["question"]["dialog"]["entry"].value("question", json());
    if (inner.is_object() && inner.contains("dialog")) {
      // A box the dialog opens for a value: taken as it opened.
      c.DialogStep(draft, {{"action", "dialog"},
                           {"dialog",
                            {{"action", "accept"},
                             {"revision", inner["dialog"]["draft"]["revision"]}}}});
      continue;
    }
    if (inner.is_object()) {
      c.DialogStep(draft, {{"action", "answer"},
                           {"answer",
                            {{"id", inner["id"]},
                             {"facts", inner["facts"]},
                             {"button", clerk::Default(inner)}}}});
      continue;
    }
    c.DialogStep(draft, {{"action", "accept"}});
  }
  c.Settle(draft);
}

// A new job by phone for `phone`, two catalog services, booked on the
// report day in time slot `slot`, one technician; saved. The close's
// answer.
json newOrder(clerk& c, const std::string& phone, int slot) {
  const json fresh = c.Call("POST", "/api/new/ORDERS", json::object());
  const std::string draft = c.Begin(fresh);
  c.Jump(draft, "PHONE");
  c.Act(draft, {{"action", "next"}, {"text", phone}, {"edited", true}});
  if (c.Asking() && clerk::HasButton(c.Entry()["question"], "header")) c.Press(draft, "header");
  c.Settle(draft);
  for (const char* service : {"CARPET CLEANING - ROOM", "PET ODOR TREATMENT"}) {
    c.Until(
        draft,
        [&](const std::string& at) { return at.starts_with("I_NAME") && c.Shown(at).empty(); },
        "an empty service line");
    c.Type(draft, c.Active(), service);
  }
  c.Until(
      draft, [](const std::string& at) { return at == "SCHEDULER"; }, "SCHEDULER");
  const json pick = {{"date", kReportDay}, {"route", "TRUCK 1"}, {"mode", "slot"},
                     {"slot", slot},       {"minutes", 80},      {"use_estimate", true},
                     {"config_version", 0}};
  c.Act(draft, {{"action", "shortcut"},
                {"name", "qs.calendar.pick"},
                {"args", {{"pick", pick.dump()}, {"temporary", "false"}}}});
  c.Settle(draft);
  c.Until(
      draft, [](const std::string& at) { return at == "TECH1"; }, "TECH1");
  c.Type(draft, "TECH1", "TOM BAKER");
  json closed = c.Save(draft);
  c.Close(draft);
  return closed;
}

// The program's steps on one workspace.
void drive(const std::string& program, const std::string& dir, const picks& chosen, int rounds,
           figures& out, long& rss_kb, long& rss_report_kb, failures& failed) {
  const std::string home = dir + ".home";
  fs::create_directories(home);
  // A program in server mode belongs to its first sign-in and ends with
  // its sign-out: each round's sign-in is the first of a program started
  // for it.
  const std::string by_job = "by_WORK_ORDER";
  const auto lastPage = [&](clerk& c) {
    const auto start = clock_type::now();
    json tail = c.Call("GET", "/api/search/ORDERS?key=" + by_job + "&from=last&limit=26");
    if (tail["rows"].size() != 26) throw stepFailure("fewer than 26 orders");
    out["first_search"].push_back(ms(clock_type::now() - start));
    return tail;
  };
  for (int r = 0; r < rounds; ++r) {
    server once(program, dir, home);
    keptLink link(once);
    clerk c(link);
    if (!timed(out, failed, "signin", [&] { c.SignIn(); })) break;
    // One sample of a first request is one moment of the machine: each
    // program started gives one.
    lastPage(c);
    int status = 0;
    c.Call("POST", "/api/signout", json::object(), &status);
    once.Stop();
  }
  server s(program, dir, home);
  keptLink link(s);
  clerk c(link);
  c.SignIn();
  // The cursor of the row before the last page, as the page before it
  // hands it on.
  std::vector<std::string> before_last;
  {
    const json tail = lastPage(c);
    before_last.push_back(percentEncoded(tail["rows"][0]["cursor"].dump()));
  }
  // The calendar week's board, the jobs it shows.
  std::string calendar;
  auto week = [&]() -> double {
    if (calendar.empty()) calendar = calendarWindow(c);
    const json window = c.Call("POST", calendar, {{"query", {{"From", kReportDay}, {"Days", 7}}}});
    if (!window.contains("board")) {
      throw stepFailure("the calendar answered no board: " + window.dump().substr(0, 300));
    }
    return static_cast<double>(window["board"].value("events", json::array()).size());
  };
  std::vector<json> created;
  for (int r = 0; r < rounds; ++r) {
    timed(out, failed, "search_name", [&] {
      const json page = c.Call("GET", locate(c, "L_NAME", chosen.names[r]));
      if (page["rows"].empty()) throw stepFailure("the name search found nothing");
    });
    timed(out, failed, "search_job", [&] {
      const json page = c.Call("GET", locate(c, "WORK_ORDER", chosen.numbers[r]));
      if (page["rows"].empty()) throw stepFailure("the job search found nothing");
    });
    // Paging through all orders by job number: the first page, and the
    // last one as the next page after the one before it.
    timed(out, failed, "page_first", [&] {
      const json page = c.Call("GET", "/api/search/ORDERS?key=" + by_job + "&from=first");
      if (page["rows"].size() != 25) throw stepFailure("the first page is not full");
    });
    timed(out, failed, "page_last", [&] {
      const std::string& at = before_last[r % before_last.size()];
      const json page = c.Call("GET", "/api/search/ORDERS?key=" + by_job + "&from=after&at=" + at);
      if (page["rows"].empty() || page.value("next", true)) {
        throw stepFailure("the page after " + at + " is not the last: " +
                          page.dump().substr(0, 300));
      }
    });
    // One order's work, each step on what the last left; a failure ends
    // the round.
    json row;
    if (!timed(out, failed, "open", [&] {
          row = c.Call("POST", "/api/open/ORDERS",
                       {{"id", json::array({std::to_string(chosen.orders[r])})}});
        })) {
      continue;
    }
    std::string draft;
    if (!timed(out, failed, "begin", [&] { draft = c.Begin(row); })) continue;
    // The field step is leaving COMMENTS with a text typed, as the engine
    // is timed doing it; the way there is not timed.
    try {
      c.Jump(draft, "COMMENTS");
    } catch (const stepFailure& e) {
      failed["field_step"] = e.what();
    }
    (void)(timed(out, failed, "field_step",
                 [&] {
                   c.Act(draft, {{"action", "next"},
                                 {"text", "ORDER WORK BENCH " + std::to_string(r)},
                                 {"edited", true}});
                   c.Settle(draft);
                 }) &&
           timed(out, failed, "service_line",
                 [&] { c.Type(draft, "QUANTITY1", std::to_string(2 + r)); }) &&
           timed(out, failed, "add_technician", [&] { addTechnician(c, draft); }) &&
           timed(out, failed, "save", [&] {
             clerk::savePhases phases;
             c.Save(draft, "01", "no", &phases);
             out["save_first_step"].push_back(phases.first);
             out["save_entry_steps"].push_back(phases.entry);
             out["save_durable"].push_back(phases.durable);
           }));
    c.Close(draft);
    timed(out, failed, "new_order", [&] { created.push_back(newOrder(c, chosen.phones[r], r)); });
  }
  // The first calendar week after the start, once the rounds are done so
  // that it warms none of their first rounds; the posts and receipts
  // below then save before the calendar week's rounds.
  try {
    const auto start = clock_type::now();
    week();
    out["first_calendar_week"].push_back(ms(clock_type::now() - start));
  } catch (const stepFailure& e) {
    failed["first_calendar_week"] = e.what();
  }
  // Each new job is opened, marked invoiced on passing its work date and
  // saved; then a receipt in cash is taken for it.
  for (std::size_t r = 0; r < created.size(); ++r) {
    json saved = created[r].contains("saved") ? created[r]["saved"] : created[r];
    const bool posted = timed(out, failed, "post", [&] {
      if (!saved.contains("id"))
        throw stepFailure("the new job's save named no record: " +
                          created[r].dump().substr(0, 300));
      const json row = c.Call("POST", "/api/open/ORDERS", {{"id", saved["id"]}});
      const std::string draft = c.Begin(row);
      c.Until(
          draft, [](const std::string& at) { return at == "SOURCE"; }, "SOURCE", "yes");
      c.Save(draft, "01", "yes");
      c.Close(draft);
    });
    if (!posted) continue;
    timed(out, failed, "receipt", [&] {
      const json values = saved.value("values", json::object());
      const std::string number = values.value("WORK_ORDER", "");
      if (number.empty())
        throw stepFailure("the new job's number is not known: " + saved.dump().substr(0, 300));
      const json fresh = c.Call("POST", "/api/new/REGISTER", json::object());
      const std::string draft = c.Begin(fresh);
      c.Type(draft, "WORK_ORDER", number);
      for (int i = 0; i < 20 && c.Active() != "RECE_DESC"; ++i) {
        const std::string field = c.Active();
        const std::string text = field == "AMOUNT" || field == "CASH_AMN"
                                     ? "10.00"
                                     : c.Entry().value("buffer", std::string());
        c.Act(draft, {{"action", "next"}, {"text", text}});
        c.Settle(draft);
      }
      c.Save(draft);
      c.Close(draft);
    });
  }
  // The reports need their day; without it the memory is still read.
  auto onDay = [&](const char* day) {
    if (failed.contains("day_list")) return;
    try {
      c.Call("POST", "/api/session/date", {{"date", day}});
    } catch (const stepFailure& e) {
      failed["day_list"] = failed["end_of_day"] = failed["booking_list"] =
          std::string("the report day: ") + e.what();
    }
  };
  for (int r = 0; r < rounds; ++r) {
    timed(out, failed, "calendar_week", [&] { out["calendar_week_jobs"].push_back(week()); });
    // The day list is the next day's: it lists the report day from the
    // day before.
    onDay(kDayBefore);
    timed(out, failed, "day_list", [&] { c.Report("ORDERS_DISPATCH"); });
    onDay(kReportDay);
    timed(out, failed, "end_of_day", [&] { c.Report("ORDERS_END_OF_DAY"); });
    // The bookings taken on the report day, read through the order date.
    timed(out, failed, "booking_list", [&] { c.Report("ORDERS_BOOKING"); });
  }
  rss_kb = s.ResidentKB();
  // The report over every order last, so that what it leaves behind falls
  // on no other step, and the memory also as it leaves it.
  for (int r = 0; r < rounds; ++r) {
    timed(out, failed, "receivables", [&] { c.Report("ORDERS_RECEIVABLES"); });
  }
  rss_report_kb = s.ResidentKB();
  s.Stop();
}

// A start of the program right after its own last save, and one once the
// tables have stood quiet for 3 seconds: before each, a program saves an
// order and is stopped; the program started then times, round by round,
// the begin of an order's editing and the calendar week's board, as the
// first requests of a day do. Steps NAME_after_restart and
// NAME_after_quiet_restart.
void restartWork(const std::string& program, const std::string& dir, const picks& chosen,
                 int rounds, figures& out, failures& failed) {
  const std::string home = dir + ".home";
  for (const bool quiet : {false, true}) {
    const std::string suffix = quiet ? "_after_quiet_restart" : "_after_restart";
    const std::string begin = "begin" + suffix;
    const std::string week = "calendar_week" + suffix;
    try {
      {
        server s(program, dir, home);
        keptLink link(s);
        clerk c(link);
        c.operation = "order-work-restart-" + std::string(quiet ? "quiet-" : "");
        c.SignIn();
        const json row = c.Call("POST", "/api/open/ORDERS",
                                {{"id", json::array({std::to_string(chosen.orders[0])})}});
        const std::string draft = c.Begin(row);
        c.Jump(draft, "COMMENTS");
        c.Act(draft, {{"action", "next"},
                      {"text", std::string("RESTART BENCH") + (quiet ? " QUIET" : "")},
                      {"edited", true}});
        c.Settle(draft);
        c.Save(draft);
        c.Close(draft);
        s.Stop();
      }
      if (quiet) std::this_thread::sleep_for(std::chrono::seconds(3));
      server s(program, dir, home);
      keptLink link(s);
      clerk c(link);
      c.SignIn();
      const std::string calendar = calendarWindow(c);
      for (int r = 0; r < rounds; ++r) {
        const json row = c.Call("POST", "/api/open/ORDERS",
                                {{"id", json::array({std::to_string(chosen.orders[r])})}});
        std::string draft;
        if (timed(out, failed, begin, [&] { draft = c.Begin(row); })) c.Close(draft);
        timed(out, failed, week, [&] {
          const json board =
              c.Call("POST", calendar, {{"query", {{"From", kReportDay}, {"Days", 7}}}});
          if (!board.contains("board")) throw stepFailure("the calendar answered no board");
        });
      }
      s.Stop();
    } catch (const stepFailure& e) {
      failed[begin] = e.what();
    }
  }
}

// The records of a saved job written straight through the DBF store, each
// round in one unit of work: the order, two service lines, a technician,
// the customer's last job and the order counter.
void directWrite(const std::string& dir, int rounds, figures& out, failures& failed) {
  namespace qs = quillstone::tessalyqs;
  quillstone::legacy::Register();
  auto built = qs::ZareridDefinition(dir, {.Currency = "$"}, true, false);
  if (!built) {
    failed["direct_write"] = built.error().message();
    return;
  }
  auto db =
      qs::testing::openWorkspace(built->Driver, dir, qs::testing::dictionaryOf(built->Definition),
                                 built->Definition.Statements);
  if (!db) {
    failed["direct_write"] = db.error().message();
    return;
  }
  const tessaly::Context ctx = tessaly::Context::Background();
  auto text = [](const std::string& t) { return value::NewText(t).value(); };
  auto check = [](const tessaly::Status& s) {
    if (!s) throw stepFailure(s.error().message());
  };
  for (int r = 0; r < rounds; ++r) {
    timed(out, failed, "direct_write", [&] {
      auto tx = (*db)->Begin(ctx, tessaly::store::TxMode::Write, {.Actor = kUser});
      if (!tx) throw stepFailure(tx.error().message());
      const std::string number = std::to_string(79000 + r);
      auto order = (*tx)->Insert(ctx, "ORDERS",
                                 {{"WORK_ORDER", text(number)},
                                  {"PHONE", text("(217)432-4564")},
                                  {"L_NAME", text("ALLEN")},
                                  {"TYPE", text("J")},
                                  {"BASE_PRICE", value::NewDecimal(18471, 2).value()},
                                  {"WORK_DATE", value::ParseDate(kReportDay).value()}});
      if (!order) throw stepFailure(order.error().message());
      for (int line = 0; line < 2; ++line) {
        auto added = (*tx)->Insert(
            ctx, "OR_LINES",
            {{"qs_order_id", order->front()},
             {"qs_line_position", value::NewInteger(line)},
             {"LINE_OF", text(number)},
             {"I_NAME", text(line == 0 ? "CARPET CLEANING - ROOM" : "PET ODOR TREATMENT")}});
        if (!added) throw stepFailure(added.error().message());
      }
      auto tech = (*tx)->Insert(ctx, "TE_LINES",
                                {{"qs_order_id", order->front()},
                                 {"qs_tech_position", value::NewInteger(0)},
                                 {"TECH_OF", text(number)},
                                 {"TECH", text("TOM BAKER")}});
      if (!tech) throw stepFailure(tech.error().message());
      const tessaly::record::ID customer{value::NewInteger(1)};
      auto stored = (*tx)->Get(ctx, "CUSTOMER", customer);
      if (!stored) throw stepFailure(stored.error().message());
      check(
          (*tx)->Update(ctx, "CUSTOMER", customer, stored->Version, {{"LAST_JOB", text(number)}}));
      const tessaly::record::ID counter{value::NewInteger(3)};
      auto row = (*tx)->Get(ctx, "COUNTERS", counter);
      if (!row) throw stepFailure(row.error().message());
      check((*tx)->Update(ctx, "COUNTERS", counter, row->Version,
                          {{"VALUE", row->Values->at("VALUE")}}));
      check((*tx)->Commit());
    });
  }
  (void)(*db)->Close();
}

// The field step of the program's rounds, run in process by the engine on
// the workspace opened once, as the program holds it: the order loaded
// and in entry at COMMENTS, the time of leaving it with a text typed.
void engineFieldStep(const std::string& dir, const picks& chosen, int rounds, figures& out,
                     failures& failed) {
  namespace qs = quillstone::tessalyqs;
  engine_source = dir;
  qs::testing::OrderEntryWorkspace ws;
  auto check = [](const tessaly::Status& s) {
    if (!s) throw stepFailure(s.error().message());
  };
  try {
    check(ws.Define());
    check(ws.Open("shared-workspace"));
  } catch (const stepFailure& e) {
    failed["field_step_engine"] = e.what();
    return;
  }
  for (int r = 0; r < rounds; ++r) {
    // The way to the field is not timed, but takes long at a large size:
    // not taken for a round that would not be timed.
    const auto& had = out["field_step_engine"];
    if (failed.contains("field_step_engine") || (!had.empty() && had.back() > kRoundCapMs)) break;
    auto loaded = ws.engine().Load(ws.ctx(), ws.session().Principal, "ORDERS",
                                   {value::NewInteger(chosen.orders[r])});
    if (!loaded) {
      failed["field_step_engine"] = loaded.error().message();
      break;
    }
    qs::testing::OrderEntryDriver driver(ws);
    try {
      check(driver.Begin(*loaded));
      check(driver.Settle());
      check(driver.Step({.Kind = tessaly::entry::IntentKind::Jump, .Field = "COMMENTS"}));
      check(driver.Settle());
      if (driver.state().Active != "COMMENTS") throw stepFailure("cannot reach COMMENTS");
    } catch (const stepFailure& e) {
      failed["field_step_engine"] = e.what();
      break;
    }
    timed(out, failed, "field_step_engine", [&] {
      check(driver.Step({.Kind = tessaly::entry::IntentKind::Next,
                         .Buffer = "ORDER WORK BENCH " + std::to_string(r),
                         .Edited = true}));
      check(driver.Settle());
    });
  }
  (void)ws.Close();
}

// Every round of each step at `orders` orders, on standard error.
void printRounds(long orders, const figures& got) {
  for (const auto& [step, times] : got) {
    std::string said;
    for (const double t : times) said += fmt::format(" {:.1f}", t);
    std::fprintf(stderr, "order_work: %ld orders: %s %s:%s\n", orders, step.c_str(),
                 step == "calendar_week_jobs" ? "jobs" : "ms", said.c_str());
  }
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[(v.size() - 1) / 2];
}

// Two desks: two programs in server mode on the one workspace, as two
// desks of a shop run them. Desk A works on an order alone; then desk B
// saves another, and desk A at once works on a third. A's steps are the
// same each time: open the order, begin editing, a search page by the
// customer's name, a field step and the save.
const std::vector<std::string> kDeskSteps = {"open", "begin", "search", "field_step", "save"};

// A's work on the order `n` of `chosen`, each step timed as its name and
// `suffix`; the first failure ends it. The way to the field is not timed,
// as in the one desk's field step.
void deskWork(clerk& c, const picks& chosen, std::size_t n, const std::string& suffix,
              figures& out, failures& failed) {
  json row;
  std::string draft;
  auto step = [&](const std::string& name, const std::function<void()>& f) {
    return timed(out, failed, name + suffix, f);
  };
  if (!step("open", [&] {
        row = c.Call("POST", "/api/open/ORDERS",
                     {{"id", json::array({std::to_string(chosen.orders[n])})}});
      })) {
    return;
  }
  if (!step("begin", [&] { draft = c.Begin(row); })) return;
  const bool ready = step("search", [&] {
    const json page = c.Call("GET", locate(c, "L_NAME", chosen.names[n]));
    if (page["rows"].empty()) throw stepFailure("the name search found nothing");
  }) && step("jump", [&] { c.Jump(draft, "COMMENTS"); });
  (void)(ready && step("field_step",
                       [&] {
                         c.Act(draft, {{"action", "next"},
                                       {"text", "DESK A" + suffix + " " + std::to_string(n)},
                                       {"edited", true}});
                         c.Settle(draft);
                       }) &&
         step("save", [&] { c.Save(draft); }));
  c.Close(draft);
}

// Each round: B's save of one order, then A on another at once, then A
// alone on a third after as long a pause as B's save took. A desk that sat
// idle pays to wake (caches, a sleeping thread) whoever saved in between,
// so both of A's runs follow the same pause and the ratio shows what B's
// save itself costs A.
void drive2Desks(const std::string& program, const std::string& dir, const picks& chosen,
                 int rounds, figures& out, failures& failed) {
  server a(program, dir, dir + ".homeA");
  server b(program, dir, dir + ".homeB");
  keptLink link_a(a);
  keptLink link_b(b);
  clerk desk_a(link_a);
  clerk desk_b(link_b);
  desk_b.operation = "order-work-desk-b-";
  desk_a.SignIn();
  desk_b.SignIn();
  // Neither round may pay A's first request after the start: that is timed
  // apart (first_search, open_first_round).
  deskWork(desk_a, chosen, 0, "_first", out, failed);
  for (int r = 0; r < rounds; ++r) {
    const auto at = static_cast<std::size_t>(3 * r);
    const auto began = std::chrono::steady_clock::now();
    timed(out, failed, "other_save", [&] {
      const json row = desk_b.Call("POST", "/api/open/ORDERS",
                                   {{"id", json::array({std::to_string(chosen.orders[at + 1])})}});
      const std::string draft = desk_b.Begin(row);
      desk_b.Jump(draft, "COMMENTS");
      desk_b.Act(draft, {{"action", "next"},
                         {"text", "DESK B " + std::to_string(r)},
                         {"edited", true}});
      desk_b.Settle(draft);
      desk_b.Save(draft);
      desk_b.Close(draft);
    });
    const auto paused = std::chrono::steady_clock::now() - began;
    deskWork(desk_a, chosen, at + 2, "_after_other", out, failed);
    std::this_thread::sleep_for(paused);
    deskWork(desk_a, chosen, at, "_alone", out, failed);
  }
  b.Stop();
  a.Stop();
}

// The two desks' run of each size: A's steps after B's save against the
// same steps of A alone in the same run.
int run2Desks(const std::string& program, int rounds,
              const std::vector<std::pair<long, std::string>>& sizes) {
  bool any_failed = false;
  for (const auto& [orders, dir] : sizes) {
    figures got;
    failures failed;
    try {
      const picks chosen = pick(dir, 2 * rounds);
      if (chosen.orders.size() < 3u * static_cast<std::size_t>(rounds)) {
        throw stepFailure("too few open jobs for two desks in " + dir);
      }
      drive2Desks(program, dir, chosen, rounds, got, failed);
    } catch (const stepFailure& e) {
      failed["the run"] = e.what();
    }
    printRounds(orders, got);
    for (const auto& [step, why] : failed) {
      std::fprintf(stderr, "order_work: %ld orders: %s failed: %s\n", orders, step.c_str(),
                   why.c_str());
      any_failed = true;
    }
    for (const std::string& step : kDeskSteps) {
      const std::vector<double>& alone = got[step + "_alone"];
      const std::vector<double>& after = got[step + "_after_other"];
      if (alone.empty() || after.empty()) {
        std::printf("order_work step=%s_after_other orders=%ld ms=failed ratio=-\n", step.c_str(),
                    orders);
        continue;
      }
      std::printf("order_work step=%s_alone orders=%ld ms=%.1f\n", step.c_str(), orders,
                  median(alone));
      std::printf("order_work step=%s_after_other orders=%ld ms=%.1f ratio=%.2f\n", step.c_str(),
                  orders, median(after), median(after) / median(alone));
    }
    std::fflush(stdout);
  }
  return any_failed ? 1 : 0;
}

// The steps whose first round, the first of its kind after the sign-in
// (the calendar week's, the first after the posts' and receipts' saves),
// pays for what the program reads once and keeps, or for what a save
// changed of it: printed beside their medians, since the medians hide it.
const std::vector<std::string> kFirstRounds = {"search_name", "open", "calendar_week"};

// What a request after a start costs, as lines through `line`: the first
// search page after the sign-in, the first calendar week, the first round
// of each of kFirstRounds,
// and the jobs on the board of the calendar week, so that a week's figure
// is read beside what it shows.
void firstFigures(figures& got,
                  const std::function<void(const std::string&, double, const char*)>& line) {
  if (!got["first_search"].empty()) line("first_search", median(got["first_search"]), "ms");
  if (!got["first_calendar_week"].empty()) {
    line("first_calendar_week", got["first_calendar_week"].front(), "ms");
  }
  for (const std::string& step : kFirstRounds) {
    if (!got[step].empty()) line(step + "_first_round", got[step].front(), "ms");
  }
  if (!got["calendar_week_jobs"].empty()) {
    line("calendar_week_jobs", got["calendar_week_jobs"].front(), "jobs");
  }
}

// ---- Report results: what a kept receivables run costs a shop.

// The bytes of every file under `dir`.
std::uintmax_t folderBytes(const std::string& dir) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// The receivables run once; gives the SHA-256 of each of its artifacts in
// turn, as one text.
std::string receivables(clerk& c) {
  std::string digests;
  c.Report("ORDERS_RECEIVABLES", [&](const std::string& reader, const json& run) {
    for (const json& artifact : run["artifacts"]) {
      digests += tessaly::Sha256Hex(c.Fetch("/api/report-run/" + reader + "/artifact/" +
                                            std::to_string(artifact["index"].get<int>())));
      digests += ' ';
    }
  });
  return digests;
}

// The workspace `dir` held open in process with the administration the
// program's backups and restores go through.
struct administered {
  std::unique_ptr<tessaly::store::DB> db;
  std::unique_ptr<quillstone::tessalyqs::ZareridWorkspace> admin;

  explicit administered(const std::string& dir) {
    namespace qs = quillstone::tessalyqs;
    quillstone::legacy::Register();
    auto built = qs::ZareridDefinition(dir, {.Currency = "$"}, true, false);
    if (!built) throw stepFailure(built.error().message());
    auto opened = qs::testing::openWorkspace(
        built->Driver, dir, qs::testing::dictionaryOf(built->Definition),
        built->Definition.Statements);
    if (!opened) throw stepFailure(opened.error().message());
    db = std::move(*opened);
    admin = std::make_unique<qs::ZareridWorkspace>(
        db.get(), dir,
        [](std::string_view, std::string_view, std::string_view)
            -> tessaly::Result<tessaly::signin::WriteStep> {
          return std::unexpected(tessaly::Error::New("no users are prepared here"));
        },
        qs::zareridTrialOpen);
  }
  ~administered() {
    admin.reset();
    if (db) (void)db->Close();
  }

  json ask(std::string_view kind, std::optional<json> body = {}) {
    const std::string sent = body ? body->dump() : "";
    auto answer = admin->Request(tessaly::Context::Background(), kUser, kind, "", "",
                                 body ? std::optional<std::string_view>(sent) : std::nullopt);
    if (!answer) throw stepFailure(std::string(kind) + ": " + answer.error().message());
    return json::parse(*answer);
  }

  // A full backup; gives its path.
  std::string backup() {
    const json state = ask("backup/preferences");
    return ask("backup/create", json{{"kind", "full"}, {"version", state["state"]["version"]}})
        .at("path")
        .get<std::string>();
  }

  void restore(const std::string& zip, const std::string& progress) {
    int error = 0;
    ::zip* source = ::zip_open(zip.c_str(), ZIP_RDONLY, &error);
    if (source == nullptr) throw stepFailure("cannot open " + zip);
    auto done = admin->Restore(tessaly::Context::Background(), kUser, source, progress,
                               [](std::string_view, std::int64_t, std::int64_t) {});
    ::zip_discard(source);
    if (!done) throw stepFailure("restore: " + done.error().message());
  }
};

// The day an ISO date "YYYY-MM-DD" names, if it names one.
std::optional<std::chrono::sys_days> isoDay(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y),
                                         std::chrono::month(static_cast<unsigned>(m)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// The day `days` after the report day, as YYYY-MM-DD.
std::string reportDayPlus(int days) {
  const std::chrono::year_month_day day{*isoDay(kReportDay) + std::chrono::days(days)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// One size of the report results: ten receivables runs on the program in
// server mode, each on a session day of its own and timed, with the bytes
// the first and all of them added to the workspace; then, the program
// stopped, a full backup (its size) and its restore timed in process, and
// the restored workspace's receivables compared with those before.
void reportResults(const std::string& program, long orders, const std::string& dir) {
  const std::string home = dir + ".home";
  fs::create_directories(home);
  std::vector<double> runs;
  std::intmax_t first_bytes = 0, all_bytes = 0;  // less than none when files go
  std::string before;
  // Each run on a session day of its own, as a shop ages its receivables
  // day after day: each keeps a result of its own.
  constexpr int kRuns = 10;
  {
    server s(program, dir, home);
    keptLink link(s);
    clerk c(link);
    c.SignIn();
    const auto start = static_cast<std::intmax_t>(folderBytes(dir));
    for (int r = 0; r < kRuns; ++r) {
      c.Call("POST", "/api/session/date", {{"date", reportDayPlus(r)}});
      const auto begun = clock_type::now();
      before = receivables(c);
      runs.push_back(ms(clock_type::now() - begun));
      if (r == 0) first_bytes = static_cast<std::intmax_t>(folderBytes(dir)) - start;
    }
    all_bytes = static_cast<std::intmax_t>(folderBytes(dir)) - start;
    int status = 0;
    c.Call("POST", "/api/signout", json::object(), &status);
    s.Stop();
  }
  double backup_ms = 0, restore_ms = 0;
  std::uintmax_t backup_bytes = 0;
  {
    administered held(dir);
    const auto begun = clock_type::now();
    const std::string zip = held.backup();
    backup_ms = ms(clock_type::now() - begun);
    backup_bytes = fs::file_size(zip);
    const auto restoring = clock_type::now();
    held.restore(zip, home + "/restore-progress.json");
    restore_ms = ms(clock_type::now() - restoring);
  }
  std::string after;
  {
    server s(program, dir, home);
    keptLink link(s);
    clerk c(link);
    c.SignIn();
    c.Call("POST", "/api/session/date", {{"date", reportDayPlus(kRuns - 1)}});
    after = receivables(c);
    s.Stop();
  }
  const auto line = [&](const char* step, double value) {
    std::printf("report_results step=%s orders=%ld value=%.1f\n", step, orders, value);
  };
  line("receivables_ms", runs.front());
  line("receivables_median_of_ten_ms", median(runs));
  line("receivables_ms_per_1000_orders", runs.front() * 1000.0 / static_cast<double>(orders));
  line("bytes_added_first_run_mb", static_cast<double>(first_bytes) / 1e6);
  line("bytes_added_per_run_of_ten_mb", static_cast<double>(all_bytes) / kRuns / 1e6);
  line("folder_growth_after_ten_runs_mb", static_cast<double>(all_bytes) / 1e6);
  line("backup_after_ten_runs_mb", static_cast<double>(backup_bytes) / 1e6);
  line("backup_after_ten_runs_ms", backup_ms);
  line("restore_after_ten_runs_ms", restore_ms);
  line("restored_report_same", before == after ? 1 : 0);
  if (before != after) {
    std::fprintf(stderr, "report_results: %ld orders: the restored report differs: %s / %s\n",
                 orders, before.c_str(), after.c_str());
  }
  std::fflush(stdout);
}

// The bytes of the private directory of the workspace `dir`.
std::uintmax_t keptBytes(const std::string& dir) {
  const std::string private_dir = dir + "/.tessaly";
  return fs::exists(private_dir) ? folderBytes(private_dir) : 0;
}

// A program in server mode on `dir` with a clerk signed in on the report
// day, for the catalogue's steps.
struct signedIn {
  signedIn(const std::string& program, const std::string& dir, const std::string& home)
      : s(program, dir, home), link(s), c(link) {
    c.SignIn();
  }
  ~signedIn() {
    if (s.Ended()) return;
    int status = 0;
    try {
      c.Call("POST", "/api/signout", json::object(), &status);
    } catch (const stepFailure&) {
    }
    s.Stop();
  }
  server s;
  keptLink link;
  clerk c;
};

// The reports that list rows, as a clerk runs them on a day: receivables
// of every age over the whole history, the customer merge, the order
// labels, the customer list and labels, and the customer history as
// statements.
struct listingRun {
  const char* step;
  const char* report;
  std::map<std::string, std::string> typed;
};
const std::vector<listingRun>& listingRuns() {
  static const std::vector<listingRun> runs = {
      // Over the whole history, as a shop's year-end asks for every age.
      {"receivables_every_age",
       "ORDERS_RECEIVABLES",
       {{"MIN_DAYS", "0"}, {"MAX_DAYS", "9999"}, {"FROM", "1980-01-01"}, {"TO", kReportDay}}},
      {"customer_merge", "CUSTOMER_MERGE", {}},
      {"order_labels", "ORDERS_LABELS", {}},
      {"customer_list", "CUSTOMER_LIST", {}},
      {"customer_labels", "CUSTOMER_LABELS", {}},
      {"statements", "ORDERS_HISTORY", {{"OUTPUT", "S"}}},
  };
  return runs;
}

// A full backup of the workspace `dir`, the program stopped: its size in
// bytes; the file is removed.
std::uintmax_t backupBytes(const std::string& dir) {
  administered held(dir);
  const std::string zip = held.backup();
  const std::uintmax_t bytes = fs::file_size(zip);
  fs::remove(zip);
  return bytes;
}

// What ten session days that list rows keep: on each day of its own, each
// report of listingRuns() once, every file it offers fetched; the bytes
// the private directory grew by on the first day (report by report) and
// over the ten, and a full backup's size before and after; and the bytes
// of the first page each preview shows, and its pages.
void listingDays(const std::string& program, long orders, const std::string& dir) {
  const std::string home = dir + ".home";
  fs::create_directories(home);
  constexpr int kDays = 10;
  const std::uintmax_t backup_before = backupBytes(dir);
  std::map<std::string, std::intmax_t> first_day;
  std::map<std::string, double> preview;
  std::map<std::string, int> pages;
  std::intmax_t all = 0;
  {
    signedIn at(program, dir, home);
    clerk& c = at.c;
    const auto start = static_cast<std::intmax_t>(keptBytes(dir));
    for (int day = 0; day < kDays; ++day) {
      // Days after those of the receivables runs, each a day of its own.
      c.Call("POST", "/api/session/date", {{"date", reportDayPlus(kDays + day)}});
      for (const listingRun& run : listingRuns()) {
        const auto before = static_cast<std::intmax_t>(keptBytes(dir));
        c.Report(
            run.report,
            [&](const std::string& reader, const json& done) {
              for (const json& artifact : done["artifacts"]) {
                const std::string at = "/api/report-run/" + reader + "/artifact/" +
                                       std::to_string(artifact["index"].get<int>());
                // What the browser's preview first shows: the first page of
                // a paged preview, else the whole file.
                if (day == 0 && artifact.value("preview", false)) {
                  const bool paged = artifact.value("pages", 1) > 1;
                  preview[run.step] = static_cast<double>(
                      c.Fetch(at + (paged ? "?preview=1&page=1" : "?preview=1")).size());
                  pages[run.step] = artifact.value("pages", 1);
                }
                (void)c.Fetch(at);
              }
            },
            json::object(), {}, json(), run.typed);
        if (day == 0) first_day[run.step] = static_cast<std::intmax_t>(keptBytes(dir)) - before;
      }
    }
    all = static_cast<std::intmax_t>(keptBytes(dir)) - start;
  }
  const std::uintmax_t backup_after = backupBytes(dir);
  const auto line = [&](const std::string& step, double value) {
    std::printf("report_results step=%s orders=%ld value=%.2f\n", step.c_str(), orders, value);
  };
  for (const listingRun& run : listingRuns()) {
    line(std::string("kept_first_day_") + run.step + "_mb",
         static_cast<double>(first_day[run.step]) / 1e6);
    line(std::string("preview_first_page_") + run.step + "_kb", preview[run.step] / 1e3);
    line(std::string("preview_pages_") + run.step, pages[run.step]);
  }
  line("kept_after_ten_listing_days_mb", static_cast<double>(all) / 1e6);
  line("backup_before_listing_days_mb", static_cast<double>(backup_before) / 1e6);
  line("backup_after_ten_listing_days_mb", static_cast<double>(backup_after) / 1e6);
  line("backup_growth_ten_listing_days_mb",
       (static_cast<double>(backup_after) - static_cast<double>(backup_before)) / 1e6);
  std::fflush(stdout);
}

// ---- The catalogue: every report at a shop's size.

// The last live record of the table `table` of the workspace `dir`, read
// before the program opens it: the record a document of the table prints.
std::uint32_t lastLive(const std::string& dir, const std::string& table) {
  auto file = xbase::Table::Open(xbase::Env::Default(), dir + "/" + table + ".DBF",
                                 {.shared = true, .read_only = true});
  if (!file) throw stepFailure(file.error().message());
  std::string record;
  for (std::uint32_t n = (*file)->record_count(); n >= 1; --n) {
    if ((*file)->ReadInto(n, record) && record[0] != '*') return n;
  }
  throw stepFailure("no live record in " + table);
}

// The days from the report's FROM to its TO as accepted, both included;
// 0 for a report that selects no such span (it reads the whole history).
long spanDays(const json& prompt) {
  const json values = prompt["draft"].value("values", json::object());
  const auto day = [&](const char* name) -> std::optional<long> {
    if (!values.contains(name) || !values[name].is_string()) return std::nullopt;
    const auto date = isoDay(values[name].get<std::string>());
    if (!date) return std::nullopt;
    return date->time_since_epoch().count();
  };
  const std::optional<long> first = day("FROM"), last = day("TO");
  if (!first || !last) return 0;
  return *last - *first + 1;
}

// What one report of the catalogue cost a run.
struct reportCost {
  double ms = 0;
  // Its parts: to the accepted parameters, to the run's end, and the
  // preview.
  double prompt_ms = 0, run_ms = 0, preview_ms = 0;
  long rows = 0;           // the records its preview shows
  std::uintmax_t sent = 0;  // the bytes the browser got, preview included
  // The bytes the run left in the private directory; fewer than none when
  // it let older results go.
  std::intmax_t kept = 0;
  long days = 0;      // its span, 0 for the whole history
  long progress = 0;  // the lines of progress its run told
  // The program's resident memory in kB: before the report's parameters,
  // at its most since the start (the run's peak: the program was started
  // for the report), and once the report was closed and what the run freed
  // went back (within 1.2 times the memory before it, or kSettle after the
  // close), with the milliseconds that took.
  long before_kb = 0, peak_kb = 0, after_kb = 0;
  double settle_ms = 0;
};

// How long a closed report's memory is given to go back to the system.
constexpr std::chrono::seconds kSettle{3};

// The memory figures of a run as the report line prints them, in MB:
// "before_mb=B peak_mb=P rss_mb=R settle_ms=S".
std::string memoryOf(const reportCost& cost) {
  return fmt::format("before_mb={:.0f} peak_mb={:.0f} rss_mb={:.0f} settle_ms={:.0f}",
                     static_cast<double>(cost.before_kb) / 1024.0,
                     static_cast<double>(cost.peak_kb) / 1024.0,
                     static_cast<double>(cost.after_kb) / 1024.0, cost.settle_ms);
}

// The billing name of the most orders of the workspace `dir`, read
// before the program opens it: one customer of a long history.
std::string busiestCustomer(const std::string& dir) {
  auto file = xbase::Table::Open(xbase::Env::Default(), dir + "/ORDERS.DBF",
                                 {.shared = true, .read_only = true});
  if (!file) throw stepFailure(file.error().message());
  const auto field =
      std::ranges::find((*file)->fields(), std::string_view("BILL_TO"),
                        [](const xbase::Field& f) { return std::string_view(f.name); });
  if (field == (*file)->fields().end()) throw stepFailure("ORDERS has no BILL_TO");
  std::map<std::string, long> orders;
  std::string record;
  for (std::uint32_t n = 1; n <= (*file)->record_count(); ++n) {
    if (!(*file)->ReadInto(n, record) || record[0] == '*') continue;
    std::string name = record.substr(static_cast<std::size_t>(field->offset),
                                     static_cast<std::size_t>(field->length));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Typed as the clerk types it: a name in the table's code page would
    // need its decoding.
    if (name.size() < 3 || std::ranges::any_of(name, [](unsigned char ch) { return ch >= 0x80; })) {
      continue;
    }
    ++orders[name];
  }
  if (orders.empty()) throw stepFailure("no billing name in " + dir);
  return std::ranges::max_element(orders, {}, &std::pair<const std::string, long>::second)->first;
}

// The reports of the catalogue `listed` whose parameters are a span of
// dates from FROM to TO, by their prompts' values, each with its whole
// span: the widest of a few its prompt keeps as typed. A report's bounds
// say how far it reaches: some list only what is to come, some only what
// is past, and the register's run by the machine's clock to 2099. Those
// that print the record in hand are left out.
std::map<std::string, std::map<std::string, std::string>> spannedReports(clerk& c,
                                                                         const json& listed) {
  const std::string day = kReportDay;
  const std::array<std::map<std::string, std::string>, 4> widest_first = {{
      {{"FROM", "1980-01-01"}, {"TO", "9999-12-31"}},
      {{"FROM", "1980-01-01"}, {"TO", "2099-12-31"}},
      {{"FROM", "1980-01-01"}, {"TO", day}},
      {{"FROM", day}, {"TO", "9999-12-31"}},
  }};
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const json& report : listed) {
    const std::string name = report.value("name", "");
    if (report.value("kind", "") != "definition" || report.contains("current") ||
        name.ends_with("_CURRENT")) {
      continue;
    }
    const auto open = [&] { return c.Call("POST", "/api/report-prompts/" + name, json::object()); };
    const auto close = [&](const std::string& reader) {
      c.Call("POST", "/api/report-prompt/" + reader + "/close", json::object());
    };
    const json prompt = open();
    const json values = prompt["draft"].value("values", json::object());
    const auto dated = [&](const char* field) {
      return values.contains(field) && values[field].is_string() &&
             isoDay(values[field].get<std::string>()).has_value();
      close(prompt);
    };
    if (!dated("FROM") || !dated("TO")) continue;
    for (const auto& span : widest_first) {
      json tried = open();
      const std::string reader = tried["reader"];
      tried = c.TypePrompt(reader, std::move(tried), span);
      close(reader);
      if (clerk::Refused(tried, span).empty()) {
        out.emplace(name, span);
        break;
      }
    }
  }
  return out;
}

// One report of the catalogue, `listed` as the catalogue lists it, with
// its default parameters but for those of `typed`, from its parameters to
// its preview; a report that prints one record of its table prints
// `current`'s.
reportCost runReport(const server& s, clerk& c, keptLink& link, const std::string& dir,
                     const json& listed, const std::map<std::string, std::uint32_t>& current,
                     const std::map<std::string, std::string>& typed = {}) {
  const std::string name = listed.value("name", "");
  reportCost cost;
  cost.before_kb = s.ResidentKB();
  const std::uintmax_t kept_before = keptBytes(dir);
  const std::uintmax_t sent_before = link.received;
  const long progress_before = c.progress;
  c.follow = true;
  const auto start = clock_type::now();
  json opened = json::object();
  std::string draft;
  // A document of the record in hand: the current record's, as a form
  // offers it.
  if (listed.contains("current") || name.ends_with("_CURRENT")) {
    const std::string entity = listed.value("entity", "");
    const auto record = current.find(entity);
    if (record == current.end()) throw stepFailure("no record of " + entity + " to print");
    const json row = c.Call("POST", "/api/open/" + entity,
                            {{"id", json::array({std::to_string(record->second)})}});
    draft = row.value("draft", "");
    if (draft.empty()) throw stepFailure("no draft of " + entity + ": " + row.dump().substr(0, 300));
    opened["draft"] = draft;
  }
  c.Report(
      name,
      [&](const std::string& reader, const json& run) {
        const auto ran = clock_type::now();
        cost.run_ms = ms(ran - start) - cost.prompt_ms;
        const auto records = [](const std::string& html) {
          long count = 0;
          for (std::size_t at = html.find("data-record=\""); at != std::string::npos;
               at = html.find("data-record=\"", at + 1)) {
            ++count;
          }
          return count;
        };
        std::string whole;  // a preview of many pages, to count its records
        for (const json& artifact : run["artifacts"]) {
          if (!artifact.value("preview", false)) continue;
          // The browser shows a preview of many pages a page at a time.
          const std::string at = "/api/report-run/" + reader + "/artifact/" +
                                 std::to_string(artifact["index"].get<int>()) + "?preview=1";
          const bool paged = artifact.value("pages", 1) > 1;
          const std::string html = c.Fetch(paged ? at + "&page=1" : at);
          cost.rows = records(html);
          if (paged) whole = at;
          break;
        }
        cost.ms = ms(clock_type::now() - start);
        cost.preview_ms = ms(clock_type::now() - ran);
        cost.sent = link.received - sent_before;
        if (!whole.empty()) cost.rows = records(c.Fetch(whole));
      },
      opened,
      [&](const json& prompt) {
        cost.days = spanDays(prompt);
        cost.prompt_ms = ms(clock_type::now() - start);
      },
      draft.empty() ? json() : listed.value("current", json()), typed);
  // The record was opened, never edited.
  if (!draft.empty()) c.Call("POST", "/api/close/" + draft, json::object());
  cost.kept = static_cast<std::intmax_t>(keptBytes(dir)) - static_cast<std::intmax_t>(kept_before);
  cost.progress = c.progress - progress_before;
  cost.peak_kb = s.PeakKB();
  const auto closed = clock_type::now();
  for (;;) {
    cost.after_kb = s.ResidentKB();
    cost.settle_ms = ms(clock_type::now() - closed);
    if (cost.after_kb * 5 <= cost.before_kb * 6 || clock_type::now() - closed >= kSettle) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cost;
}

// Appends to the workspace `dir`, as the earlier xBase release does while
// our program is stopped, a copy of the order at record `model` with its
// service lines: the next number of COUNTERS' "ORDER NO" taken, the lines
// appended to OR_LINES linked through CHAIN_LINK (the last to itself),
// then the order pointing at the first, each table opened shared with its
// index and each record locked, written and unlocked. Throws stepFailure.
void appendAsAnotherProgram(const std::string& dir, std::uint32_t model) {
  const auto check = [](const tessaly::Status& done, const std::string& what) {
    if (!done) throw stepFailure(what + ": " + done.error().message());
  };
  xbase::Session session(xbase::Env::Default(), quillstone::bench::KeyFunctions());
  tessaly::Result<xbase::Variables> keys = quillstone::bench::KeyVariables(dir);
  if (!keys) throw stepFailure(keys.error().message());
  session.variables() = *std::move(keys);
  const auto use = [&](const std::string& name) -> xbase::WorkArea& {
    check(session.UseArea(dir + "/" + name + ".DBF", name, {.shared = true}), "open " + name);
    xbase::WorkArea& area = *session.Current();
    const std::string index = dir + "/" + name + ".CDX";
    if (fs::exists(index)) check(area.OrdListAdd(index), name);
    return area;
  };
  const auto field = [](xbase::WorkArea& area, std::string_view name) {
    const tessaly::Result<xbase::Value> got = area.FieldGet(area.FieldPos(name));
    if (!got) throw stepFailure(std::string(name) + ": " + got.error().message());
    return *got;
  };
  const auto text = [&](xbase::WorkArea& area, std::string_view name) {
    const xbase::Value got = field(area, name);
    if (got.IsLogical()) return std::string(got.logical() ? "T" : "F");
    std::string bytes = got.IsCharacter() ? got.bytes() : "";
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    return bytes;
  };
  const auto number = [&](xbase::WorkArea& area, std::string_view name) {
    const xbase::Value got = field(area, name);
    return got.IsNumeric() ? static_cast<std::int64_t>(got.numeric()) : std::int64_t{0};
  };
  const auto put = [&](xbase::WorkArea& area, std::string_view name, const xbase::Value& value) {
    check(area.FieldPut(area.FieldPos(name), value), std::string(name));
  };
  const auto lock = [&](xbase::WorkArea& area, std::uint32_t recno) {
    const tessaly::Result<bool> locked = area.RLock(recno);
    if (!locked || !*locked) throw stepFailure("record " + std::to_string(recno) + " not locked");
    check(area.GoTo(recno), "go to " + std::to_string(recno));
  };
  // The order's number.
  xbase::WorkArea& counters = use("COUNTERS");
  std::string order_number;
  for (check(counters.GoTop(), "COUNTERS"); !counters.Eof(); check(counters.Skip(1), "COUNTERS")) {
    if (text(counters, "NAME") != "ORDER NO") continue;
    const std::uint32_t row = counters.RecNo();
    lock(counters, row);
    const bool hex = text(counters, "HEX") == "T";
    const std::int64_t next = number(counters, "VALUE") + 1;
    put(counters, "VALUE", xbase::Value::Numeric(static_cast<double>(next)));
    check(counters.Flush(), "COUNTERS");
    check(counters.UnlockAll(), "COUNTERS");
    order_number = hex ? fmt::format("{:05X}", next) : fmt::format("{:05}", next);
    break;
  }
  if (order_number.empty()) throw stepFailure("COUNTERS has no ORDER NO");
  check(session.CloseArea(), "COUNTERS");
  // The model and its lines, as the files hold them.
  xbase::WorkArea& orders = use("ORDERS");
  check(orders.GoTo(model), "ORDERS");
  std::string order(orders.Record());
  const std::string model_number = text(orders, "WORK_ORDER");
  const std::int64_t head = number(orders, "ORDER_LINK");
  xbase::WorkArea& lines = use("OR_LINES");
  std::vector<std::string> copies;
  for (std::int64_t at = head, last = 0; at > 0 && at != last && copies.size() < 1000;) {
    check(lines.GoTo(static_cast<std::uint32_t>(at)), "OR_LINES");
    copies.emplace_back(lines.Record());
    last = at;
    at = number(lines, "CHAIN_LINK");
  }
  if (copies.empty()) throw stepFailure("order " + model_number + " has no lines");
  const tessaly::Result<std::uint32_t> count = lines.LastRec();
  if (!count) throw stepFailure("OR_LINES: " + count.error().message());
  const std::uint32_t first = *count + 1;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    check(lines.Append(false), "OR_LINES append");
    check(lines.PutRecord(copies[i]), "OR_LINES");
    put(lines, "LINE_OF", xbase::Value::Character(order_number));
    const std::size_t next = i + 1 < copies.size() ? i + 1 : i;
    put(lines, "CHAIN_LINK",
        xbase::Value::Numeric(static_cast<double>(first + static_cast<std::uint32_t>(next))));
    check(lines.Flush(), "OR_LINES");
    check(lines.UnlockAll(), "OR_LINES");
  }
  check(session.CloseArea(), "OR_LINES");
  check(session.SelectArea("ORDERS"), "ORDERS");
  check(orders.Append(false), "ORDERS append");
  check(orders.PutRecord(order), "ORDERS");
  put(orders, "WORK_ORDER", xbase::Value::Character(order_number));
  put(orders, "ORDER_LINK", xbase::Value::Numeric(first));
  put(orders, "ORDERLINES", xbase::Value::Numeric(static_cast<double>(copies.size())));
  // The copy has no technicians or notes of its own.
  put(orders, "TECH_LINK", xbase::Value::Numeric(0));
  put(orders, "NOTE_LINK", xbase::Value::Numeric(0));
  check(orders.Flush(), "ORDERS");
  check(orders.UnlockAll(), "ORDERS");
  check(session.CloseArea(), "ORDERS");
}

// The rounds of each report of the catalogue.
constexpr int kReportRounds = 3;

// One size of the catalogue: on the program in server mode, right after
// its start, the first begin of an order, its save and the calendar week,
// on the workspace never opened and on a copy after an earlier run; then
// every report of the catalogue with its default parameters on the
// report day, each the first request of a program started for it, with
// the cost above. The reports that print one record take the last live
// record of their table.
int catalogue(const std::string& program, long orders, const std::string& dir,
              std::map<std::string, double>& base) {
  int status = 0;
  const picks chosen = pick(dir, 1);
  const std::map<std::string, std::uint32_t> current = {
      {"ORDERS", chosen.orders[0]}, {"REGISTER", lastLive(dir, "REGISTER")}};
  const std::string home = dir + ".home";
  fs::create_directories(home);
  const auto line = [&](const std::string& name, double value, const std::string& more) {
    const double per = value * 1000.0 / static_cast<double>(orders);
    if (!base.contains(name)) base[name] = per;
    std::printf("reports report=%s orders=%ld ms=%.1f%s ratio_per_1000=%.2f\n", name.c_str(),
                orders, value, more.c_str(), base[name] > 0 ? per / base[name] : 0.0);
    std::fflush(stdout);
  };
  // A shop's workspace has been opened before, and its last run stopped
  // cleanly after the day's work: what that run left in the workspace may
  // serve the next start. A copy of the workspace, with its files' times,
  // gets such an earlier run (a sign-in, the calendar week and two saves of
  // the order) before the same work after a start as on the workspace
  // itself, which no program has opened.
  const std::string before = dir + ".opened";
  fs::remove_all(before);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const fs::path to = before / fs::relative(entry.path(), dir);
    if (entry.is_directory()) {
      fs::create_directories(to);
    } else if (entry.is_regular_file()) {
      fs::create_directories(to.parent_path());
      fs::copy_file(entry.path(), to);
      fs::last_write_time(to, entry.last_write_time());
    }
  }
  // A save of the order's comments as `text`: its begin and its save.
  // Throws stepFailure.
  const auto saveOrder = [&](clerk& c, const std::string& text) {
    const json row = c.Call("POST", "/api/open/ORDERS",
                            {{"id", json::array({std::to_string(chosen.orders[0])})}});
    auto start = clock_type::now();
    const std::string draft = c.Begin(row);
    const double begin = ms(clock_type::now() - start);
    c.Jump(draft, "COMMENTS");
    c.Act(draft, {{"action", "next"}, {"text", text}, {"edited", true}});
    c.Settle(draft);
    start = clock_type::now();
    c.Save(draft);
    const double save = ms(clock_type::now() - start);
    c.Close(draft);
    return std::pair{begin, save};
  };
  // The calendar week of the report day. Throws stepFailure.
  const auto calendarWeek = [&](clerk& c) {
    const auto start = clock_type::now();
    const json window =
        c.Call("POST", calendarWindow(c), {{"query", {{"From", kReportDay}, {"Days", 7}}}});
    if (!window.contains("board")) throw stepFailure("the calendar answered no board");
    return ms(clock_type::now() - start);
  };
  // The work right after the start, each the first of its kind: the first
  // begin of an order, its save and the calendar week. Throws stepFailure.
  const auto firstWork = [&](clerk& c) {
    const auto [begin, save] = saveOrder(c, "REPORTS BENCH");
    return std::array{begin, save, calendarWeek(c)};
  };
  json listed;
  try {
    std::array<double, 3> cold{};
    {
      signedIn at(program, dir, home);
      cold = firstWork(at.c);
      listed = at.c.Call("GET", "/api/reports");
    }
    {
      signedIn earlier(program, before, before + ".home");
      earlier.c.operation = "order-work-earlier-";
      (void)calendarWeek(earlier.c);
      for (const char* text : {"REPORTS BENCH EARLIER", "REPORTS BENCH LATER"}) {
        (void)saveOrder(earlier.c, text);
      }
    }
    std::array<double, 3> opened{};
    {
      signedIn at(program, before, before + ".home");
      opened = firstWork(at.c);
    }
    // A start after a kill: a run that showed the calendar week and saved
    // the order was ended by SIGKILL, so that nothing of its stop ran.
    {
      signedIn earlier(program, before, before + ".home");
      earlier.c.operation = "order-work-killed-";
      (void)calendarWeek(earlier.c);
      (void)saveOrder(earlier.c, "REPORTS BENCH KILLED");
      earlier.s.Kill();
    }
    std::array<double, 3> killed{};
    {
      signedIn at(program, before, before + ".home");
      at.c.operation = "order-work-after-kill-";
      killed = firstWork(at.c);
    }
    // A start after another program's append: after that clean stop, the
    // earlier xBase release added an order with its lines.
    appendAsAnotherProgram(before, chosen.orders[0]);
    std::array<double, 3> appended{};
    {
      signedIn at(program, before, before + ".home");
      at.c.operation = "order-work-after-append-";
      appended = firstWork(at.c);
    }
    // Each step after an earlier run, as a shop's start finds it, and on a
    // workspace never opened. Their ratio is to their cost at the first
    // size, not per order.
    for (const auto& [name, value] : {std::pair{"first_begin", opened[0]},
                                      {"first_save", opened[1]},
                                      {"first_calendar_week", opened[2]},
                                      {"first_begin_cold", cold[0]},
                                      {"first_save_cold", cold[1]},
                                      {"first_calendar_week_cold", cold[2]},
                                      {"first_begin_after_kill", killed[0]},
                                      {"first_save_after_kill", killed[1]},
                                      {"first_calendar_week_after_kill", killed[2]},
                                      {"first_begin_after_append", appended[0]},
                                      {"first_save_after_append", appended[1]},
                                      {"first_calendar_week_after_append", appended[2]}}) {
      if (!base.contains(name)) base[name] = value;
      std::printf("reports step=%s orders=%ld ms=%.1f ratio=%.2f\n", name, orders, value,
                  base[name] > 0 ? value / base[name] : 0.0);
    }
    std::fflush(stdout);
  } catch (const stepFailure& e) {
    std::fprintf(stderr, "reports: %ld orders: the first order work failed: %s\n", orders,
                 e.what());
    status = 1;
  }
  fs::remove_all(before);
  fs::remove_all(before + ".home");
  if (listed.is_null()) {
    signedIn at(program, dir, home);
    listed = at.c.Call("GET", "/api/reports");
  }
  std::map<std::string, std::map<std::string, std::string>> spanned;
  {
    signedIn at(program, dir, home);
    // The defaults are those of the report day, as each run sees them, not
    // of the machine's clock.
    at.c.Call("POST", "/api/session/date", {{"date", kReportDay}});
    spanned = spannedReports(at.c, listed);
  }
  // QS_REPORTS, when set, names the reports to run, separated by commas.
  const char* only = std::getenv("QS_REPORTS");
  const std::string chosen_reports = only == nullptr ? "" : "," + std::string(only) + ",";
  // Beside the catalogue's with their defaults: one customer's whole
  // history, the customer of the most orders.
  struct typedRun {
    std::string name;
    json report;
    std::map<std::string, std::string> typed;
  };
  std::vector<typedRun> runs;
  for (const json& report : listed) {
    if (report.value("kind", "") != "definition") continue;
    const std::string name = report.value("name", "");
    runs.push_back({name, report, {}});
    if (name == "ORDERS_HISTORY") {
      try {
        // The bounds take 20 characters, which every longer name that
        // begins with them matches.
        const std::string customer = busiestCustomer(dir).substr(0, 20);
        runs.push_back({"ORDERS_HISTORY_ONE_CUSTOMER_WHOLE",
                        report,
                        {{"FROM", "1980-01-01"},
                         {"TO", std::string(kReportDay)},
                         {"BILL_FROM", customer},
                         {"BILL_TO", customer}}});
      } catch (const stepFailure& e) {
        std::fprintf(stderr, "reports: %ld orders: no customer's history: %s\n", orders, e.what());
        status = 1;
      }
    }
    // The long spans a shop's year-end and audit ask for, typed as dates:
    // the 12 months before the report day's month (2024-05) and the whole
    // history, and for the receivables also every age of the whole history.
    static constexpr std::array kLongSpans = {"ORDERS_HISTORY",
                                              "ORDERS_SALES_ANALYSIS",
                                              "ORDERS_TECH_COMPENSATION",
                                              "ORDERS_RECEIVABLES",
                                              "ORDERS_COSTING_ORDER_DATE",
                                              "ORDERS_COSTING_WORK_DATE",
                                              "ORDERS_COSTING_INVOICE_DATE"};
    // Every other report of a span of dates over the whole history too.
    const std::map<std::string, std::string> whole = {{"FROM", "1980-01-01"},
                                                      {"TO", std::string(kReportDay)}};
    if (std::ranges::find(kLongSpans, name) != kLongSpans.end()) {
      runs.push_back({name + "_12_MONTHS", report, {{"FROM", "2023-05-01"}, {"TO", "2024-04-30"}}});
      runs.push_back({name + "_WHOLE", report, whole});
      if (name == "ORDERS_RECEIVABLES") {
        auto every = whole;
        every.insert({{"MIN_DAYS", "0"}, {"MAX_DAYS", "9999"}});
        runs.push_back({name + "_EVERY_AGE", report, every});
      }
    } else if (const auto span = spanned.find(name); span != spanned.end()) {
      runs.push_back({name + "_WHOLE", report, span->second});
    }
  }
  for (const typedRun& typed_run : runs) {
    const std::string& name = typed_run.name;
    const json& report = typed_run.report;
    if (!chosen_reports.empty() && chosen_reports.find("," + name + ",") == std::string::npos) {
      continue;
    }
    // Each round the first request of a program started for it; the figures
    // are those of the round of the median time, and the first round's
    // time beside them, since a report that writes does its writes once.
    std::unique_ptr<signedIn> at;
    // When the round's report began, for the time a refusal took.
    clock_type::time_point began;
    try {
      std::vector<reportCost> costs;
      for (int round = 0; round < kReportRounds; ++round) {
        at.reset();
        at = std::make_unique<signedIn>(program, dir, home);
        at->c.Call("POST", "/api/session/date", {{"date", kReportDay}});
        began = clock_type::now();
        costs.push_back(runReport(at->s, at->c, at->link, dir, report, current, typed_run.typed));
      }
      const double first = costs.front().ms;
      const std::intmax_t kept = costs.front().kept;
      const long first_progress = costs.front().progress;
      std::ranges::sort(costs, {}, &reportCost::ms);
      const reportCost& cost = costs[(costs.size() - 1) / 2];
      line(name, cost.ms,
           fmt::format(" first_ms={:.1f} rows={} sent_kb={:.1f} kept_kb={:.1f} span={} "
                       "parts_ms={:.0f}/{:.0f}/{:.0f} progress={}/{} {}",
                       first, cost.rows, static_cast<double>(cost.sent) / 1e3,
                       static_cast<double>(kept) / 1e3,
                       cost.days == 0 ? std::string("whole") : std::to_string(cost.days) + "d",
                       cost.prompt_ms, cost.run_ms, cost.preview_ms, first_progress, cost.progress,
                       memoryOf(cost)));
    } catch (const std::exception& e) {
      std::string why = e.what();
      std::ranges::replace(why, '\n', ' ');
      // A report that answers its parameters with a refusal of its own
      // ("no matching Orders") did what it should.
      if (why.find(": 422 ") != std::string::npos) {
        std::printf("reports report=%s orders=%ld ms=refused refused_ms=%.1f reason=\"%.300s\"\n",
                    name.c_str(), orders, ms(clock_type::now() - began), why.c_str());
        continue;
      }
      std::printf("reports report=%s orders=%ld ms=failed reason=\"%.300s\"\n", name.c_str(),
                  orders, why.c_str());
      std::fflush(stdout);
      if (at) {
        std::fprintf(stderr, "reports: %ld orders: %s: the program said:\n%s\n", orders,
                     name.c_str(), at->s.Log().c_str());
      }
      status = 1;
    }
  }
  // The first Customer Merge of a session day that no run has stamped yet,
  // which dates every customer it prints, as CUSTOMER_MERGE_NEW_DAY: each
  // round on a day of its own after the report day. Around them a month's
  // Customer History on the report day, ORDERS_HISTORY_BEFORE_MERGE and
  // ORDERS_HISTORY_AFTER_MERGE, each round on a program started for it.
  const auto wanted = [&](const std::string& name) {
    return chosen_reports.empty() || chosen_reports.find("," + name + ",") != std::string::npos;
  };
  const auto report = [&](const std::string& name) {
    for (const json& r : listed) {
      if (r.value("name", "") == name) return r;
    }
    throw stepFailure("the catalogue lists no " + name);
  };
  if (wanted("CUSTOMER_MERGE_NEW_DAY")) {
    try {
      const json merge = report("CUSTOMER_MERGE");
      const json history = report("ORDERS_HISTORY");
      const auto rounds = [&](const json& listed_report, int first_day) {
        std::vector<reportCost> costs;
        for (int round = 0; round < kReportRounds; ++round) {
          signedIn at(program, dir, home);
          const std::string day =
              first_day == 0 ? std::string(kReportDay) : reportDayPlus(first_day + round);
          at.c.Call("POST", "/api/session/date", {{"date", day}});
          costs.push_back(runReport(at.s, at.c, at.link, dir, listed_report, current));
        }
        const double first = costs.front().ms;
        std::ranges::sort(costs, {}, &reportCost::ms);
        return std::pair{costs[(costs.size() - 1) / 2], first};
      };
      const auto print = [&](const std::string& name, const std::pair<reportCost, double>& r) {
        const reportCost& cost = r.first;
        line(name, cost.ms,
             fmt::format(" first_ms={:.1f} rows={} sent_kb={:.1f} kept_kb={:.1f} "
                         "parts_ms={:.0f}/{:.0f}/{:.0f} progress={} {}",
                         r.second, cost.rows, static_cast<double>(cost.sent) / 1e3,
                         static_cast<double>(cost.kept) / 1e3, cost.prompt_ms, cost.run_ms,
                         cost.preview_ms, cost.progress, memoryOf(cost)));
      };
      print("ORDERS_HISTORY_BEFORE_MERGE", rounds(history, 0));
      print("CUSTOMER_MERGE_NEW_DAY", rounds(merge, 1));
      print("ORDERS_HISTORY_AFTER_MERGE", rounds(history, 0));
    } catch (const std::exception& e) {
      std::string why = e.what();
      std::ranges::replace(why, '\n', ' ');
      std::printf("reports report=CUSTOMER_MERGE_NEW_DAY orders=%ld ms=failed reason=\"%.300s\"\n",
                  orders, why.c_str());
      std::fflush(stdout);
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // order_work --reports PROGRAM SIZE=DIR...: every report of the
  // catalogue, lines "reports report=ID orders=N ms=T first_ms=F rows=R
  // sent_kb=S kept_kb=K span=D parts_ms=P/R/V progress=G/H
  // ratio_per_1000=Q", T the median of its rounds and F the first, G and H
  // the lines of progress the first and the median round told the browser
  // that followed them, Q its time per 1,000 orders over
  // its time per 1,000 at the first size; and before them the first begin,
  // save and calendar week after the start, "reports step=NAME orders=N
  // ms=T ratio=Q", Q over the first size: the calendar week once after an
  // earlier run of the program on a copy of the workspace
  // (first_calendar_week) and once on the workspace never opened
  // (first_calendar_week_cold); on the copy also after a start that
  // follows a kill (_after_kill) and one that follows another program's
  // append (_after_append).
  if (argc >= 4 && std::string_view(argv[1]) == "--reports") {
    int status = 0;
    std::map<std::string, double> base;
    for (int i = 3; i < argc; ++i) {
      const std::string arg = argv[i];
      const std::size_t eq = arg.find('=');
      const long orders = std::atol(arg.substr(0, eq).c_str());
      try {
        status |= catalogue(argv[2], orders, fs::absolute(arg.substr(eq + 1)).string(), base);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "reports: %ld orders: %s\n", orders, e.what());
        status = 1;
      }
    }
    return status;
  }
  // order_work --report-results PROGRAM SIZE=DIR...: the report results
  // instead of the order work, lines "report_results step=NAME orders=N
  // value=V" (the ratios to the first size are the script's).
  if (argc >= 4 && std::string_view(argv[1]) == "--report-results") {
    int status = 0;
    for (int i = 3; i < argc; ++i) {
      const std::string arg = argv[i];
      const std::size_t eq = arg.find('=');
      const long orders = std::atol(arg.substr(0, eq).c_str());
      try {
        reportResults(argv[2], orders, fs::absolute(arg.substr(eq + 1)).string());
        listingDays(argv[2], orders, fs::absolute(arg.substr(eq + 1)).string());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "report_results: %ld orders: %s\n", orders, e.what());
        status = 1;
      }
    }
    return status;
  }
  const bool two_desks = argc > 4 && std::string(argv[3]) == "--desks";
  if (argc < 4 || (two_desks && (std::string(argv[4]) != "2" || argc < 6))) {
    std::fprintf(stderr, "usage: order_work PROGRAM ROUNDS [--desks 2] SIZE=DIR...\n");
    return 2;
  }
  const std::string program = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  std::vector<std::pair<long, std::string>> sizes;
  for (int i = two_desks ? 5 : 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "order_work: %s is not SIZE=DIR\n", arg.c_str());
      return 2;
    }
    sizes.emplace_back(std::atol(arg.substr(0, eq).c_str()),
                       fs::absolute(arg.substr(eq + 1)).string());
  }
  if (two_desks) return run2Desks(program, rounds, sizes);
  std::map<std::string, double> base;
  // The median of `step` over the median of `over` at one size.
  const auto against = [](figures& got, const std::string& name, long orders,
                          const std::string& step, const std::string& over) {
    if (got[step].empty() || got[over].empty()) return;
    std::printf("order_work step=%s orders=%ld ratio=%.2f\n", name.c_str(), orders,
                median(got[step]) / median(got[over]));
  };
  bool any_failed = false;
  for (const auto& [orders, dir] : sizes) {
    figures got;
    failures failed;
    long rss = 0;
    long rss_report = 0;
    picks chosen;
    try {
      chosen = pick(dir, rounds);
    } catch (const stepFailure& e) {
      std::fprintf(stderr, "order_work: %ld orders: %s\n", orders, e.what());
      any_failed = true;
      continue;
    }
    // What the run took before a failure outside a step stands.
    try {
      drive(program, dir, chosen, rounds, got, rss, rss_report, failed);
    } catch (const stepFailure& e) {
      failed["the run"] = e.what();
    }
    restartWork(program, dir, chosen, rounds, got, failed);
    // The program's rounds as they were taken, before the in-process
    // steps, which take long at a large size: a run stopped there keeps
    // them.
    printRounds(orders, got);
    engineFieldStep(dir, chosen, rounds, got, failed);
    directWrite(dir, rounds, got, failed);
    for (const auto& [step, why] : failed) {
      std::fprintf(stderr, "order_work: %ld orders: %s failed: %s\n", orders, step.c_str(),
                   why.c_str());
      any_failed = true;
    }
    auto line = [&](const std::string& step, double value, const char* unit) {
      if (!base.contains(step)) base[step] = value;
      std::printf("order_work step=%s orders=%ld %s=%.1f ratio=%.2f\n", step.c_str(), orders, unit,
                  value, base[step] > 0 ? value / base[step] : 0.0);
    };
    for (const std::string& step : kSteps) {
      if (got[step].empty()) {
        // A phase of the save has no figure of its own when the save failed.
        const std::string own = step.starts_with("save_") ? "save" : step;
        std::string why = failed.contains(own) ? failed[own] : "a step it builds on failed";
        std::ranges::replace(why, '\n', ' ');
        std::printf("order_work step=%s orders=%ld ms=failed ratio=- reason=\"%.300s\"\n",
                    step.c_str(), orders, why.c_str());
        continue;
      }
      if (got[step].size() < static_cast<std::size_t>(rounds) && !failed.contains(step)) {
        std::fprintf(stderr,
                     "order_work: %ld orders: %s took %zu of %d rounds (a round over %.0f s, or a "
                     "step before it in a round failed)\n",
                     orders, step.c_str(), got[step].size(), rounds, kRoundCapMs / 1000);
      }
      line(step, median(got[step]), "ms");
    }
    for (const auto& [name, kb] : {std::pair{"rss", rss}, {"rss_after_receivables", rss_report}}) {
      if (kb > 0) {
        line(name, static_cast<double>(kb) / 1024.0, "mb");
      } else {
        std::printf(
            "order_work step=%s orders=%ld mb=failed ratio=- reason=\"the program's run "
            "did not end\"\n",
            name, orders);
      }
    }
    firstFigures(got, line);
    for (const std::string step : {"begin", "calendar_week"}) {
      for (const std::string suffix : {"_after_restart", "_after_quiet_restart"}) {
        if (!got[step + suffix].empty()) line(step + suffix, median(got[step + suffix]), "ms");
      }
      against(got, step + "_restart_over_quiet", orders, step + "_after_restart",
              step + "_after_quiet_restart");
    }
    against(got, "save_over_direct", orders, "save", "direct_write");
    against(got, "field_step_over_engine", orders, "field_step", "field_step_engine");
    against(got, "last_page_over_first", orders, "page_last", "page_first");
    // A report over every order is linear in the orders when its time per
    // order stays the same.
    if (!got["receivables"].empty()) {
      line("receivables_per_1000_orders",
           median(got["receivables"]) * 1000.0 / static_cast<double>(orders), "ms");
    }
    std::fflush(stdout);
  }
  return any_failed ? 1 : 0;
}
