// Times the product's order work at a shop's size: the release program in
// server mode on a generated workspace, driven over loopback HTTPS as the
// browser shell drives it, one clerk at a time.
//
//   order_work PROGRAM ROUNDS SIZE=DIR...
//
// Each DIR is a fresh workspace of SIZE orders (scripts/workspace-gen),
// which the run changes. For each, in turn: the program is given a
// supervisor password (set-user), started with -server, and each step
// runs ROUNDS times (sign-in; a search page by customer name and by job
// number; open an order; begin editing; a field step; change a service
// line; add a technician; the save with its questions; a new order by
// phone with two catalog lines; post it; a cash-register receipt; the
// day list and the end-of-day register reports); then the program's
// resident memory; then, with the program stopped, a direct write of the
// same records as a saved order (the order, two lines, a technician, the
// customer and the order counter) through the DBF store in one unit of
// work, in process. Prints one line per step and size:
//
//   order_work step=NAME orders=N ms=MEDIAN ratio=R
//
// R is the step's median over its median at the first size given (1,000
// orders as scripts/bench runs it); the save also prints its ratio to the
// direct write at the same size (step=save_over_direct). A step the
// program cannot complete prints its reason on standard error and
// "ms=failed".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/workspace/definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/context.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"
#include "tessaly/web/http/client.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace {

namespace fs = std::filesystem;
namespace http = tessaly::web::http;
namespace value = tessaly::value;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr const char* kUser = "SUPERVISOR";
constexpr const char* kFirstPassword = "bench pw";
constexpr const char* kPassword = "bench pass 2";
// A day of the demo's history with jobs and receipts, for the reports.
constexpr const char* kReportDay = "2023-06-14";

