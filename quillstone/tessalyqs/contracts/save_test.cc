#include "quillstone/tessalyqs/contracts/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quillstone/contracts/pay.h"
#include "quillstone/legacy/register.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/application/layers.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/orders/booking.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/posting/contract_retirement.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/fixed_clock.h"
#include "tessaly/app/contract.h"
#include "tessaly/base/hash.h"
#include "tessaly/engine/engine.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

using namespace std::chrono_literals;
namespace app = tessaly::app;
namespace engine = tessaly::engine;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;

constexpr std::string_view kConflict = "the record changed; reload it before saving";
constexpr std::string_view kAssignmentsPrefix = "qs.order.technician.";
constexpr std::string_view kAssignments = "qs.order.technician.contract_assignments";

value::Value text(std::string_view s) { return value::NewText(s).value(); }
value::Value date(std::string_view s) { return value::ParseDate(s).value(); }
value::Value money(std::int64_t cents) { return value::NewDecimal(cents, 2).value(); }

tessaly::Instant at(std::chrono::sys_days day, std::chrono::minutes time) {
  return tessaly::Instant(day) + time;
}

// How a run of the durable save ended: its outcome ("done", "cancelled"),
// else the error's message, with every question asked on the way.
struct saved {
  std::string Outcome{};
  std::vector<std::string> Asked{};
  // The facts of each question asked, in the same order.
  std::vector<std::string> Facts{};
  engine::CommandExecution Last{};
};

// The user's answer to a question: the dialog's values as it opened (with
// `values` changed) or a button.
struct reply {
  std::string Button{};
  record::ValueMap Values{};
  bool Cancel = false;
};
using replies = std::map<std::string, reply, std::less<>>;

// The definition gives CONTRACT its save hooks inside its notes, and the
// same value as its delete and restore policies, beside the entry guard
// that asks the contract's delete question.
void expectContractSave(const app::Custom& application) {
  const app::EntityOverrides slots = app::EntityOverridesFor(application.Entity("CONTRACT"));
  const auto* notes = dynamic_cast<const withNewNotes*>(slots.SaveHooks.get());
  ASSERT_NE(notes, nullptr);
  const auto* hooks = dynamic_cast<const contractSaveHooks*>(notes->Hooks.get());
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(dynamic_cast<const contractSaveHooks*>(slots.DeletePolicy.get()), hooks);
  EXPECT_EQ(dynamic_cast<const contractSaveHooks*>(slots.RestorePolicy.get()), hooks);
  EXPECT_NE(dynamic_cast<const orderEntryGuard*>(slots.EditGuard.get()), nullptr);
}

class ContractSaveTest : public ::testing::Test {
 public:
  void SetUp() override {
    legacy::Register();
    // A generated workspace: no counters, contracts or jobs yet.
    for (const char* table :
         {"COUNTERS", "CONTRACT", "CO_LINES", "ORDERS", "OR_LINES", "TE_LINES"}) {
      auto emptied =
          testing::rewriteTable(copy_.path(), table, 0, [](std::int64_t, testing::RawRecord&) {});
      ASSERT_TRUE(emptied) << emptied.error().message();
    }
    open();
    clock_.at = at(std::chrono::sys_days(2027y / 1 / 3), 12h);
  }
  void TearDown() override { close(); }

