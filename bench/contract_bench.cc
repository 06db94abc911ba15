// Two benchmarks of a contract save's questions.
//
// BM_ContractReviewsWithEveryVisitAnswered: one run of a contract save's
// duration, frequency and visit-date reviews for a one-year daily
// contract, carrying the answers to its first 365 visit questions, timed
// beside the same run carrying only the first, in the same process. Each
// answer makes the save run again from the start, so the run with every
// answer should cost about as many times the first as it settles days,
// not that number squared; the counter "ratio" gives the full run's time
// as a multiple of the first's.
//
// BM_ContractSaveAnsweredAsAClerkDoes: the whole durable save of a new
// contract, as the clerk answers it one question at a time, on a copy of
// the generated workspace of 100,000 orders (orders-100000 in the folder
// named by CONTRACT_BENCH_WORKSPACES, else where scripts/bench keeps them;
// skipped with an error when there is none). The contract has a weekly
// and a biweekly service and two technicians whose Personnel minimum is
// above the job's wages, carried into the jobs, so that the save asks
// about every technician on every job. Each step is one run of the save
// with the answers given so far, as the server runs it for one answer;
// the last step writes. Counters: the questions asked, the median and
// the largest step before the write, the first step, the write, the same
// in the process's CPU time (which the machine's other work does not
// stretch), and "step_ratio", the largest step over the first: a step
// should cost the same whatever was answered before it. With
// CONTRACT_BENCH_STEPS set, each step's question and time go to the
// standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/layers.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/contracts/visit_dates.h"
#include "quillstone/tessalyqs/contracts/visit_dates_testing.h"
#include "quillstone/tessalyqs/orders/booking.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/base/fixed_clock.h"
#include "tessaly/engine/engine.h"
#include "tessaly/store/tables.h"

