// shell_e2e_server: the framework's web server with password sign-in over
// the engine of the web tests' dictionary, for the shell's end-to-end tests.
// The orders gain a numeric PICTURE, a date and a question asked while they
// are saved (testdata/orders.json, which also holds the records the store
// starts with), and one declared report of the orders, which asks whether
// to go on before it lists them. One account, "ann", starts with the temporary password
// given as the first argument. A second argument is the address to listen
// on ("127.0.0.1:PORT", to start again where an earlier run served);
// without one a free port is taken.
//
// It prints "http://127.0.0.1:PORT" on a line of its own once it listens,
// and serves until it receives SIGINT or SIGTERM (or is killed).
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/record/draft.h"
#include "tessaly/signin/signin.h"
#include "tessaly/signin/signintest/signintest.h"
#include "tessaly/value/value.h"
#include "tessaly/web/http/server.h"
#include "tessaly/web/server.h"
#include "tessaly/web/webtest/fakes.h"
#include "tessaly/web/webtest/webtest.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace tessaly::web::shell::e2e {
namespace {

using nlohmann::json;

Result<json> ReadTestdata() {
  std::ifstream in(std::string(TY_E2E_TESTDATA) + "/orders.json");
  if (!in) return std::unexpected(Error::New("e2e: cannot read testdata/orders.json"));
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The web tests' dictionary with the orders' extra fields shown in the
// header of their main form, and the customers in an entry order, so that
// a customer can be opened from a Help list.
Result<dict::Dictionary> OrderDictionary(const json& data) {
  dict::Dictionary d = webtest::Dictionary();
  for (dict::Entity& e : d.entities) {
    if (e.name == "CUSTOMER") {
      const json& order = data.at("customer_entry_order");
      TY_ASSIGN_OR_RETURN(dict::Field field, dict::Field::FromJSON(order.at("field")));
      TY_ASSIGN_OR_RETURN(dict::SearchKey key, dict::SearchKey::FromJSON(order.at("key")));
      e.record_order = field.name;
      e.fields.push_back(std::move(field));
      e.search_keys.push_back(std::move(key));
      continue;
    }
    if (e.name != "ORDER") continue;
    for (const json& tree : data.at("fields")) {
      TY_ASSIGN_OR_RETURN(dict::Field field, dict::Field::FromJSON(tree));
      e.fields.push_back(std::move(field));
    }
    std::vector<std::vector<std::string>>& header = e.forms.at(0).screens.at(0).regions.at(0).rows;
    for (const json& row : data.at("header_rows")) {
      header.push_back(row.get<std::vector<std::string>>());
    }
  }
  return d;
}

work::Decision SaveQuestion(const json& tree) {
  work::Decision q{
      .ID = tree.at("id"),
      .Title = tree.at("title"),
      .Question = tree.at("question"),
      .Severity = work::Severity::Info,
      .Default = tree.at("default"),
      .Cancel = tree.at("cancel"),
  };
  for (const json& b : tree.at("buttons"))
    q.Buttons.push_back({.ID = b.at("id"), .Label = b.at("label")});
  return q;
}

// Numbers the order's new lines after its highest line number: the lines'
// key needs one, and no form asks for it.
void NumberNewLines(record::Draft& draft) {
  if (!draft.Lines) return;
  const auto lines = draft.Lines->find("ORDER_LINES");
  if (lines == draft.Lines->end() || !lines->second) return;
  std::int64_t last = 0;
  for (const record::Line& line : *lines->second) {
    if (!line.Values) continue;
    const auto number = line.Values->find("LINENO");
    if (number == line.Values->end() || number->second.IsNull()) continue;
    if (const Result<std::int64_t> n = number->second.Integer()) last = std::max(last, *n);
  }
  for (record::Line& line : *lines->second) {
    if (line.Base || !line.Values) continue;
    const auto number = line.Values->find("LINENO");
    if (number == line.Values->end())
      line.Values->emplace("LINENO", value::NewInteger(++last));
    else if (number->second.IsNull())
      number->second = value::NewInteger(++last);
  }
}

// The orders' hooks: field entry that accepts every field, and save hooks
// that ask the question first, the cancel button ending the save with
// nothing written, and number the new lines.
class OrderHooks : public engine::enginetest::FieldEntryFake, public app::SaveHooks {
 public:
  explicit OrderHooks(work::Decision question) : question_(std::move(question)) {}

  Result<std::optional<app::Replacement>> BeforeWrite(const Context& ctx, work::Unit& unit,
                                                      record::Draft& draft) const override {
    TY_ASSIGN_OR_RETURN(work::Answer answer, unit.Require(ctx, question_));
    if (answer.Button == question_.Cancel) {
      return std::unexpected(Error::New("The order was not saved."));
    }
    NumberNewLines(draft);
    return std::nullopt;
  }
  Status AfterWrite(const Context&, work::Unit&, record::Draft&, const record::ID&) const override {
    return {};
  }

 private:
  work::Decision question_;
};

// ORDLIST of ORDER: the orders' numbers read from their declared source,
// with a customer parameter whose Help lists the customers.
app::ReportDefinition OrderList() {
  constexpr std::string_view body =
      R"({"id":"ORDLIST","table":"ORDER","title":"Order list","columns":[{"id":"ORDNO",)"
      R"("title":"Order","expression":"ORDNO"}],"layout":{"kind":"table",)"
      R"("orientation":"portrait"},"parameters":[{"name":"CUST","title":"Customer",)"
      R"("kind":"text","allow_empty":true,"help":"customer"}]})";
  dict::Lookup customer{
      .entity = "CUSTOMER", .columns = {{.field = "CUSTNO", .key = "BYNO"}}, .returns = "CUSTNO"};
  return {.ID = "ORDLIST",
          .Title = "Order list",
          .Entity = "ORDER",
          .Body = std::vector<std::uint8_t>(body.begin(), body.end()),
          .Source = app::ReportSource{.Entity = "ORDER", .Key = "BYNO"},
          .Help = {{"customer", customer}}};
}

// The report hooks: every run asks "Print the order list?" first and reads
// the declared source.
std::shared_ptr<engine::enginetest::ScriptedReports> Reports() {
  auto hooks = std::make_shared<engine::enginetest::ScriptedReports>();
  hooks->reports = {OrderList()};
  hooks->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    work::Decision go = engine::enginetest::Question("go");
    go.Title = "Order list";
    go.Question = "Print the order list?";
    return std::vector<work::Decision>{go};
  };
  hooks->materialize = [](const app::Run&, store::Reader&, work::Unit*) -> Result<app::Result> {
    return std::unexpected(Error(app::UseDeclared));
  };
  return hooks;
}

Status Seed(engine::enginetest::Bed& bed, const dict::Dictionary& d, const json& records) {
  for (const auto& [entity, rows] : records.items()) {
    const dict::Entity* def = nullptr;
    for (const dict::Entity& e : d.entities) {
      if (e.name == entity) def = &e;
    }
    if (!def) return std::unexpected(Error::New("e2e: no entity " + entity));
    for (const json& row : rows) {
      record::ValueMap values;
      for (const auto& [name, text] : row.items()) {
        const dict::Field* field = nullptr;
        for (const dict::Field& f : def->fields) {
          if (f.name == name) field = &f;
        }
        if (!field) return std::unexpected(Error::New("e2e: no field " + entity + "." + name));
        TY_ASSIGN_OR_RETURN(value::Value v, value::Parse(field->type, text.get<std::string>()));
        values[name] = std::move(v);
      }
      TY_TRY(bed.Insert(entity, values));
    }
  }
  return {};
}

Status Run(const std::string& password, const std::string& address) {
  TY_ASSIGN_OR_RETURN(json data, ReadTestdata());
  TY_ASSIGN_OR_RETURN(dict::Dictionary dictionary, OrderDictionary(data));

  auto save = std::make_shared<OrderHooks>(SaveQuestion(data.at("save_question")));
  auto hook_of = [save](std::string_view owner) -> std::shared_ptr<const app::Hook> {
    if (owner == "ORDER") return save;
    return nullptr;
  };
  // The Notes window's save keeps nothing of its own: the command's success
  // is what the shell waits for.
  auto notes_save = std::make_shared<engine::enginetest::ScriptedCommand>("order.notes.save");
  // The application command the orders offer on F7.
  auto confirm = std::make_shared<engine::enginetest::ScriptedCommand>(
      "order.confirm", [](const Context&, work::Unit&, const work::Request&) {
        return Result<work::Result>(work::Result{.Message = "Order confirmed."});
      });

  engine::enginetest::Builder builder;
  builder.dictionary = dictionary;
  builder.store.shared = true;
  builder.authorizer = engine::enginetest::AllowAll();
  builder.options = {engine::WithSaveHooks(hook_of), engine::WithCommands({notes_save, confirm}),
                     engine::WithReporting(Reports())};
  TY_ASSIGN_OR_RETURN(engine::enginetest::Bed bed, builder.Build());
  TY_TRY(Seed(bed, dictionary, data.at("records")));

  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::DB> accounts, signin::signintest::Open());
  signin::Service service(*accounts, SystemClock());
  const Context ctx = Context::Background();
  TY_TRY(service.SetUser(ctx, "admin", "ann", password, "*"));