  // Opens the workspace copy as the program does.
  void open() {
    auto definition = layeredDefinition({.Currency = "$"}, true);
    ASSERT_TRUE(definition) << definition.error().message();
    auto built = zareridDefinitionFor(std::move(*definition), copy_.path(), true);
    ASSERT_TRUE(built) << built.error().message();
    ws_ = std::move(*built);
    // The workspace's settings, which the program changes only through
    // its administration.
    ws_.Driver.Statements.Writes["test.annotate"] =
        [](const Context&, tessaly::store::zarerid::Writer& writer,
           const std::vector<value::Value>& args) -> tessaly::Result<std::int64_t> {
      TY_TRY(writer.Annotate(args[0].String(), args[1].String(), args[2].String()));
      return 1;
    };
    ws_.Definition.Statements.push_back({.Name = "test.annotate", .Writes = true});
    driver_ = ws_.Driver.WithKeyNormalizers({std::make_shared<const SearchUpper>()});
    auto db = testing::openWorkspace(*driver_, copy_.path(), testing::dictionaryOf(ws_.Definition),
                                     ws_.Definition.Statements);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    application_ = std::dynamic_pointer_cast<app::Custom>(ws_.Definition.App);
    expectContractSave(*application_);
    auto made = testing::applicationEngine(db_.get(), application_, &clock_);
    ASSERT_TRUE(made) << made.error().message();
    engine_ = std::move(*made);
    tables_ =
        tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{.Actor = "test"}; });
  }
  void close() {
    engine_.reset();
    tables_.reset();
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
    db_.reset();
  }

  app::Session session() const {
    const auto day = std::chrono::floor<std::chrono::days>(clock_.at);
    const std::chrono::year_month_day ymd(day);
    return {.Tables = tables_,
            .Form = "contract_services",
            .ID = "s1",
            .Principal = {.user_id = "MARY", .roles = {"*"}},
            .BusinessDate =
                value::NewDate(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                               static_cast<unsigned>(ymd.day()))
                    .value()};
  }

  // A new contract starting on 2027-01-04 with one service line of
  // frequency `frequency` and, unless `tech` is empty, one technician row,
  // prepared for entry and booked as the calendar window books it.
  record::Draft newContract(value::Value frequency = value::NewDecimal(120, 1).value(),
                            std::string_view tech = "TOM BAKER",
                            std::string_view phone = "(217)555-0101") {
    auto draft = engine_->NewDraftSession(Context::Background(), session(), "CONTRACT");
    EXPECT_TRUE(draft) << draft.error().message();
    if (!draft) return {};
    for (const auto& [field, v] : record::ValueMap{{"PHONE", text(phone)},
                                                   {"L_NAME", text("GREEN")},
                                                   {"F_NAME", text("ANN")},
                                                   {"STREET", text("12 ELM ST")},
                                                   {"CITY", text("SPRINGFIELD")},
                                                   {"WORK_DATE", date("2027-01-04")}}) {
      (*draft->Values)[field] = v;
    }
    std::vector<record::Line> services = {
        {.Values = record::ValueMap{{"I_NAME", text("WINDOWS")},
                                    {"QUANTITY", value::NewDecimal(100, 2).value()},
                                    {"PRICE", money(5000)},
                                    {"I_TIME", text("1:00")},
                                    {"FREQUENCY", frequency}}}};
    if (!draft->Lines) draft->Lines.emplace();
    (*draft->Lines)["contract_services"] = std::move(services);
    prepare(*draft);
    book(*draft);
    // The technician is entered once the visit is booked, so that the
    // rule checks it against the booked time.
    if (!tech.empty()) enter(*draft, "TECH1", text(tech));
    return std::move(*draft);
  }

  // The stored contract `id` opened for entry at the clock's time. The
  // form's preparation takes the retirement proof at the machine's time,
  // so the test takes it first at its own.
  record::Draft opened(std::int64_t id) {
    auto draft = engine_->Load(Context::Background(), session().Principal, "CONTRACT",
                               {value::NewInteger(id)});
    EXPECT_TRUE(draft) << draft.error().message();
    if (!draft) return {};
    EXPECT_TRUE(prepareContractRetirementProof(Context::Background(), *tables_, *draft, clock_.at));
    prepare(*draft);
    book(*draft);
    return std::move(*draft);
  }

  // The form's preparation of the first field, as entry does on arrival.
  void prepare(record::Draft& draft) {
    const app::EntityOverrides slots = app::EntityOverridesFor(application_->Entity("CONTRACT"));
    ASSERT_NE(slots.FieldEntry, nullptr);
    auto prepared = slots.FieldEntry->Prepare(Context::Background(), session(), tables_.get(),
                                              draft, {.Field = "WORK_ORDER"});
    ASSERT_TRUE(prepared) << prepared.error().message();
  }

  // Arrives at the GET `field` (its preparation's patch applied) and types
  // `typed` into it: the evaluation of leaving it forward.
  tessaly::entry::Eval departing(record::Draft& draft, const std::string& field,
                                 value::Value typed) {
    const app::EntityOverrides slots = app::EntityOverridesFor(application_->Entity("CONTRACT"));
    auto prepared = slots.FieldEntry->Prepare(Context::Background(), session(), tables_.get(),
                                              draft, {.Field = field});
    EXPECT_TRUE(prepared) << prepared.error().message();
    if (prepared) {
      for (auto& [name, v] : prepared->Patch) (*draft.Values)[name] = v;
    }
    tessaly::entry::Eval eval{
        .Field = field,
        .CallingField = field,
        .EntryValue = draft.Values->contains(field) ? draft.Values->at(field) : typed,
        .Phase = tessaly::entry::Phase::Depart,
        .Direction = tessaly::entry::Direction::Forward,
        .Intent = {.Kind = tessaly::entry::IntentKind::Next},
        .Assigned = true};
    (*draft.Values)[field] = std::move(typed);
    return eval;
  }

  // Types `typed` into the GET `field` and leaves it forward, as entry
  // does: the field is prepared, validated and its patch applied.
  void enter(record::Draft& draft, std::string field, value::Value typed) {
    const app::EntityOverrides slots = app::EntityOverridesFor(application_->Entity("CONTRACT"));
    tessaly::entry::Eval eval = departing(draft, field, std::move(typed));
    for (int asked = 0; asked < 10; ++asked) {
      auto left =
          slots.FieldEntry->Valid(Context::Background(), session(), tables_.get(), draft, eval);
      ASSERT_TRUE(left) << left.error().message();
      if (left->Decision) {
        // The field's questions answered as they are offered.
        work::Answer given = answer(*left->Decision, {}, {});
        eval.Resume = tessaly::entry::ResumeInput{
            .DialogValues = given.DialogValues, .Answer = given, .Dialog = given.Dialog};
        continue;
      }
      ASSERT_TRUE(left->Accept) << left->Message;
      for (auto& [name, v] : left->Patch) (*draft.Values)[name] = v;
      return;
    }
    FAIL() << field << " asks without end";
  }

  // What the GET `field` answers when `typed` is typed into it and left
  // forward: accepted with its patch applied, or refused with its message.
  tessaly::entry::Result typedInto(record::Draft& draft, std::string field, value::Value typed) {
    const app::EntityOverrides slots = app::EntityOverridesFor(application_->Entity("CONTRACT"));
    const tessaly::entry::Eval eval = departing(draft, field, std::move(typed));
    auto left =
        slots.FieldEntry->Valid(Context::Background(), session(), tables_.get(), draft, eval);
    EXPECT_TRUE(left) << left.error().message();
    if (!left) return {};
    if (left->Accept) {
      for (auto& [name, v] : left->Patch) (*draft.Values)[name] = v;
    }
    return *left;
  }

  void book(record::Draft& draft) {
    calendar::BookingPolicy policy{.Candidate = {.Route = "TRUCK 1",
                                                 .Date = "2027-01-04",
                                                 .Mode = "exact",
                                                 .Start = "09:00",
                                                 .Minutes = 60},
                                   .Now = clock_.at};
    const calendar::PreviewOutcome preview = previewDraftBooking(
        Context::Background(), *tables_, "MARY", draft, legacyTexts(draft.Values), policy);
    ASSERT_TRUE(preview.status) << preview.status.error().message();
    policy.Candidate = preview.preview.Candidate;
    policy.Context = preview.preview.Fingerprint;
    // The user accepts the preview's warnings (the visit overlaps another
    // booking of the route) in the booking window.
    policy.Candidate.Approval = preview.preview.Fingerprint;
    auto staged = StageOrderBooking(Context::Background(), *tables_, draft, policy);
    ASSERT_TRUE(staged) << staged.error().message();
  }

  // Saves `draft` through the engine's durable save, answering each
  // question as the user would: by `answers` for its ID, else with the
  // dialog as it opened or the default button.
  // `between` runs after each question is asked, before the next step.
  saved save(const record::Draft& draft, const replies& answers = {},
             std::string_view unanswered = "",
             const std::function<void(const work::Decision&)>& between = {}) {
    saved out;
    engine::SaveRequest request{.Op = {.ID = "save-" + std::to_string(++saves_)}, .Draft = draft};
    for (int run = 0; run < 200; ++run) {
      auto done = engine_->SaveSession(Context::Background(), session(), request);
      if (!done) {
        out.Outcome = done.error().message();
        if (const auto* invalid = done.error().As<engine::Invalid>()) {
          out.Outcome.clear();
          for (const engine::Problem& p : invalid->Problems)
            out.Outcome += p.Field + ": " + p.Message;
        } else if (const auto* fields = done.error().As<store::ValidationError>()) {
          out.Outcome.clear();
          for (const auto& [field, message] : fields->Fields) out.Outcome += field + ": " + message;
        }
        return out;
      }
      out.Last = *done;
      if (!done->Decision) {
        out.Outcome = done->Result.Outcome;
        return out;
      }
      const work::Decision& asked = *done->Decision;
      out.Asked.push_back(asked.ID);
      out.Facts.push_back(asked.Facts);
      if (between) between(asked);
      if (asked.ID == unanswered) {
        out.Outcome = done->Result.Outcome;
        return out;
      }
      // A question asked again replaces its earlier answer, as the
      // server's command does.
      std::erase_if(request.Answers, [&](const work::Answer& earlier) {
        return earlier.Scope == done->Scope && earlier.DecisionID == asked.ID;
      });
      request.Answers.push_back(answer(asked, *done, answers));
    }
    out.Outcome = "too many questions";
    return out;
  }

  work::Answer answer(const work::Decision& asked, const engine::CommandExecution& run,
                      const replies& answers) {
    reply given;
    if (auto found = answers.find(asked.ID); found != answers.end()) {
      given = found->second;
    } else if (asked.ID.starts_with("co_service_date_")) {
      given.Cancel = true;  // "OK ALL"
    }
    work::Answer out{
        .Scope = run.Scope, .DecisionID = asked.ID, .Facts = asked.Facts, .Revision = run.Revision};
    if (!asked.Dialog) {
      out.Button = given.Button.empty() ? asked.Default : given.Button;
      out.Cancelled = out.Button == asked.Cancel;
      return out;
    }
    auto dialog = engine_->DialogRuntime(Context::Background(), session(), &*asked.Dialog);
    EXPECT_TRUE(dialog) << dialog.error().message();
    record::ValueMap values;
    if (dialog && dialog->Draft && dialog->Draft->Values) values = *dialog->Draft->Values;
    for (const auto& [field, v] : given.Values) values[field] = v;
    out.Dialog = asked.Dialog->Name;
    out.DialogValues = values;
    out.Cancelled = given.Cancel;
    if (!given.Cancel) out.Values = std::move(values);
    return out;
  }

  // Runs `write` in a transaction of its own, committed.
  void inTransaction(const std::function<tessaly::Status(tessaly::store::Tx&)>& write) {
    auto tx = db_->Begin(Context::Background(), tessaly::store::TxMode::Write, {.Actor = "test"});
    ASSERT_TRUE(tx) << tx.error().message();
    const tessaly::Status done = write(**tx);
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_TRUE((*tx)->Commit());
  }

  // Changes a stored record behind the user's back.
  void update(std::string_view entity, const record::Record& stored, record::ValueMap values) {
    auto tx = db_->Begin(Context::Background(), tessaly::store::TxMode::Write, {.Actor = "test"});
    ASSERT_TRUE(tx) << tx.error().message();
    auto done = (*tx)->Update(Context::Background(), entity, *stored.ID, stored.Version, values);
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_TRUE((*tx)->Commit());
  }

  // A saved new contract's record, after a save answered by `answers`.
  record::Record savedContract(const record::Draft& draft, const replies& answers) {
    const saved run = save(draft, answers);
    EXPECT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);
    std::vector<record::Record> contracts = records("CONTRACT");
    EXPECT_FALSE(contracts.empty());
    return contracts.empty() ? record::Record{} : contracts.back();
  }

  // Every record of `entity`, live and deleted, in record order.
  std::vector<record::Record> records(std::string_view entity) {
    auto page = tables_->Select(Context::Background(),
                                {.Entity = std::string(entity),
                                 .From = tessaly::store::Position::First,
                                 .Limit = 1000,
                                 .Deleted = tessaly::store::DeletedScope::ActiveAndDeleted});
    EXPECT_TRUE(page) << page.error().message();
    return page ? page->Rows : std::vector<record::Record>{};
  }
  // The jobs marked "CON#" and `number`, live or deleted.
  std::vector<record::Record> jobsOf(std::string_view number) {
    std::vector<record::Record> out;
    for (record::Record& job : records("ORDERS")) {
      if (trimRight(canonicalText(job.Values, "PO_NO")) == "CON#" + std::string(number)) {
        out.push_back(std::move(job));
      }
    }
    return out;
  }
  static std::string textOf(const record::Record& r, std::string_view field) {
    return canonicalText(r.Values, field);
  }

  // The audit entries written so far, each its action and affected
  // entities with identities ("ORDERS 3").
  struct audited {
    std::string Action;
    std::vector<std::string> Affected;
    nlohmann::json Details;
  };
  std::vector<audited> audits() {
    std::ifstream in(copy_.File(".tessaly/events.log"), std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    std::vector<audited> out;
    constexpr std::string_view kEvent = "{\"Audit\":";
    for (std::size_t at = log.find(kEvent); at != std::string::npos;
         at = log.find(kEvent, at + 1)) {
      // Each event is one JSON object inside the log's framing, its entry
      // in base64 under Payload.
      const nlohmann::json event = nlohmann::json::parse(
          log.begin() + static_cast<std::ptrdiff_t>(at),
          log.begin() + static_cast<std::ptrdiff_t>(log.find('}', log.find("\"Payload\"", at)) + 2),
          nullptr, false);
      if (!event.is_object()) continue;
      auto bytes = tessaly::Base64Decode(event["Audit"].value("Payload", ""));
      if (!bytes) continue;
      const nlohmann::json payload =
          nlohmann::json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
      if (!payload.is_object()) continue;
      audited entry{.Action = payload.value("Action", ""), .Affected = {}, .Details = {}};
      for (const nlohmann::json& ref : payload.value("Affected", nlohmann::json::array())) {
        std::string id;
        if (ref.contains("ID") && ref["ID"].is_array() && !ref["ID"].empty()) {
          id = ref["ID"][0].value("value", "");
        }
        entry.Affected.push_back(ref.value("Entity", "") + " " + id);
      }
      if (payload.contains("Details")) entry.Details = payload["Details"];
      out.push_back(std::move(entry));
    }
    return out;
  }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const audited& entry : audits()) out.push_back(entry.Action);
    return out;
  }

  testing::WorkspaceCopy copy_;
  WorkspaceDefinition ws_;
  tessaly::FixedClock clock_;
  std::shared_ptr<app::Custom> application_;
  std::unique_ptr<tessaly::store::Driver> driver_;
  std::unique_ptr<tessaly::store::DB> db_;
  std::shared_ptr<tessaly::store::Tables> tables_;
  std::unique_ptr<engine::Engine> engine_;
  int saves_ = 0;
};