// A step that the program refused or answered unexpectedly.
struct stepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The program on one workspace, with a home of its own.
class server {
 public:
  server(std::string program, std::string dir, std::string home)
      : program_(std::move(program)), dir_(std::move(dir)), home_(std::move(home)) {}
  ~server() { Stop(); }
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  void Start() {
    const http::TLSConfig tls = http::TestCertificate();
    std::ofstream(home_ + "/cert.pem") << tls.certificate_pem;
    std::ofstream(home_ + "/key.pem") << tls.private_key_pem;
    port_ = 20000 + static_cast<int>(::getpid() % 20000);
    const std::string origin = "https://localhost:" + std::to_string(port_);
    pid_ = spawn({"-server", "-dir", dir_, "-listen", "127.0.0.1:" + std::to_string(port_),
                  "-origin", origin, "-cert", home_ + "/cert.pem", "-key", home_ + "/key.pem"},
                 "", home_ + "/server.err");
    for (int attempt = 0; attempt < 2400; ++attempt) {
      if (http::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(port_), true)) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        throw stepFailure("the server ended: " + readFile(home_ + "/server.err"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw stepFailure("the server did not listen");
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // set-user with the first password, run to its end.
  void SetUser() const {
    const pid_t pid = spawn({"-dir", dir_, "set-user", kUser}, std::string(kFirstPassword) + "\n",
                            home_ + "/set-user.err");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw stepFailure("set-user failed: " + readFile(home_ + "/set-user.err"));
    }
  }

  // VmRSS in kB.
  long ResidentKB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
  }

  int port() const { return port_; }

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::string& input,
              const std::string& err) const {
    int in[2];
    if (::pipe(in) != 0) throw stepFailure("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::dup2(::open("/dev/null", O_WRONLY), 1);
      std::vector<std::string> env = {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config",
                                      "XDG_CACHE_HOME=" + home_ + "/cache", "PATH=/usr/bin:/bin"};
      std::vector<char*> argv{const_cast<char*>(program_.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(program_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return pid;
  }

  std::string program_, dir_, home_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A signed-in clerk: the session's cookie and frame, and the last answer
// of the entry routes, each action built on it as the shell builds it.
class clerk {
 public:
  explicit clerk(int port) : port_(port) {}

  json Call(const std::string& method, const std::string& target, const json& body = nullptr,
            int* status = nullptr) {
    if (!client_) {
      auto connected = http::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(port_), true);
      if (!connected) throw stepFailure("connect: " + connected.error().message());
      client_ = std::move(*connected);
      client_->timeout = std::chrono::seconds(600);
    }
    http::ClientRequest request{.method = method, .target = target};
    request.headers.Set("Host", "localhost:" + std::to_string(port_));
    if (!cookie_.empty()) request.headers.Set("Cookie", cookie_);
    if (!scope_.empty()) request.headers.Set("X-Tessaly-Session", scope_);
    if (method != "GET") {
      request.headers.Set("Origin", "https://localhost:" + std::to_string(port_));
      request.headers.Set("Content-Type", "application/json");
      request.body = body.is_null() ? "{}" : body.dump();
    }
    auto answer = client_->Do(request);
    if (!answer) {
      client_.reset();
      throw stepFailure(target + ": " + answer.error().message());
    }
    if (const std::string set = answer->headers.Get("Set-Cookie"); !set.empty()) {
      cookie_ = set.substr(0, set.find(';'));
    }
    if (status != nullptr) {
      *status = answer->status;
    } else if (answer->status != 200) {
      throw stepFailure(method + " " + target + " " + (body.is_null() ? "" : body.dump()) + ": " +
                        std::to_string(answer->status) + " " + answer->body.substr(0, 600));
    }
    return answer->body.empty() ? json() : json::parse(answer->body, nullptr, false);
  }

  void SignIn(const std::string& password, const std::string& fresh = "") {
    cookie_.clear();
    scope_.clear();
    json body = {{"User", kUser}, {"Password", password}};
    if (!fresh.empty()) body["NewPassword"] = fresh;
    Call("POST", "/api/signin", body);
    if (cookie_.empty()) throw stepFailure("the sign-in set no cookie");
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
  static bool HasButton(const json& question, const std::string& id) {
    for (const json& b : question.value("buttons", json::array())) {
      if (b.value("id", "") == id) return true;
    }
    return false;
  }
  // The questions on the way: a blank header field is left blank, the
  // question whether to mark a job invoiced takes `invoice`, a dialog is
  // accepted as it opened, any other question takes its default.
  void Settle(const std::string& draft, const std::string& invoice = "no") {
    for (int asked = 0; asked < 12 && Asking(); ++asked) {
      const json question = Entry()["question"];
      if (question.contains("dialog")) {
        DialogStep(draft, {{"action", "accept"}});
        continue;
      }
      const std::string id = question.value("id", "");
      std::string button = question.value("default", "");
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

  // Save with its questions, the held save with its questions (the
  // servicing company `company`, a job in Save As, any dialog as it
  // opened) and its close.
  json Save(const std::string& draft, const std::string& company = "01") {
    Act(draft, {{"action", "save"}});
    for (int i = 0; i < 20 && !Entry().value("ready", false) && Asking(); ++i) {
      const json question = Entry()["question"];
      if (question.contains("dialog")) {
        DialogStep(draft, question.value("id", "").ends_with("_company")
                              ? json{{"action", "next"}, {"text", company}}
                              : json{{"action", "accept"}});
        continue;
      }
      std::string button = question.value("cancel", "");
      for (const char* yes : {"yes", "save"}) {
        if (HasButton(question, yes)) button = yes;
      }
      Press(draft, button);
    }
    if (!Entry().value("ready", false)) {
      throw stepFailure("the entry is not ready to save: " + last.dump().substr(0, 600));
    }
    json command = Call("POST", "/api/saves/" + draft,
                        {{"operation", "order-work-" + std::to_string(++operations_)},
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
        std::string button = question.value("default", "");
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
    return closed;
  }
  void Close(const std::string& draft) {
    int status = 0;
    Call("POST", "/api/close/" + draft, json::object(), &status);
  }

  // A report run with its parameters as they default, to its end.
  void Report(const std::string& report) {
    json prompt = Call("POST", "/api/report-prompts/" + report, json::object());
    const std::string reader = prompt["reader"];
    for (int i = 0; i < 10 && !prompt["entry"].value("done", false); ++i) {
      prompt = Call("POST", "/api/report-prompt/" + reader,
                    {{"action", "accept"},
                     {"revision", prompt["draft"]["revision"]},
                     {"serial", prompt["entry"]["serial"]}});
    }
    json run =
        Call("POST", "/api/report-prompt/" + reader + "/run",
             {{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}});
    for (int i = 0; i < 100000 && !run.value("complete", false); ++i) {
      if (run.contains("entry") && run["entry"].contains("question")) {
        const json question = run["entry"]["question"];
        run = Call("POST", "/api/report-run/" + reader,
                   {{"action", "answer"},
                    {"serial", run["serial"]},
                    {"revision", run["draft"]["revision"]},
                    {"answer",
                     {{"id", question["id"]},
                      {"facts", question["facts"]},
                      {"button", question.value("default", "")}}}});
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      run = Call("GET", "/api/report-run/" + reader);
    }
    if (run.value("outcome", "") != "done") {
      throw stepFailure(report + " ended " + run.dump().substr(0, 600));
    }
    Call("POST", "/api/report-run/" + reader + "/close", json::object());
  }

  json last;

 private:
  int port_;
  std::unique_ptr<http::Client> client_;
  std::string cookie_, scope_;
  json schema_;
  int operations_ = 0;
};

// One workspace's figures: each step's milliseconds, round by round.
using figures = std::map<std::string, std::vector<double>>;
using failures = std::map<std::string, std::string>;

// The name of the ORDERS search key whose first part is `field`.
std::string keyOn(clerk& c, const std::string& field) {
  if (const json* orders = c.Entity("ORDERS")) {
    for (const json& key : orders->value("search_keys", json::array())) {
      const json parts = key.value("parts", json::array());
      if (!parts.empty() && parts[0].value("field", "") == field) return key.value("name", "");
    }
  }
  throw stepFailure("ORDERS has no search key on " + field);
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
        field(record, "L_NAME").empty()) {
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

// Times `f` as one round of `step`; the first failure of a step is kept
// and ends it.
void timed(figures& into, failures& failed, const std::string& step,
           const std::function<void()>& f) {
  if (failed.contains(step)) return;
  const auto start = clock_type::now();
  try {
    f();
  } catch (const stepFailure& e) {
    failed[step] = e.what();
    return;
  }
  into[step].push_back(ms(clock_type::now() - start));
}

const std::vector<std::string> kSteps = {
    "signin",     "search_name",  "search_job",     "open",       "begin",
    "field_step", "service_line", "add_technician", "save",       "new_order",
    "post",       "receipt",      "day_list",       "end_of_day", "direct_write"};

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
    c.DialogStep(draft, {{"action", "accept"}});
  }
  c.Settle(draft);
}

// A new job by phone for `phone`, two catalog services, booked on the
// report day, one technician; saved. The close's answer.
json newOrder(clerk& c, const std::string& phone) {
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
                     {"slot", 0},          {"minutes", 80},      {"use_estimate", true},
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
figures drive(const std::string& program, const std::string& dir, int rounds, long& rss_kb,
              failures& failed) {
  figures out;
  const picks chosen = pick(dir, rounds);
  const std::string home = dir + ".home";
  fs::create_directories(home);
  server s(program, dir, home);
  s.SetUser();
  s.Start();
  clerk c(s.port());
  c.SignIn(kFirstPassword, kPassword);
  const std::string by_name = keyOn(c, "L_NAME");
  const std::string by_job = keyOn(c, "WORK_ORDER");
  std::vector<json> created;
  for (int r = 0; r < rounds; ++r) {
    timed(out, failed, "signin", [&] { c.SignIn(kPassword); });
    timed(out, failed, "search_name", [&] {
      const json page = c.Call("GET", "/api/search/ORDERS?key=" + by_name +
                                          "&field=L_NAME&op=locate&value=" + chosen.names[r]);
      if (page["rows"].empty()) throw stepFailure("the name search found nothing");
    });
    timed(out, failed, "search_job", [&] {
      const json page = c.Call("GET", "/api/search/ORDERS?key=" + by_job +
                                          "&field=WORK_ORDER&op=locate&value=" + chosen.numbers[r]);
      if (page["rows"].empty()) throw stepFailure("the job search found nothing");
    });
    json row;
    timed(out, failed, "open", [&] {
      row = c.Call("POST", "/api/open/ORDERS",
                   {{"id", json::array({std::to_string(chosen.orders[r])})}});
    });
    if (row.is_null()) continue;
    std::string draft;
    timed(out, failed, "begin", [&] { draft = c.Begin(row); });
    if (draft.empty()) continue;
    bool saved = false;
    timed(out, failed, "field_step", [&] {
      c.Jump(draft, "COMMENTS");
      c.Act(draft, {{"action", "next"},
                    {"text", "ORDER WORK BENCH " + std::to_string(r)},
                    {"edited", true}});
      c.Settle(draft);
    });
    timed(out, failed, "service_line", [&] { c.Type(draft, "QUANTITY1", std::to_string(2 + r)); });
    timed(out, failed, "add_technician", [&] { addTechnician(c, draft); });
    timed(out, failed, "save", [&] {
      c.Save(draft);
      saved = true;
    });
    c.Close(draft);
    (void)saved;
    timed(out, failed, "new_order", [&] { created.push_back(newOrder(c, chosen.phones[r])); });
  }
  // Each new job is opened, marked invoiced on passing its work date and
  // saved; then a receipt in cash is taken for it.
  for (std::size_t r = 0; r < created.size(); ++r) {
    json saved = created[r].contains("saved") ? created[r]["saved"] : created[r];
    timed(out, failed, "post", [&] {
      if (!saved.contains("id"))
        throw stepFailure("the new job's save named no record: " +
                          created[r].dump().substr(0, 300));
      const json row = c.Call("POST", "/api/open/ORDERS", {{"id", saved["id"]}});
      const std::string draft = c.Begin(row);
      c.Until(
          draft, [](const std::string& at) { return at == "SOURCE"; }, "SOURCE", "yes");
      c.Save(draft);
      c.Close(draft);
    });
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
  c.Call("POST", "/api/session/date", {{"date", kReportDay}});
  for (int r = 0; r < rounds; ++r) {
    timed(out, failed, "day_list", [&] { c.Report("ORDERS_DISPATCH"); });
    timed(out, failed, "end_of_day", [&] { c.Report("ORDERS_END_OF_DAY"); });
  }
  rss_kb = s.ResidentKB();
  s.Stop();
  return out;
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

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[(v.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: order_work PROGRAM ROUNDS SIZE=DIR...\n");
    return 2;
  }
  const std::string program = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  std::vector<std::pair<long, std::string>> sizes;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "order_work: %s is not SIZE=DIR\n", arg.c_str());
      return 2;
    }
    sizes.emplace_back(std::atol(arg.substr(0, eq).c_str()),
                       fs::absolute(arg.substr(eq + 1)).string());
  }
  std::map<std::string, double> base;
  bool any_failed = false;
  for (const auto& [orders, dir] : sizes) {
    figures got;
    failures failed;
    long rss = 0;
    try {
      got = drive(program, dir, rounds, rss, failed);
    } catch (const stepFailure& e) {
      std::fprintf(stderr, "order_work: %ld orders: %s\n", orders, e.what());
      any_failed = true;
      continue;
    }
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
        std::printf("order_work step=%s orders=%ld ms=failed ratio=-\n", step.c_str(), orders);
        continue;
      }
      line(step, median(got[step]), "ms");
    }
    line("rss", static_cast<double>(rss) / 1024.0, "mb");
    if (!got["save"].empty() && !got["direct_write"].empty()) {
      std::printf("order_work step=save_over_direct orders=%ld ratio=%.2f\n", orders,
                  median(got["save"]) / median(got["direct_write"]));
    }
    std::fflush(stdout);
  }
  return any_failed ? 1 : 0;
}