  webtest::CallLog log;
  std::vector<Option> options = {
      // Idle limits and the progress stream's throttle run on real time.
      WithClock(&SystemClock()),
      WithEntryBehavior(hook_of),
      WithSessionHooks(std::make_shared<webtest::SessionHooksFake>(log)),
      WithApplicationInfo(std::make_shared<webtest::ApplicationInfoFake>(log)),
  };
  auto commands = std::make_shared<webtest::CommandAvailabilityFake>(log);
  commands->states = {
      {.Key = "F7", .Name = "order.confirm", .Label = "Confirm order", .Enabled = true}};
  options.push_back(WithCommandAvailability(commands));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<Server> server,
                      NewSignedIn(bed.engine.get(), &service, std::move(options), dictionary));

  std::shared_ptr<const http::Handler> handler(server.get(), [](const http::Handler*) {});
  http::Server transport(std::move(handler), {});
  TY_TRY(transport.Listen(address));
  std::cout << "http://127.0.0.1:" << transport.Port() << std::endl;

  // SIGINT and SIGTERM end the serving; they are blocked before any thread
  // starts so that only the waiter below takes them.
  std::thread waiter([&transport] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
    (void)transport.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  });
  Status served = transport.Serve(Context::Background());
  // A listener that failed ends the serving without a signal.
  if (!served) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  server->ClearSessions();
  if (!served && !served.error().Is(http::ErrServerClosed)) return served;
  return {};
}

}  // namespace
}  // namespace tessaly::web::shell::e2e

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: shell_e2e_server TEMPORARY-PASSWORD [127.0.0.1:PORT]\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const tessaly::Status done =
      tessaly::web::shell::e2e::Run(argv[1], argc == 3 ? argv[2] : "127.0.0.1:0");
  if (!done) {
    std::cerr << "shell_e2e_server: " << done.error().message() << "\n";
    return 1;
  }
  return 0;
}