// Billed as one contract, not monthly.
const reply kNotMonthly = {.Values = {{"MONTHLY", value::NewBool(false)}}};
const replies kDrop = {{std::string(kAssignments), {.Button = "drop"}},
                       {"qs_contract_duration", kNotMonthly}};

// A new contract of one monthly line and a technician, its technicians
// dropped: twelve numbered jobs marked with the contract's number, each
// with its dated line and no technician rows, the print offer and one
// audit entry naming the contract and its jobs in job order.
TEST_F(ContractSaveTest, NewContractGeneratesItsJobs) {
  saved run = save(newContract(), kDrop);
  ASSERT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);
  EXPECT_EQ(run.Last.Result.Data["report"], "CONTRACT_DOCUMENT_CURRENT");
  EXPECT_EQ(run.Last.Result.Data["report_question"], "Print Contract?");

  const std::vector<record::Record> contracts = records("CONTRACT");
  ASSERT_EQ(contracts.size(), 1U);
  EXPECT_EQ(trimRight(textOf(contracts[0], "WORK_ORDER")), "00001");
  const std::vector<record::Record> jobs = jobsOf("00001");
  ASSERT_EQ(jobs.size(), 12U);
  ASSERT_EQ(records("ORDERS").size(), 12U);
  std::vector<std::string> generated = {"CONTRACT " + contracts[0].ID->front().String()};
  std::map<std::string, std::string> dayOfJob;  // by job number
  for (const record::Record& job : jobs) {
    SCOPED_TRACE(textOf(job, "WORK_ORDER"));
    EXPECT_FALSE(textOf(job, "WORK_DAY").empty());
    EXPECT_TRUE(
        dayOfJob.emplace(trimRight(textOf(job, "WORK_ORDER")), textOf(job, "WORK_DATE")).second);
    generated.push_back("ORDERS " + job.ID->front().String());
  }
  // One line a visit, linked to its job by number and dated with it.
  std::map<std::string, std::string> dayOfLine;
  for (const record::Record& line : records("OR_LINES")) {
    EXPECT_TRUE(
        dayOfLine.emplace(trimRight(textOf(line, "LINE_OF")), textOf(line, "I_DATE")).second);
  }
  EXPECT_EQ(dayOfLine, dayOfJob);
  EXPECT_TRUE(records("TE_LINES").size() == 1U) << "only the contract's own row";
  const std::vector<audited> entries = audits();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().Action, "contract_generation");
  EXPECT_EQ(entries.back().Affected, generated);
}

// The jobs' lines by the job they belong to, in record order.
std::map<std::string, std::vector<record::Record>> byOwner(const std::vector<record::Record>& rows,
                                                           std::string_view link) {
  std::map<std::string, std::vector<record::Record>> out;
  for (const record::Record& row : rows) {
    out[std::string(trimRight(canonicalText(row.Values, link)))].push_back(row);
  }
  return out;
}