namespace {

namespace qs = quillstone::tessalyqs;
namespace work = tessaly::work;
using Answers = std::map<std::pair<std::string, std::string>, work::Answer>;

constexpr std::size_t kVisits = 365;

double secondsOf(auto&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One save run of `contract` with `answers`: the choices, or the question
// it stops at.
bool settles(const tessaly::record::Draft& contract, const Answers& answers) {
  tessaly::record::Draft draft = tessaly::record::CloneDraft(contract);
  qs::testing::RecordedUnit unit(answers);
  return qs::requireContractVisits(tessaly::Context::Background(), unit, draft).has_value();
}

void BM_ContractReviewsWithEveryVisitAnswered(benchmark::State& state) {
  const tessaly::record::Draft contract = qs::testing::contractDraft("2024-01-10", {"365"});
  // Every question answered as it opens: twelve months from 2024-01-10,
  // which plans 365 days.
  const qs::testing::ScriptedSave save = qs::testing::runScriptedSave(
      contract,
      [](const work::Decision& decision) {
        return qs::testing::dialogAnswer(decision, *decision.Dialog->Initial);
      },
      kVisits + 2);
  if (!save.Result || save.Result->Jobs.size() != kVisits || save.Answers.size() != kVisits + 1) {
    state.SkipWithError("the contract does not plan one job for each of 365 days");
    return;
  }
  Answers first;
  for (const auto& [key, answer] : save.Answers) {
    if (key.first == "qs_contract_duration" || key.first == "co_service_date_0001") {
      first.emplace(key, answer);
    }
  }
  if (!settles(contract, save.Answers) || settles(contract, first)) {
    state.SkipWithError("the runs do not end as their answers say");
    return;
  }

  double every_seconds = 0, first_seconds = 0;
  for (auto _ : state) {
    every_seconds += secondsOf([&] { benchmark::DoNotOptimize(settles(contract, save.Answers)); });
    first_seconds += secondsOf([&] { benchmark::DoNotOptimize(settles(contract, first)); });
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["every_ms"] = every_seconds / runs * 1e3;
  state.counters["first_ms"] = first_seconds / runs * 1e3;
  state.counters["ratio"] = every_seconds / first_seconds;
}

BENCHMARK(BM_ContractReviewsWithEveryVisitAnswered)->Iterations(20)->Unit(benchmark::kMillisecond);

namespace app = tessaly::app;
namespace engine = tessaly::engine;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::bench::must;

value::Value text(std::string_view s) { return must(value::NewText(s)); }

// The generated workspace of 100,000 orders, copied into a folder of its
// own, opened with the contracts module as the program opens it, and the
// engine over it, its clock at 2027-01-03 noon.
class contractWorkspace {
 public:
  explicit contractWorkspace(const std::filesystem::path& master) {
    quillstone::legacy::Register();
    std::filesystem::copy(master, copy_.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(std::filesystem::path(copy_.path()) / ".complete");
    ws_ = must(qs::zareridDefinitionFor(must(qs::layeredDefinition({.Currency = "$"}, true)),
                                        copy_.path(), true));
    db_ = must(qs::testing::openWorkspace(ws_.Driver, copy_.path(),
                                          qs::testing::dictionaryOf(ws_.Definition),
                                          ws_.Definition.Statements));
    application_ = std::dynamic_pointer_cast<app::Custom>(ws_.Definition.App);
    engine_ = must(qs::testing::applicationEngine(db_.get(), application_, &clock_));
    tables_ = tessaly::store::NewTables(db_.get(),
                                        [] { return tessaly::store::Stamp{.Actor = "bench"}; });
    clock_.at = tessaly::Instant(std::chrono::sys_days(std::chrono::year(2027) / 1 / 3)) +
                std::chrono::hours(12);
  }
  ~contractWorkspace() {
    engine_.reset();
    tables_.reset();
    if (db_) must(db_->Close());
  }

  app::Session session() const {
    return {.Tables = tables_,
            .Form = "contract_services",
            .ID = "s1",
            .Principal = {.user_id = "MARY", .roles = {"*"}},
            .BusinessDate = must(value::NewDate(2027, 1, 3))};
  }

  // A new contract from 2027-01-04 with a weekly and a biweekly service of
  // an hour each and two technicians, booked as the calendar books it and
  // entered field by field as the form takes it.
  record::Draft contract() {
    record::Draft draft =
        must(engine_->NewDraftSession(Context::Background(), session(), "CONTRACT"));
    for (const auto& [field, v] :
         record::ValueMap{{"PHONE", text("(217)555-0101")},
                          {"L_NAME", text("GREEN")},
                          {"F_NAME", text("ANN")},
                          {"STREET", text("12 ELM ST")},
                          {"CITY", text("SPRINGFIELD")},
                          {"WORK_DATE", must(value::ParseDate("2027-01-04"))}}) {
      (*draft.Values)[field] = v;
    }
    const auto service = [](std::string_view name, std::int64_t frequency) {
      return record::Line{
          .Values = record::ValueMap{{"I_NAME", text(name)},
                                     {"QUANTITY", must(value::NewDecimal(100, 2))},
                                     {"PRICE", must(value::NewDecimal(10000, 2))},
                                     {"I_TIME", text("1:00")},
                                     {"PAY_COMM", must(value::NewDecimal(10, 1))},
                                     {"FREQUENCY", must(value::NewDecimal(frequency * 10, 1))}}};
    };
    if (!draft.Lines) draft.Lines.emplace();
    (*draft.Lines)["contract_services"] = {service("WINDOWS", 52), service("GUTTERS", 26)};
    prepare(draft, "WORK_ORDER");
    book(draft);
    enter(draft, "TECH1", "TOM BAKER");
    enter(draft, "TECH2", "LUIS PEÑA");
    return draft;
  }

  // One step of the durable save: a run with the answers so far.
  tessaly::Result<engine::CommandExecution> step(const engine::SaveRequest& request) {
    return engine_->SaveSession(Context::Background(), session(), request);
  }

  // The clerk's answer: the technicians preserved, billed as one contract,
  // the biweekly service on another weekday, every visit date taken ("OK
  // ALL"), any other question with its default
  // button or its dialog as it opened.
  work::Answer answer(const work::Decision& asked, const engine::CommandExecution& run) {
    work::Answer out{
        .Scope = run.Scope, .DecisionID = asked.ID, .Facts = asked.Facts, .Revision = run.Revision};
    if (!asked.Dialog) {
      out.Button = asked.ID.ends_with("contract_assignments") ? "preserve" : asked.Default;
      out.Cancelled = out.Button == asked.Cancel;
      return out;
    }
    const auto dialog =
        must(engine_->DialogRuntime(Context::Background(), session(), &*asked.Dialog));
    record::ValueMap values;
    if (dialog.Draft && dialog.Draft->Values) values = *dialog.Draft->Values;
    if (asked.ID == "qs_contract_duration") values["MONTHLY"] = value::NewBool(false);
    // The biweekly service on Thursdays, the weekly one on the Mondays the
    // contract starts on.
    if (asked.ID == "co_frequency_0002") values["DAYS"] = text("5");
    out.Dialog = asked.Dialog->Name;
    out.DialogValues = values;
    out.Cancelled = asked.ID.starts_with("co_service_date_");
    if (!out.Cancelled) out.Values = std::move(values);
    return out;
  }

 private:
  void prepare(record::Draft& draft, std::string_view field) {
    const app::EntityOverrides slots = app::EntityOverridesFor(application_->Entity("CONTRACT"));
    const tessaly::entry::Result prepared = must(slots.FieldEntry->Prepare(
        Context::Background(), session(), tables_.get(), draft, {.Field = std::string(field)}));
    for (const auto& [name, v] : prepared.Patch) (*draft.Values)[name] = v;
  }

  void book(record::Draft& draft) {
    quillstone::calendar::BookingPolicy policy{.Candidate = {.Route = "TRUCK 1",
                                                             .Date = "2027-01-04",
                                                             .Mode = "exact",
                                                             .Start = "09:00",
                                                             .Minutes = 120},
                                               .Now = clock_.at};
    const quillstone::calendar::PreviewOutcome preview = qs::previewDraftBooking(
        Context::Background(), *tables_, "MARY", draft, qs::legacyTexts(draft.Values), policy);
    must(preview.status);
    policy.Candidate = preview.preview.Candidate;
    policy.Context = preview.preview.Fingerprint;
    policy.Candidate.Approval = preview.preview.Fingerprint;
    must(qs::StageOrderBooking(Context::Background(), *tables_, draft, policy));
  }

  // Types `typed` into `field` and leaves it forward, each question of the
  // field answered with its default.
  void enter(record::Draft& draft, const std::string& field, std::string_view typed) {
    const app::EntityOverrides slots = app::EntityOverridesFor(application_->Entity("CONTRACT"));
    prepare(draft, field);
    tessaly::entry::Eval eval{
        .Field = field,
        .CallingField = field,
        .EntryValue = draft.Values->contains(field) ? draft.Values->at(field) : text(typed),
        .Phase = tessaly::entry::Phase::Depart,
        .Direction = tessaly::entry::Direction::Forward,
        .Intent = {.Kind = tessaly::entry::IntentKind::Next},
        .Assigned = true};
    (*draft.Values)[field] = text(typed);
    for (int asked = 0; asked < 10; ++asked) {
      const tessaly::entry::Result left = must(
          slots.FieldEntry->Valid(Context::Background(), session(), tables_.get(), draft, eval));
      if (left.Decision) {
        engine::CommandExecution none;
        work::Answer given = answer(*left.Decision, none);
        eval.Resume = tessaly::entry::ResumeInput{
            .DialogValues = given.DialogValues, .Answer = given, .Dialog = given.Dialog};
        continue;
      }
      if (!left.Accept) {
        std::fprintf(stderr, "%s refused: %s\n", field.c_str(), left.Message.c_str());
        std::abort();
      }
      for (const auto& [name, v] : left.Patch) (*draft.Values)[name] = v;
      return;
    }
    std::fprintf(stderr, "%s asks without end\n", field.c_str());
    std::abort();
  }

  qs::testing::Folder copy_;
  qs::WorkspaceDefinition ws_;
  tessaly::FixedClock clock_;
  std::shared_ptr<app::Custom> application_;
  std::unique_ptr<tessaly::store::DB> db_;
  std::shared_ptr<tessaly::store::Tables> tables_;
  std::unique_ptr<engine::Engine> engine_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ContractSaveAnsweredAsAClerkDoes(benchmark::State& state) {
  const char* root = std::getenv("CONTRACT_BENCH_WORKSPACES");
  const std::filesystem::path master =
      std::string(root == nullptr ? TY_WORKSPACES : root) + "/orders-100000";
  if (!std::filesystem::is_directory(master)) {
    const std::string why =
        "no generated workspace " + master.string() + " (set CONTRACT_BENCH_WORKSPACES)";
    state.SkipWithError(why.c_str());
    return;
  }
  // CONTRACT_BENCH_STEPS set prints each step's question and time.
  const bool each = std::getenv("CONTRACT_BENCH_STEPS") != nullptr;
  std::vector<double> steps;  // the steps that asked, in seconds
  double write = 0;
  // The process's CPU time of each step and of the write: what the step
  // costs whatever else the machine runs.
  std::vector<double> step_cpu;
  double write_cpu = 0;
  std::size_t questions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    contractWorkspace workspace(master);
    const record::Draft contract = workspace.contract();
    state.ResumeTiming();
    engine::SaveRequest request{.Op = {.ID = "bench-save"}, .Draft = contract};
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = tessaly::bench::cpuSeconds();
      tessaly::Result<engine::CommandExecution> run = workspace.step(request);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = tessaly::bench::cpuSeconds() - cpu_start;
      if (!run) {
        state.SkipWithError(run.error().message().c_str());
        return;
      }
      if (!run->Decision) {
        if (run->Result.Outcome != "done") {
          state.SkipWithError(("the save ended " + run->Result.Outcome).c_str());
          return;
        }
        write = seconds;
        write_cpu = cpu;
        break;
      }
      steps.push_back(seconds);
      step_cpu.push_back(cpu);
      if (each)
        std::fprintf(stderr, "%zu %s %.1f ms\n", steps.size(), run->Decision->ID.c_str(),
                     seconds * 1e3);
      // A question asked again replaces its earlier answer, as the
      // server's command does.
      std::erase_if(request.Answers, [&](const work::Answer& earlier) {
        return earlier.Scope == run->Scope && earlier.DecisionID == run->Decision->ID;
      });
      request.Answers.push_back(workspace.answer(*run->Decision, *run));
      if (request.Answers.size() > 1000) {
        state.SkipWithError("the save asks without end");
        return;
      }
    }
    questions = request.Answers.size();
  }
  state.counters["questions"] = static_cast<double>(questions);
  state.counters["first_ms"] = steps.empty() ? 0 : steps.front() * 1e3;
  state.counters["step_median_ms"] = median(steps) * 1e3;
  state.counters["step_max_ms"] =
      steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end()) * 1e3;
  state.counters["write_ms"] = write * 1e3;
  state.counters["step_cpu_median_ms"] = median(step_cpu) * 1e3;
  state.counters["step_cpu_max_ms"] =
      step_cpu.empty() ? 0 : *std::max_element(step_cpu.begin(), step_cpu.end()) * 1e3;
  state.counters["write_cpu_ms"] = write_cpu * 1e3;
  state.counters["step_ratio"] =
      steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end()) / steps.front();
}

BENCHMARK(BM_ContractSaveAnsweredAsAClerkDoes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