// The other answers of the duration and technician questions: monthly
// billing, the default, adds a closing line to every visit and a billing
// job per month; keeping the technicians gives every visit its row.
TEST_F(ContractSaveTest, BillingAndTechniciansOfTheGeneratedJobs) {
  const struct {
    std::string name;
    replies answers;
    std::size_t jobs;
    std::size_t technicianRows;
  } cases[] = {
      {"billed monthly", {{std::string(kAssignments), {.Button = "drop"}}}, 24, 0},
      {"technicians preserved",
       {{std::string(kAssignments), {.Button = "preserve"}}, {"qs_contract_duration", kNotMonthly}},
       12,
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) {
      // A workspace of its own for each.
      TearDown();
      SetUp();
    }
    const record::Record contract = savedContract(newContract(), c.answers);
    const std::string number(trimRight(textOf(contract, "WORK_ORDER")));
    const std::vector<record::Record> jobs = jobsOf(number);
    ASSERT_EQ(jobs.size(), c.jobs);
    const auto lines = byOwner(records("OR_LINES"), "LINE_OF");
    std::vector<record::Record> generatedRows = records("TE_LINES");
    std::erase_if(generatedRows, [](const record::Record& row) {
      return !canonicalText(row.Values, "qs_contract_id").empty();
    });
    const auto technicians = byOwner(generatedRows, "TECH_OF");
    std::size_t visits = 0, billings = 0, rows = 0;
    for (const record::Record& job : jobs) {
      const std::string owner(trimRight(textOf(job, "WORK_ORDER")));
      ASSERT_TRUE(lines.contains(owner)) << owner;
      const std::vector<record::Record>& own = lines.at(owner);
      const std::string last(trimRight(textOf(own.back(), "I_NAME")));
      if (last == "Monthly Billing") {
        EXPECT_EQ(own.size(), 1U);
        ++billings;
      } else {
        ++visits;
        if (c.jobs == 24) {
          EXPECT_EQ(last, "Monthly Contract");
        }
      }
      if (auto found = technicians.find(owner); found != technicians.end()) {
        rows += found->second.size();
      }
    }
    EXPECT_EQ(visits, 12U);
    EXPECT_EQ(billings, c.jobs - 12);
    EXPECT_EQ(rows, c.technicianRows);
  }
}

// Saving again on 2027-03-04 retires the first save's jobs after that day
// that are not posted, each audited, and writes the new plan's jobs; the
// job of the day itself and a posted one stay.
TEST_F(ContractSaveTest, SecondSaveRetiresTheFutureJobs) {
  const record::Record contract = savedContract(newContract(value::NewDecimal(120, 1).value(), ""),
                                                {{"qs_contract_duration", kNotMonthly}});
  std::vector<record::Record> first = jobsOf("00001");
  ASSERT_EQ(first.size(), 12U);
  // Opening the stored contract for entry takes the proof on its own, and
  // the customers the save's account review starts from.
  auto entered =
      engine_->Load(Context::Background(), session().Principal, "CONTRACT", *contract.ID);
  ASSERT_TRUE(entered) << entered.error().message();
  prepare(*entered);
  for (const char* kept : {"qs.contract.retirement", "qs.order.opening_customers"}) {
    EXPECT_FALSE(canonicalText(entered->Working, kept).empty()) << kept;
  }
  const record::Record posted = first[5];
  update("ORDERS", posted, {{"POSTED", value::NewBool(true)}});
  clock_.at = at(std::chrono::sys_days(2027y / 3 / 4), 12h);
  const saved run =
      save(opened(contract.ID->front().Integer().value()), {{"qs_contract_duration", kNotMonthly}});
  ASSERT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);

  std::map<std::string, bool> deleted;  // by identity, of the first save's jobs
  std::size_t live = 0;
  for (const record::Record& job : jobsOf("00001")) {
    deleted[job.ID->front().String()] = job.DeletedAt.has_value();
    if (!job.DeletedAt) ++live;
  }
  std::size_t retired = 0;
  for (const record::Record& job : first) {
    const std::string day = textOf(job, "WORK_DATE");
    const bool future = day > "2027-03-04" && job.ID != posted.ID;
    EXPECT_EQ(deleted[job.ID->front().String()], future) << day;
    retired += future ? 1 : 0;
  }
  EXPECT_EQ(retired, 8U);  // nine later months, one of them posted
  // The visits that kept their job (the three up to the day and the posted
  // one) get no second job: one live job a visit.
  EXPECT_EQ(live, 12U);
  std::map<std::string, int> liveOnDay;
  for (const record::Record& job : jobsOf("00001")) {
    if (!job.DeletedAt) ++liveOnDay[textOf(job, "WORK_DATE")];
  }
  EXPECT_EQ(liveOnDay.size(), 12U);
  for (const auto& [day, count] : liveOnDay) EXPECT_EQ(count, 1) << day;
  std::size_t entries = 0;
  for (const audited& entry : audits()) {
    if (entry.Action != "contract-retire") continue;
    ++entries;
    EXPECT_EQ(entry.Details.value("contract_number", ""), "00001");
    EXPECT_EQ(entry.Details.value("actual_date", ""), "2027-03-04");
  }
  EXPECT_EQ(entries, retired);
  EXPECT_EQ(actions().back(), "contract_generation");
}

// Deleting asks "contract.delete", retires the future jobs and audits the
// delete; restoring audits the restore and leaves the jobs deleted. A
// posted contract needs the right to delete invoices, which MARY lacks.
TEST_F(ContractSaveTest, DeleteAndRestore) {
  const record::Record contract = savedContract(newContract(value::NewDecimal(120, 1).value(), ""),
                                                {{"qs_contract_duration", kNotMonthly}});
  const tessaly::auth::Principal mary = session().Principal;
  tessaly::Status asked =
      engine_->Delete(Context::Background(), mary, "CONTRACT", *contract.ID, contract.Version);
  ASSERT_FALSE(asked);
  const auto* question = asked.error().As<engine::GuardQuestion>();
  ASSERT_NE(question, nullptr) << asked.error().message();
  EXPECT_EQ(question->Decision.ID, "contract.delete");
  ASSERT_TRUE(question->Confirm(Context::Background(), mary, "delete"));
  for (const record::Record& job : jobsOf("00001")) EXPECT_TRUE(job.DeletedAt.has_value());
  EXPECT_EQ(actions().back(), "delete");

  const record::Record gone = records("CONTRACT").front();
  ASSERT_TRUE(gone.DeletedAt.has_value());
  ASSERT_TRUE(engine_->Restore(Context::Background(), mary, "CONTRACT", *gone.ID, gone.Version));
  EXPECT_FALSE(records("CONTRACT").front().DeletedAt.has_value());
  for (const record::Record& job : jobsOf("00001")) EXPECT_TRUE(job.DeletedAt.has_value());
  EXPECT_EQ(actions().back(), "restore");

  const record::Record restored = records("CONTRACT").front();
  update("CONTRACT", restored, {{"POSTED", value::NewBool(true)}});
  const record::Record posted = records("CONTRACT").front();
  tessaly::Status refused =
      engine_->Delete(Context::Background(), mary, "CONTRACT", *posted.ID, posted.Version);
  ASSERT_FALSE(refused);
  const auto* guard = refused.error().As<engine::GuardRefused>();
  ASSERT_NE(guard, nullptr) << refused.error().message();
  EXPECT_EQ(guard->Message, "You are not authorized to delete a posted Contract.");
}

// One DBF table of a workspace as its file holds it, by record number
// (row 0 unused): each record's deletion mark and its fields' texts
// without trailing blanks.
struct rawRow {
  bool deleted = false;
  std::map<std::string, std::string, std::less<>> fields{};
  std::int64_t number(std::string_view field) const {
    auto found = fields.find(field);
    if (found == fields.end()) {
      ADD_FAILURE() << "no field " << field;
      return 0;
    }
    const std::string& text = found->second;
    return text.find_first_not_of(' ') == std::string::npos ? 0 : std::stoll(text);
  }
};
std::vector<rawRow> rawTable(const std::string& dir, std::string_view name) {
  auto table = xbase::Table::Open(xbase::Env::Default(), dir + "/" + std::string(name) + ".DBF",
                                  {.shared = true, .read_only = true});
  EXPECT_TRUE(table) << table.error().message();
  if (!table) return {};
  std::vector<rawRow> out(1);
  for (std::uint32_t n = 1; n <= (*table)->record_count(); ++n) {
    tessaly::Result<std::string> record = (*table)->Read(n);
    EXPECT_TRUE(record) << record.error().message();
    if (!record) return {};
    rawRow& row = out.emplace_back(rawRow{.deleted = (*record)[0] == '*'});
    for (const xbase::Field& field : (*table)->fields()) {
      row.fields[field.name] = std::string(
          trimRight(std::string_view(*record).substr(field.offset, field.length)));
    }
  }
  return out;
}

// Checks the line, technician and note chains of the contracts and orders
// of the workspace `dir` as the earlier release leaves its own deletions:
// every row a live record heads unmarked; every row a deleted record heads
// (unless a live one heads it too, as orders may share notes) marked
// deleted, its pointer kept (the next row's record number, the last row's
// its own); the lines counted as before. Gives the deleted records'
// chains, each as "CONTRACT 00102 CO_LINES".
std::set<std::string> deletedChains(const std::string& dir) {
  const struct {
    const char *parent, *head, *count, *child, *identity;
  } chains[] = {{"CONTRACT", "ORDER_LINK", "ORDERLINES", "CO_LINES", "LINE_OF"},
                {"CONTRACT", "TECH_LINK", "", "TE_LINES", "TECH_OF"},
                {"CONTRACT", "NOTE_LINK", "", "NOTES011", "WORK_ORDER"},
                {"ORDERS", "ORDER_LINK", "ORDERLINES", "OR_LINES", "LINE_OF"},
                {"ORDERS", "TECH_LINK", "", "TE_LINES", "TECH_OF"},
                {"ORDERS", "NOTE_LINK", "", "NOTES001", "WORK_ORDER"}};
  std::map<std::string, std::vector<rawRow>> tables;
  const auto table = [&](const char* name) -> const std::vector<rawRow>& {
    auto found = tables.find(name);
    if (found == tables.end()) found = tables.emplace(name, rawTable(dir, name)).first;
    return found->second;
  };
  std::set<std::string> out;
  for (const auto& c : chains) {
    const std::vector<rawRow>& parents = table(c.parent);
    const std::vector<rawRow>& children = table(c.child);
    std::set<std::int64_t> liveHeads;
    for (std::size_t n = 1; n < parents.size(); ++n) {
      if (!parents[n].deleted) liveHeads.insert(parents[n].number(c.head));
    }
    for (std::size_t n = 1; n < parents.size(); ++n) {
      const rawRow& parent = parents[n];
      const std::int64_t head = parent.number(c.head);
      if (head == 0) continue;
      const bool live = !parent.deleted || liveHeads.contains(head);
      const std::string& identity = parent.fields.at("WORK_ORDER");
      const std::string where = fmt::format("{} {} {}", c.parent, identity, c.child);
      std::int64_t members = 0;
      for (std::int64_t m = head;;) {
        if (m < 1 || m >= std::ssize(children) || members >= std::ssize(children)) {
          ADD_FAILURE() << where << " leaves its table at " << m;
          break;
        }
        const rawRow& row = children[static_cast<std::size_t>(m)];
        EXPECT_EQ(row.fields.at(c.identity), identity) << where << " row " << m;
        EXPECT_EQ(row.deleted, !live) << where << " row " << m;
        const std::int64_t next = row.number("CHAIN_LINK");
        EXPECT_GT(next, 0) << where << " row " << m;
        ++members;
        if (next == m || next <= 0) break;
        m = next;
      }
      if (*c.count != '\0') {
        EXPECT_EQ(members, parent.number(c.count)) << where;
      }
      if (!live) out.insert(where);
    }
  }
  return out;
}

// The earlier release's own deletions in the legacy workspace, which the
// check above reads as its rule: contract 00102 and 13 orders.
TEST(EarlierReleaseDeletions, MarkEveryRowOfADeletedRecordKeepingItsPointers) {
  const std::set<std::string> deleted = deletedChains(QS_WORKSPACE);
  std::map<std::string, int> byChain;
  for (const std::string& chain : deleted) {
    ++byChain[chain.substr(0, chain.find(' ')) + chain.substr(chain.rfind(' '))];
  }
  EXPECT_TRUE(deleted.contains("CONTRACT 00102 CO_LINES"));
  EXPECT_TRUE(deleted.contains("CONTRACT 00102 NOTES011"));
  EXPECT_EQ(byChain, (std::map<std::string, int>{{"CONTRACT CO_LINES", 1},
                                                 {"CONTRACT NOTES011", 1},
                                                 {"ORDERS NOTES001", 13},
                                                 {"ORDERS OR_LINES", 12},
                                                 {"ORDERS TE_LINES", 8}}));
}

// The jobs a changed plan retires, and then the contract deleted with its
// jobs still ahead: each deleted record's service lines, technician rows
// and notes are marked deleted in the tables as the earlier release marks
// its own, the live ones' are not, and the workspace opens again with the
// same records.
TEST_F(ContractSaveTest, RetiredRowsAreDeletedInTheTables) {
  const replies answers = {{std::string(kAssignments), {.Button = "preserve"}},
                           {"qs_contract_duration", kNotMonthly}};
  const record::Record contract = savedContract(newContract(), answers);
  const std::int64_t id = contract.ID->front().Integer().value();
  // Every record of the contract tables as a reader sees it.
  const auto data = [&] {
    std::vector<std::string> out;
    for (const char* entity : {"CONTRACT", "CO_LINES", "ORDERS", "OR_LINES", "TE_LINES"}) {
      for (const record::Record& r : records(entity)) {
        std::string row = fmt::format(
            "{} {} v{} deleted {}", entity, r.ID->front().String(), r.Version,
            r.DeletedAt ? std::to_string(r.DeletedAt->time_since_epoch().count()) : "no");
        for (const auto& [field, v] : *r.Values) row += " " + field + "=" + v.String();
        out.push_back(std::move(row));
      }
    }
    return out;
  };
  // The tables hold deleted exactly the service lines and technician rows
  // of the deleted jobs and contracts (each has both), and open again with
  // what they held.
  const auto checkTables = [&] {
    std::set<std::string> want;
    for (const char* entity : {"ORDERS", "CONTRACT"}) {
      for (const record::Record& r : records(entity)) {
        if (!r.DeletedAt) continue;
        const std::string number(trimRight(textOf(r, "WORK_ORDER")));
        const char* lines = std::string_view(entity) == "ORDERS" ? "OR_LINES" : "CO_LINES";
        for (const char* rows : {lines, "TE_LINES"}) {
          want.insert(fmt::format("{} {} {}", entity, number, rows));
        }
      }
    }
    const std::vector<std::string> held = data();
    close();
    std::set<std::string> deleted = deletedChains(copy_.path());
    std::erase_if(deleted, [](const std::string& chain) {
      return chain.find(" NOTES") != std::string::npos;
    });
    EXPECT_EQ(deleted, want);
    open();
    EXPECT_EQ(data(), held);
  };

  clock_.at = at(std::chrono::sys_days(2027y / 3 / 4), 12h);
  record::Draft changed = opened(id);
  EXPECT_TRUE(typedInto(changed, "FREQUENCY1", value::NewDecimal(60, 1).value()).Accept);
  // The stored technician row reviewed, as the save asks.
  enter(changed, "TECH1", text("TOM BAKER"));
  const saved run = save(changed, answers);
  ASSERT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);
  {
    SCOPED_TRACE("the plan changed");
    ASSERT_EQ(std::ranges::count_if(jobsOf("00001"), [](const record::Record& job) {
                return job.DeletedAt.has_value();
              }),
              9);
    checkTables();
  }

  const record::Record stored = records("CONTRACT").front();
  const tessaly::auth::Principal mary = session().Principal;
  tessaly::Status asked =
      engine_->Delete(Context::Background(), mary, "CONTRACT", *stored.ID, stored.Version);
  const auto* question = asked ? nullptr : asked.error().As<engine::GuardQuestion>();
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(question->Confirm(Context::Background(), mary, "delete"));
  {
    SCOPED_TRACE("the contract deleted");
    ASSERT_TRUE(records("CONTRACT").front().DeletedAt.has_value());
    checkTables();
  }
}

// A save that ends with a question, or with "Keep editing", writes
// nothing: no number is taken from COUNTERS.
TEST_F(ContractSaveTest, UnfinishedSavesWriteNothing) {
  const saved pending = save(newContract(), kDrop, "co_service_date_0001");
  EXPECT_EQ(pending.Outcome, "decision_required");
  EXPECT_TRUE(records("COUNTERS").empty());
  EXPECT_TRUE(records("CONTRACT").empty());

  const saved kept = save(newContract(), {{std::string(kAssignments), {.Button = "review"}}});
  EXPECT_EQ(kept.Outcome, "cancelled");
  EXPECT_TRUE(records("COUNTERS").empty());
  EXPECT_TRUE(records("CONTRACT").empty());
  EXPECT_TRUE(records("ORDERS").empty());
}

// The servicing company as typed into its dialog.
TEST_F(ContractSaveTest, ServicingCompanyAnswers) {
  const struct {
    std::string typed, company;
  } cases[] = {
      {"100", "COMPANY_ID: Choose a company number from 00 to 99."},
      {"5", "05"},
      {" 5 ", "05"},
      {"", "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    replies answers = kDrop;
    answers["contract_company"] = {.Values = {{"COMPANY", text(c.typed)}}};
    const std::size_t before = records("CONTRACT").size();
    const saved run = save(newContract(value::NewDecimal(120, 1).value(), "",
                                       "(217)555-01" + std::to_string(10 + before)),
                           answers);
    if (run.Outcome != "done") {
      EXPECT_EQ(run.Outcome, c.company);
      EXPECT_EQ(records("CONTRACT").size(), before);
      continue;
    }
    EXPECT_EQ(trimRight(textOf(records("CONTRACT").back(), "COMPANY_ID")), c.company);
  }
}

// In company numbering two companies' contracts can share a number, and
// so their jobs' marker: re-saving company 01's contract 00012 retires its
// own future jobs and leaves those of company 02's contract 00012.
TEST_F(ContractSaveTest, CompanyNumberingRetiresOnlyTheOwnCompanysJobs) {
  inTransaction([](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_TRY(tx.Exec(Context::Background(), "test.annotate",
                   {text("settings"), text("numbering_mode"), text("company")}));
    for (const char* counter : {"CONTRACT NO01", "CONTRACT NO02"}) {
      TY_TRY(tx.Insert(Context::Background(), "COUNTERS",
                       {{"NAME", text(counter)},
                        {"VALUE", value::NewInteger(11)},
                        {"MIN_VALUE", value::NewInteger(1)},
                        {"MAX_VALUE", value::NewInteger(99999)},
                        {"HEX", value::NewBool(false)}}));
    }
    return {};
  });
  std::map<std::string, record::Record> contracts;
  for (const std::string company : {"01", "02"}) {
    replies answers = {{"qs_contract_duration", kNotMonthly},
                       {"contract_company", {.Values = {{"COMPANY", text(company)}}}}};
    contracts[company] = savedContract(
        newContract(value::NewDecimal(120, 1).value(), "", "(217)555-02" + company), answers);
    EXPECT_EQ(trimRight(textOf(contracts[company], "WORK_ORDER")), "00012");
    EXPECT_EQ(trimRight(textOf(contracts[company], "COMPANY_ID")), company);
  }
  const auto jobsByCompany = [&] {
    std::map<std::string, std::pair<int, int>> out;  // live and deleted
    for (const record::Record& job : jobsOf("00012")) {
      auto& counts = out[std::string(trimRight(textOf(job, "COMPANY_ID")))];
      (job.DeletedAt ? counts.second : counts.first) += 1;
    }
    return out;
  };
  ASSERT_EQ(jobsByCompany()["01"], std::make_pair(12, 0));
  ASSERT_EQ(jobsByCompany()["02"], std::make_pair(12, 0));

  clock_.at = at(std::chrono::sys_days(2027y / 3 / 4), 12h);
  const saved again = save(opened(contracts["01"].ID->front().Integer().value()),
                           {{"qs_contract_duration", kNotMonthly},
                            {"contract_company", {.Values = {{"COMPANY", text("01")}}}}});
  ASSERT_EQ(again.Outcome, "done") << ::testing::PrintToString(again.Asked);
  // The three jobs up to the day are kept, the nine later ones retired and
  // made again.
  EXPECT_EQ(jobsByCompany()["01"], std::make_pair(12, 9));
  EXPECT_EQ(jobsByCompany()["02"], std::make_pair(12, 0));
}

// A contract opened at 23:59 and saved at 00:01 is saved on another day
// than the one its future jobs were taken on.
TEST_F(ContractSaveTest, OpenedBeforeMidnightSavedAfter) {
  const record::Record contract = savedContract(newContract(value::NewDecimal(120, 1).value(), ""),
                                                {{"qs_contract_duration", kNotMonthly}});
  clock_.at = at(std::chrono::sys_days(2027y / 2 / 10), 23h + 59min);
  const record::Draft draft = opened(contract.ID->front().Integer().value());
  clock_.at = at(std::chrono::sys_days(2027y / 2 / 11), 1min);
  const saved run = save(draft, {{"qs_contract_duration", kNotMonthly}});
  EXPECT_EQ(run.Outcome, kConflict) << ::testing::PrintToString(run.Asked);
  for (const record::Record& job : jobsOf("00001")) EXPECT_FALSE(job.DeletedAt.has_value());
}

// The same plan saved twice on one day, and then a weekly plan saved after
// some of the monthly jobs passed: each visit has one live job, and the
// jobs up to the day of the save keep their identity (the later ones are
// retired and made again).
TEST_F(ContractSaveTest, SavingAgainNeverGivesAVisitTwoJobs) {
  const record::Record contract = savedContract(newContract(value::NewDecimal(120, 1).value(), ""),
                                                {{"qs_contract_duration", kNotMonthly}});
  const std::int64_t id = contract.ID->front().Integer().value();
  const auto liveByDay = [&] {
    std::map<std::string, std::vector<std::string>> out;  // job identities by day
    for (const record::Record& job : jobsOf("00001")) {
      if (!job.DeletedAt) out[textOf(job, "WORK_DATE")].push_back(job.ID->front().String());
    }
    return out;
  };
  clock_.at = at(std::chrono::sys_days(2027y / 3 / 4), 12h);
  ASSERT_EQ(save(opened(id), {{"qs_contract_duration", kNotMonthly}}).Outcome, "done");
  const auto once = liveByDay();
  ASSERT_EQ(once.size(), 12U);
  ASSERT_EQ(save(opened(id), {{"qs_contract_duration", kNotMonthly}}).Outcome, "done");
  const auto twice = liveByDay();
  ASSERT_EQ(twice.size(), 12U);
  for (const auto& [day, jobs] : twice) {
    ASSERT_TRUE(once.contains(day)) << day;
    EXPECT_EQ(jobs.size(), 1U) << day;
    if (day <= "2027-03-04") {
      EXPECT_EQ(jobs, once.at(day)) << day;
    }
  }

  clock_.at = at(std::chrono::sys_days(2027y / 4 / 14), 12h);
  record::Draft weekly = opened(id);
  EXPECT_TRUE(typedInto(weekly, "FREQUENCY1", value::NewDecimal(520, 1).value()).Accept);
  const saved run = save(weekly, {{"qs_contract_duration", kNotMonthly}});
  ASSERT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);
  const auto after = liveByDay();
  for (const auto& [day, jobs] : after) EXPECT_EQ(jobs.size(), 1U) << day;
  // The monthly jobs up to the day of the save stay the only jobs of the
  // days that passed, and every Monday after it, 2027-04-19 to 2027-12-27,
  // gets its visit: the weekly plan still starts on 2027-01-04.
  EXPECT_EQ(after.size(), 4U + 37U);
  std::vector<std::string> passed;
  for (const auto& [day, jobs] : after) {
    if (day <= "2027-04-14") passed.push_back(day);
  }
  EXPECT_EQ(passed,
            (std::vector<std::string>{"2027-01-04", "2027-02-01", "2027-03-01", "2027-04-05"}));
  for (const std::string& day : passed) EXPECT_EQ(after.at(day), twice.at(day)) << day;
  EXPECT_TRUE(after.contains("2027-04-19"));
  EXPECT_TRUE(after.contains("2027-12-27"));
}

// Every listed frequency typed into the legacy workspace's contract: those
// its N 2.0 column holds are taken and saved as typed, the others refused
// where they are typed with the codes it can store; a draft that holds one
// anyway is refused by the save, which writes nothing.
TEST_F(ContractSaveTest, EveryListedFrequencyIsSavedOrRefusedWhereTyped) {
  constexpr std::string_view kRefusal =
      "This workspace can store only the frequencies 1, 2, 3, 4, 6, 12, 24, 26, 52.";
  const struct {
    std::int64_t tenths;
    bool fits;
  } cases[] = {{3, false},   {5, false},   {10, true},    {20, true},    {30, true},   {40, true},
               {60, true},   {120, true},  {240, true},   {260, true},   {520, true},  {1040, false},
               {1650, false}, {2080, false}, {2600, false}, {3120, false}, {3650, false}};
  int saved_contracts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tenths);
    record::Draft draft = newContract(value::NewDecimal(0, 1).value(), "",
                                      "(217)555-03" + std::to_string(10 + saved_contracts));
    const value::Value frequency = value::NewDecimal(c.tenths, 1).value();
    const tessaly::entry::Result typed = typedInto(draft, "FREQUENCY1", frequency);
    if (!c.fits) {
      EXPECT_FALSE(typed.Accept);
      EXPECT_EQ(typed.Message, kRefusal);
      // Held anyway, the save refuses it before anything is written.
      (*(*draft.Lines)["contract_services"])[0].Values->at("FREQUENCY") = frequency;
      const std::size_t before = records("CONTRACT").size();
      EXPECT_EQ(save(draft, kDrop).Outcome, "FREQUENCY: " + std::string(kRefusal));
      EXPECT_EQ(records("CONTRACT").size(), before);
      continue;
    }
    ASSERT_TRUE(typed.Accept) << typed.Message;
    const saved run = save(draft, kDrop);
    ASSERT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);
    ++saved_contracts;
    const std::string number(trimRight(textOf(records("CONTRACT").back(), "WORK_ORDER")));
    std::vector<record::Record> lines = records("CO_LINES");
    std::erase_if(lines, [&](const record::Record& line) {
      return trimRight(canonicalText(line.Values, "LINE_OF")) != number;
    });
    ASSERT_EQ(lines.size(), 1U);
    const value::ScaledUnits stored = lines[0].Values->at("FREQUENCY").DecimalUnits().value();
    EXPECT_EQ(stored.units * (stored.scale == 0 ? 10 : 1), c.tenths);
    EXPECT_FALSE(jobsOf(number).empty());
  }
  EXPECT_EQ(saved_contracts, 9);
}

// Billed monthly in 7 installments: the installments add up to the visits'
// net and taxes exactly, the last taking the remainder, each visit's
// offsets take back what it sells so that it stores nothing of either,
// and the contract's own lines keep their tax code, so that saving again
// taxes them again.
TEST_F(ContractSaveTest, BillingKeepsTheLinesAndAddsUp) {
  record::Draft draft = newContract(value::NewDecimal(120, 1).value(), "");
  enter(draft, "I_TAX1", text("1"));
  const replies answers = {
      {"qs_contract_duration", {.Values = {{"INSTALLMENTS", value::NewInteger(7)}}}}};
  const record::Record contract = savedContract(draft, answers);
  const std::string number(trimRight(textOf(contract, "WORK_ORDER")));
  const auto checkBilling = [&](std::string_view when) {
    SCOPED_TRACE(when);
    for (const record::Record& line : records("CO_LINES")) {
      if (!line.DeletedAt) {
        EXPECT_EQ(trimRight(textOf(line, "I_TAX")), "1");
      }
    }
    const auto lines = byOwner(records("OR_LINES"), "LINE_OF");
    std::int64_t sold = 0, offset = 0, billed = 0, billed_net = 0, billed_tax = 0;
    std::vector<std::string> installments;
    for (const record::Record& job : jobsOf(number)) {
      if (job.DeletedAt) continue;
      const std::string owner(trimRight(textOf(job, "WORK_ORDER")));
      const std::vector<record::Record>& own = lines.at(owner);
      const auto cents = [](const value::Value& v) { return v.DecimalUnits().value().units; };
      if (trimRight(textOf(own.back(), "I_NAME")) == "Monthly Billing") {
        billed += cents(job.Values->at("BASE_PRICE"));
        billed_net += cents(own.back().Values->at("PRICE"));
        billed_tax += cents(job.Values->at("TAX_TOTAL")) + cents(job.Values->at("OTHER_TAX"));
        installments.push_back(textOf(job, "BASE_PRICE"));
      } else {
        for (const record::Record& line : own) {
          (trimRight(textOf(line, "I_NAME")) == "Monthly Contract" ? offset : sold) +=
              cents(line.Values->at("PRICE"));
        }
        for (const char* total : {"BASE_PRICE", "TAX_TOTAL", "OTHER_TAX"}) {
          EXPECT_EQ(cents(job.Values->at(total)), 0) << owner << " " << total;
        }
      }
    }
    ASSERT_EQ(installments.size(), 7U);
    EXPECT_GT(sold, 0);
    EXPECT_EQ(offset, -sold);
    EXPECT_EQ(billed_net, sold);
    EXPECT_GT(billed_tax, 0);
    EXPECT_EQ(billed, billed_net + billed_tax);
  };
  checkBilling("first save");
  ASSERT_EQ(save(opened(contract.ID->front().Integer().value()), answers).Outcome, "done");
  checkBilling("saved again");
}

// Saving again with the technicians kept asks nothing about bookings of
// the jobs the save itself retires.
TEST_F(ContractSaveTest, RetiredJobsAreNoBookingsOfTheSave) {
  const replies preserve = {{std::string(kAssignments), {.Button = "preserve"}},
                            {"qs_contract_duration", kNotMonthly}};
  const record::Record contract = savedContract(newContract(), preserve);
  clock_.at = at(std::chrono::sys_days(2027y / 3 / 4), 12h);
  record::Draft again = opened(contract.ID->front().Integer().value());
  // The stored row is reviewed, as the save asks of a row nobody reached.
  enter(again, "TECH1", text("TOM BAKER"));
  const saved run = save(again, preserve);
  ASSERT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);
  for (const std::string& asked : run.Asked) {
    EXPECT_EQ(asked.find(contracts::kPayConflicts), std::string::npos) << asked;
  }
}

// What a save wrote of the jobs of contract `number`: each live job's day,
// slot and price with its technician rows' pay, in job order.
std::vector<std::string> writtenPay(ContractSaveTest& test, std::string_view number) {
  std::vector<std::string> out;
  std::map<std::string, std::vector<std::string>> rows;  // by the job's WORK_ORDER
  for (const record::Record& row : test.records("TE_LINES")) {
    if (row.DeletedAt || !canonicalText(row.Values, "qs_contract_id").empty()) continue;
    std::string line;
    for (const char* field :
         {"TECH", "TIME", "LABOR", "TECH_PRC", "TECH_COM", "T_DATE", "T_TIME"}) {
      line += canonicalText(row.Values, field) + "|";
    }
    rows[std::string(trimRight(canonicalText(row.Values, "TECH_OF")))].push_back(line);
  }
  for (const record::Record& job : test.jobsOf(number)) {
    if (job.DeletedAt) continue;
    const std::string owner(trimRight(canonicalText(job.Values, "WORK_ORDER")));
    out.push_back(canonicalText(job.Values, "WORK_DATE") + " " +
                  canonicalText(job.Values, "WORK_TIME") + " " +
                  canonicalText(job.Values, "BASE_PRICE"));
    for (const std::string& line : rows[owner]) out.push_back("  " + line);
  }
  return out;
}

const replies kPreserve = {{std::string(kAssignments), {.Button = "preserve"}},
                           {"qs_contract_duration", kNotMonthly}};

// A save whose steps take the assignments the first pay step read asks
// the same questions with the same facts, and writes the same jobs and
// technician rows, as one whose program restarts before every step and
// so reads them at each.
TEST_F(ContractSaveTest, KeptAssignmentsAnswerAsAResumedSave) {
  keptContractAssignments::Shared().Clear();
  const saved kept = save(newContract(), kPreserve);
  ASSERT_EQ(kept.Outcome, "done") << ::testing::PrintToString(kept.Asked);
  const std::vector<std::string> keptPay = writtenPay(*this, "00001");

  TearDown();
  SetUp();
  const saved resumed = save(newContract(), kPreserve, "", [](const work::Decision&) {
    keptContractAssignments::Shared().Clear();
  });
  ASSERT_EQ(resumed.Outcome, "done") << ::testing::PrintToString(resumed.Asked);
  EXPECT_EQ(resumed.Asked, kept.Asked);
  EXPECT_EQ(resumed.Facts, kept.Facts);
  EXPECT_EQ(writtenPay(*this, "00001"), keptPay);
  // Every monthly job carries the technician, each job's wages asked.
  EXPECT_EQ(keptPay.size(), 24U);
  EXPECT_EQ(std::count_if(kept.Asked.begin(), kept.Asked.end(),
                          [](const std::string& id) { return id.ends_with("_minimum_wages"); }),
            12);
}

// Another job books the technician on the plan's second day (2027-02-01,
// the month's first Monday) and slot while this save is still asking: the steps that take the kept
// assignments do not see that booking, and the step that would write reads it and asks about it
// before anything is written.
TEST_F(ContractSaveTest, TheWriteAsksAboutABookingMadeDuringTheQuestions) {
  keptContractAssignments::Shared().Clear();
  const record::Draft draft = newContract();
  const std::string slot = canonicalText(draft.Values, "WORK_TIME");
  ASSERT_FALSE(slot.empty());
  bool booked = false;
  const saved run = save(draft, kPreserve, "", [&](const work::Decision& asked) {
    if (booked || !asked.ID.ends_with("contract_pay_2_0_minimum_wages")) return;
    booked = true;
    inTransaction([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(const record::ID job, tx.Insert(Context::Background(), "ORDERS",
                                                          {{"WORK_ORDER", text("09999")},
                                                           {"WORK_DATE", date("2027-02-01")}}));
      TY_TRY(tx.Insert(Context::Background(), "TE_LINES",
                       {{"TECH_OF", text("09999")},
                        {"TECH", text("TOM BAKER")},
                        {"TIME", text("  1:00")},
                        {"T_DATE", date("2027-02-01")},
                        {"T_TIME", text(slot)},
                        {"qs_order_id", job.front()},
                        {"qs_tech_position", value::NewInteger(0)}}));
      return {};
    });
  });
  ASSERT_TRUE(booked);
  ASSERT_EQ(run.Outcome, "done") << ::testing::PrintToString(run.Asked);
  // The first round of wages questions runs to the last job on the kept
  // assignments; the write's read finds the booking, which changes the
  // assignments, so that every wages question is asked again with its new
  // facts and the booked job's technician is asked about.
  const std::string pay(kAssignmentsPrefix);
  const auto at = [&](const std::string& id) {
    return std::find(run.Asked.begin(), run.Asked.end(), id) - run.Asked.begin();
  };
  EXPECT_EQ(std::count_if(run.Asked.begin(), run.Asked.end(),
                          [](const std::string& id) { return id.ends_with("_minimum_wages"); }),
            24);
  ASSERT_EQ(std::count_if(run.Asked.begin(), run.Asked.end(),
                          [](const std::string& id) { return id.ends_with("_conflicts"); }),
            1);
  EXPECT_GT(at(pay + "contract_pay_1_0_conflicts"), at(pay + "contract_pay_11_0_minimum_wages"));
  EXPECT_LT(at(pay + "contract_pay_1_0_conflicts"), static_cast<std::ptrdiff_t>(run.Asked.size()));
  EXPECT_EQ(writtenPay(*this, "00001").size(), 24U);
}

}  // namespace
}  // namespace quillstone::tessalyqs
