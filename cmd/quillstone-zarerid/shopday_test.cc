// A shop's day at random: the program in server mode with inventory and
// contracts on a copy of the demo workspace (or of the workspace
// QS_SHOPDAY_WORKSPACE names, such as one scripts/workspace-gen grew), and
// a seeded random sequence of a front desk's operations sent to it as the
// browser shell sends them (shopday_walk.h). After every step the tables
// are read with a reader of the test's own and checked against the rules
// of the shop (shopday_checks.h), every index tag of the tables the step
// changed against its records, and each record the step touched begun
// again. A failure prints the seed, the step and the operations so far,
// and the shortest sequence of them found to fail the same rule.
//
// QS_SHOPDAY_STEPS sets the number of steps (100), QS_SHOPDAY_SEED the seed
// (fixed, so that scripts/test runs the same day each time),
// QS_SHOPDAY_SHRINK the seconds the shrinking may take (120);
// QS_SHOPDAY_GO_ON set lists every failing step instead of stopping at the
// first, QS_SHOPDAY_STRICT set fails the day on the faults still known
// open too (kKnown), QS_SHOPDAY_VERBOSE set prints every step, QS_SHOPDAY_KEEP names a
// folder that receives the workspace as the day left it. scripts/shopday runs
// longer days on the optimised program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cmd/quillstone-zarerid/desk_testing.h"
#include "cmd/quillstone-zarerid/kill_testing.h"
#include "cmd/quillstone-zarerid/process_testing.h"
#include "cmd/quillstone-zarerid/shopday_checks.h"
#include "cmd/quillstone-zarerid/shopday_indexes.h"
#include "cmd/quillstone-zarerid/shopday_walk.h"
#include "cmd/quillstone-zarerid/shopday_workspace.h"
#include "quillstone/dbf/reader.h"
#include "tessaly/base/temp_dir.h"

namespace quillstone::zarerid {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shopday::Finding;
using shopday::Report;
using shopday::Row;
using shopday::Rule;
using shopday::Workspace;

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 10) : fallback;
}
bool flag(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 && std::string_view(text) != "0";
}

// One step of the day: the operation and its own seed.
struct Planned {
  std::size_t kind = 0;
  std::uint64_t seed = 0;
};

std::vector<Planned> plan(std::uint64_t seed, std::size_t steps) {
  std::vector<int> weights;
  for (const shopday::Operation& op : shopday::Operations()) weights.push_back(op.weight);
  std::discrete_distribution<std::size_t> kinds(weights.begin(), weights.end());
  std::mt19937_64 random(seed);
  std::vector<Planned> out;
  for (std::size_t i = 0; i < steps; ++i) {
    const std::size_t kind = kinds(random);
    out.push_back({kind, random()});
  }
  return out;
}

// Writes `text` into field `field` of record `recno` of the table `path`,
// as another program editing the file in place would: a field that no
// index key reads, so the indexes stay true.
void setField(const std::string& path, std::int64_t recno, const std::string& field,
              const std::string& text) {
  auto reader = dbf::Reader::Open(path, "cp1252");
  ASSERT_TRUE(reader) << reader.error().message();
  const dbf::Header header = reader->header();
  (void)reader->Close();
  const auto f = std::ranges::find(header.Fields, field, &dbf::Field::Name);
  ASSERT_NE(f, header.Fields.end()) << field;
  std::string value = text;
  if (f->Type == 'N') value.insert(0, static_cast<std::size_t>(std::max<int>(0, f->Width - static_cast<int>(value.size()))), ' ');
  value.resize(static_cast<std::size_t>(f->Width), ' ');
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(header.HeaderLength) +
             static_cast<std::streamoff>(recno - 1) * header.RecordLength + f->Offset);
  file.write(value.data(), static_cast<std::streamsize>(value.size()));
  ASSERT_TRUE(file.good()) << path;
}

// The workspace the day starts from, prepared once: a copy of `source`
// where the supervisor books on the time grid, and where each stocked
// item's frozen count is what the open jobs of the files reserve (the
// demo's counts predate its jobs), so that the rule of reservations holds
// from the first step.
class Fixture {
 public:
  explicit Fixture(const std::string& source) {
    fs::copy(source, dir(), fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(dir())) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    fs::remove(dir() + "/.complete");
    const Workspace ws = shopday::ReadWorkspace(dir());
    for (const Row& user : ws.table("SYSTEM").rows) {
      if (user["USER_NAME"] == shopday::kTimelineClerk.user) {
        setField(dir() + "/SYSTEM.DBF", user.number, "CLASSIC_SC", "F");
      }
    }
    std::map<std::string, std::int64_t> reserved;
    for (const Row& order : ws.table("ORDERS").rows) {
      if (order.deleted || order["POSTED"] == "true" || order["VOIDED"] == "true") continue;
      for (const Row* line : shopday::LinesOf(ws, order)) {
        if ((*line)["STOCK"] != "true") continue;
        std::string item = (*line)["I_NAME"];
        std::ranges::transform(item, item.begin(), [](unsigned char c) { return std::toupper(c); });
        reserved[item] += shopday::Cents((*line)["QUANTITY"]).value_or(0);
      }
    }
    for (const Row& item : ws.table("CATALOG").rows) {
      std::string name = item["ITEM_NAME"];
      std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::toupper(c); });
      const auto held = reserved.find(name);
      const std::int64_t units = held == reserved.end() ? 0 : (held->second + 99) / 100;
      if (item.deleted || shopday::Cents(item["FROZEN"]).value_or(0) == units * 100) continue;
      setField(dir() + "/CATALOG.DBF", item.number, "FROZEN", std::to_string(units));
    }
  }

  std::string dir() const { return root_.File("workspace"); }

 private:
  tessaly::TempDir root_{"shopday"};
};

// A step's account: its number, operation, choices and how it ended.
std::string account(std::size_t index, const Planned& planned, const Report& report) {
  const char* outcome = report.outcome == Report::Outcome::Done      ? "done"
                        : report.outcome == Report::Outcome::Refused ? "refused"
                                                                     : "nothing to do";
  std::string line = fmt::format("step {} [{} #{}] {}: {} — {}", index + 1, planned.kind,
                                 planned.seed, report.operation, report.detail, outcome);
  if (report.saved != 0) line += fmt::format(" ({} {})", report.table, report.saved);
  if (!report.refusal.empty()) line += " (" + report.refusal.substr(0, 240) + ")";
  return line;
}

// The records of the tables a desk edits that the step changed or opened,
// begun again in entry on their first form: each must be answered, none
// left locked by the step, done or refused.
std::vector<Finding> lockFindings(testing::Clerk& clerk, const Workspace& before,
                                  const Workspace& after, const Report& report) {
  static const std::map<std::string, std::string> forms = {
      {"ORDERS", "order_services"}, {"CONTRACT", "contract_services"}, {"CUSTOMER", "customer"}};
  std::vector<Finding> out;
  for (const auto& [table, form] : forms) {
    int begun = 0;
    const shopday::Table& was = before.table(table);
    std::set<std::int64_t> opened;
    if (table == "ORDERS" && report.job != 0) opened.insert(report.job);
    if (table == "CONTRACT" && report.contract != 0) opened.insert(report.contract);
    if (table == report.table && report.saved != 0) opened.insert(report.saved);
    for (const Row& row : after.table(table).rows) {
      const Row* old = was.at(row.number);
      const bool changed = old == nullptr || old->raw != row.raw;
      if (row.deleted || (!changed && !opened.contains(row.number))) continue;
      if (++begun > 4) break;
      const std::string opened = clerk.Post("/api/open/" + table, {{"id", {std::to_string(row.number)}}});
      if (!opened.starts_with("200 ")) {
        out.push_back({Rule::Files, fmt::format("{} {}: opened after the step: {}", table,
                                                row.number, opened.substr(0, 300))});
        continue;
      }
      const json draft = json::parse(opened.substr(4));
      const std::string d = draft.value("draft", "");
      const std::string said = clerk.Post("/api/entry/" + d + "/begin",
                                          {{"form", form}, {"revision", draft["revision"]}});
      // A record in use answers 409; a refusal by the shop's rules (a
      // voided invoice, a contract of more technician rows than its form
      // shows) is an answer.
      if (said.starts_with("409 ") || said.starts_with("5") || said.starts_with("0 ")) {
        out.push_back({Rule::Files, fmt::format("{} {}: its next begin after the step was refused: "
                                                "{}", table, row.number, said.substr(0, 300))});
      }
      (void)clerk.Post("/api/close/" + d, json::object());
    }
  }
  return out;
}

// Faults of the program that a day meets and that are not mended yet,
// each by the rule it breaks and a piece of what its finding says. A
// finding of one is told and counted, and fails the day only with
// QS_SHOPDAY_STRICT set: each goes from this list as it is mended, and
// the day then holds the program to it.
struct Known {
  Rule rule;
  std::string_view says;
  std::string_view fault;
};
// None is open now.
constexpr std::array<Known, 0> kKnown{};

const Known* knownFault(const Finding& finding) {
  for (const Known& known : kKnown) {
    if (finding.rule == known.rule && finding.text.find(known.says) != std::string::npos) {
      return &known;
    }
  }
  return nullptr;
}

// The steps that change a table between two full checks of its index
// tags; those in between check its tags on the records they wrote.
constexpr std::size_t kFullIndexCheck = 100;

// Where a day's time goes, by part of a step, told every hundred steps:
// a check whose cost grows with the tables shows here.
class Pace {
 public:
  enum Part { Walk, Read, Rules, Indexes, Locks, kParts };

  void Start() { lap_ = std::chrono::steady_clock::now(); }
  void Lap(Part part) {
    const auto now = std::chrono::steady_clock::now();
    spent_[part] += std::chrono::duration<double, std::milli>(now - lap_).count();
    lap_ = now;
  }
  // Tells the last hundred steps' mean at step `step`, a multiple of 100.
  void Tell(std::size_t step) {
    if (step % 100 != 0) return;
    static constexpr const char* kNames[] = {"walk", "read", "rules", "indexes", "locks"};
    double total = 0;
    std::string parts;
    for (int part = 0; part < kParts; ++part) {
      total += spent_[part];
      parts += fmt::format("{}{} {:.1f}", part == 0 ? "" : ", ", kNames[part], spent_[part] / 100);
    }
    std::cout << fmt::format("  steps {}-{}: {:.1f} ms a step ({})", step - 99, step, total / 100,
                             parts)
              << std::endl;
    spent_ = {};
  }

 private:
  std::chrono::steady_clock::time_point lap_;
  std::array<double, kParts> spent_{};
};

// How a day ran: the first failing step (-1 when none), its findings and
// the account of every step.
struct Day {
  int failed = -1;
  std::vector<Finding> findings;
  std::vector<std::string> steps;
  std::map<std::string, std::map<std::string, int>> tally;  // operation -> outcome -> count
  // The steps at which each known fault was met, by the fault.
  std::map<std::string_view, std::vector<std::size_t>> known;
  bool started = true;
};

// Runs `planned` on a copy of the fixture; stops at the first failing
// step unless `go_on`.
Day runDay(const Fixture& fixture, const std::vector<Planned>& planned, bool go_on, bool verbose,
           bool timed = false) {
  Day day;
  const bool strict = flag("QS_SHOPDAY_STRICT");
  testing::Shop shop;
  fs::remove_all(shop.dir());
  fs::copy(fixture.dir(), shop.dir(), fs::copy_options::recursive);
  shop.options = {"-inventory", "-contracts"};
  auto program = shop.Start();
  if (!shop.Listening(program)) {
    ADD_FAILURE() << "the program did not listen: " << program->Err();
    day.started = false;
    return day;
  }
  std::size_t logged = 0;  // how much of the program's standard error was read
  const auto restart = [&] {
    logged = 0;
    const testing::Finished ended = program->Wait(std::chrono::seconds(30));
    if (ended.status != 0) {
      std::cout << "the program ended with status " << ended.status << ", signal " << ended.signal
                << " at a sign-out" << std::endl;
    }
    program = shop.Start();
    return shop.Listening(program);
  };
  // The day begins with either clerk at the desk.
  shopday::Walk walk(shop.link(), planned.empty() || planned.front().seed % 2 == 0
                                      ? shopday::kClassicClerk
                                      : shopday::kTimelineClerk,
                     restart);
  Workspace ws = shopday::ReadWorkspace(shop.dir());
  shopday::Ledger ledger(ws);
  std::set<std::string> told;
  shopday::IndexCheck indexes(shop.dir(), kFullIndexCheck);
  Pace pace;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    pace.Start();
    const Report report = walk.Run(planned[i].kind, planned[i].seed, ws);
    pace.Lap(Pace::Walk);
    Workspace after = shopday::ReadWorkspace(shop.dir(), &ws);
    pace.Lap(Pace::Read);
    // What the step tells holds for its own check too.
    ledger.Note(after, &report);
    std::vector<Finding> findings = shopday::Check(ledger, ws, after, report);
    pace.Lap(Pace::Rules);
    // The last step checks in full every table changed since its last
    // full check.
    for (const std::string& problem : indexes.Step(ws, after, i + 1 == planned.size())) {
      findings.push_back({Rule::Files, "index " + problem});
    }
    pace.Lap(Pace::Indexes);
    for (Finding& locked : lockFindings(walk.clerk(), ws, after, report)) findings.push_back(std::move(locked));
    pace.Lap(Pace::Locks);
    if (timed) pace.Tell(i + 1);
    // An answer the program could not give is logged with its reference.
    const std::string& err = program->Err();
    for (std::size_t at = err.find("web: error", logged); at != std::string::npos;
         at = err.find("web: error", at + 1)) {
      findings.push_back({Rule::Answers, "the program logged " +
                                             err.substr(at, err.find('\n', at) - at).substr(0, 600)});
    }
    logged = err.size();
    day.steps.push_back(account(i, planned[i], report));
    ++day.tally[report.operation][report.outcome == Report::Outcome::Done      ? "done"
                                  : report.outcome == Report::Outcome::Refused ? "refused"
                                                                               : "nothing"];
    if (verbose) {
      std::cout << day.steps.back() << std::endl;
    } else if ((i + 1) % 500 == 0) {
      // A long day shows where it stands.
      std::cout << "  " << i + 1 << " steps walked" << std::endl;
    }
    ws = std::move(after);
    if (!strict) {
      std::erase_if(findings, [&](const Finding& finding) {
        const Known* known = knownFault(finding);
        if (known == nullptr) return false;
        std::vector<std::size_t>& met = day.known[known->fault];
        if (met.empty() || met.back() != i + 1) met.push_back(i + 1);
        return true;
      });
    }
    if (findings.empty()) continue;
    if (day.failed < 0) {
      day.failed = static_cast<int>(i);
      day.findings = findings;
    }
    if (!go_on) break;
    // A record found wrong stays so: each finding is told once, after
    // the step that first made it.
    bool accounted = verbose;
    for (const Finding& finding : findings) {
      if (!told.insert(finding.text).second) continue;
      if (!accounted) std::cout << "  " << day.steps.back() << std::endl;
      accounted = true;
      std::cout << "  step " << i + 1 << " " << shopday::RuleName(finding.rule) << ": "
                << finding.text << std::endl;
    }
  }
  program->Signal(SIGTERM);
  program->Wait();
  // The workspace as the day left it, for a look at what failed.
  if (const char* keep = std::getenv("QS_SHOPDAY_KEEP"); keep != nullptr && *keep != 0) {
    fs::remove_all(keep);
    fs::copy(shop.dir(), keep, fs::copy_options::recursive);
  }
  return day;
}

bool failsWith(const Day& day, Rule rule) {
  return std::ranges::any_of(day.findings, [&](const Finding& f) { return f.rule == rule; });
}

// The shortest sequence found, within `budget`, that still fails `rule`:
// chunks of the steps taken out while the rest still fails it.
std::vector<Planned> shrink(const Fixture& fixture, std::vector<Planned> steps, Rule rule,
                            std::chrono::seconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::size_t chunks = 2;
  while (steps.size() > 1 && std::chrono::steady_clock::now() < deadline) {
    const std::size_t size = (steps.size() + chunks - 1) / chunks;
    bool smaller = false;
    for (std::size_t from = 0; from < steps.size() && std::chrono::steady_clock::now() < deadline;
         from += size) {
      std::vector<Planned> candidate(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(from));
      candidate.insert(candidate.end(),
                       steps.begin() + static_cast<std::ptrdiff_t>(std::min(steps.size(), from + size)),
                       steps.end());
      if (candidate.empty()) continue;
      const Day day = runDay(fixture, candidate, false, false);
      if (day.failed >= 0 && failsWith(day, rule)) {
        candidate.resize(static_cast<std::size_t>(day.failed) + 1);
        steps = std::move(candidate);
        chunks = std::max<std::size_t>(chunks - 1, 2);
        smaller = true;
        std::cout << "  shrunk to " << steps.size() << " steps" << std::endl;
        break;
      }
    }
    if (!smaller) {
      if (chunks >= steps.size()) break;
      chunks = std::min(chunks * 2, steps.size());
    }
  }
  return steps;
}

std::string listed(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

// A copy of the demo workspace under `root` that the test may write.
std::string demoCopy(const tessaly::TempDir& root) {
  const std::string dir = root.File("workspace");
  fs::copy(QS_DEMO_WORKSPACE, dir, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  return dir;
}

// A table's tags are checked in full the first time the day sees it
// change, and afterwards on the records each step wrote: a record written
// while its tag stays behind is found either way at the step, and the tag
// agrees again once the record is written back.
TEST(ShopDayIndexes, ARecordWrittenBehindItsTagIsFoundAtTheStep) {
  for (const std::size_t every : {std::size_t{1}, std::size_t{100}}) {
    SCOPED_TRACE(every);
    const tessaly::TempDir root("shopday-indexes");
    const std::string dir = demoCopy(root);
    shopday::IndexCheck indexes(dir, every);
    Workspace ws = shopday::ReadWorkspace(dir);
    const std::string phone = ws.table("CUSTOMER").at(1)->operator[]("PHONE");
    const auto step = [&](const std::string& field, const std::string& text) {
      setField(dir + "/CUSTOMER.DBF", 1, field, text);
      // Read afresh: writes closer together than the file system's clock
      // can tell apart leave the file's times as they were.
      Workspace after = shopday::ReadWorkspace(dir);
      std::vector<std::string> lines = indexes.Step(ws, after);
      ws = std::move(after);
      return lines;
    };
    EXPECT_EQ(step("COMMENTS", "called back"), std::vector<std::string>{});
    const std::vector<std::string> lines = step("PHONE", "(999)999-9999");
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("CUSTOMER.")) << line;
    // The day's end checks in full what changed since its last full check.
    EXPECT_EQ(indexes.Step(ws, ws, true), every == 1 ? std::vector<std::string>{} : lines);
    EXPECT_EQ(step("PHONE", phone), std::vector<std::string>{});
    EXPECT_EQ(indexes.Step(ws, ws, true), std::vector<std::string>{});
  }
}

// A correction copies its job's technician rows, a debit among them, while
// the quick receipt short by that debit stays allocated to the invoice it
// paid: once a register receipt pays the correction too, its debit still
// stands against a receipt of the job, and against no receipt of another.
TEST(ShopDayReceipts, ACorrectionsDebitStandsAgainstTheReceiptOfItsJob) {
  const tessaly::TempDir root("shopday-receipts");
  const std::string dir = demoCopy(root);
  const Workspace before = shopday::ReadWorkspace(dir);
  // Job 10001's invoice is ORDERS 1; ORDERS 2 becomes its correction, with
  // a copy of the debit in its first technician row (TE_LINES 4).
  // REGISTER 1 is the quick receipt short by 3.37, REGISTER 2 a register
  // receipt that pays the correction; ORDERS 3 is job 10004.
  const Row& correction = *before.table("ORDERS").at(2);
  ASSERT_EQ(correction["TECH_LINK"], "4");
  ASSERT_EQ(before.table("ORDERS").at(1)->operator[]("WORK_ORDER"), "10001");
  setField(dir + "/ORDERS.DBF", 2, "WORK_ORDER", "10001");
  setField(dir + "/TE_LINES.DBF", 4, "TIME", "O/S");
  setField(dir + "/TE_LINES.DBF", 4, "LABOR", "-3.37");
  setField(dir + "/REGISTER.DBF", 1, "OVER_SHORT", "3.37");
  setField(dir + "/REGISTER.DBF", 2, "OVER_SHORT", "0.00");
  const Workspace written = shopday::ReadWorkspace(dir);
  const struct {
    const char* quick_receipt_paid;  // the ORDERS record the short receipt allocated to
    bool found;
  } cases[] = {{"1", false}, {"2", false}, {"3", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quick_receipt_paid);
    Workspace after = written;
    after.annotations["receipt_allocations"] = {
        {fmt::format("1/{}", c.quick_receipt_paid), R"({"Principal":2000,"Interest":0})"},
        {"2/2", R"({"Principal":1000,"Interest":0})"}};
    const shopday::Ledger ledger(before);
    std::vector<std::string> debits;
    for (const Finding& finding : shopday::Check(ledger, before, after, Report{})) {
      if (finding.text.find("debit of") != std::string::npos) debits.push_back(finding.text);
    }
    EXPECT_EQ(debits.empty(), !c.found) << listed(debits);
  }
}

// `row` with `values` laid over it, as record `number` (its own when 0).
Row edited(const Row& row, const std::map<std::string, std::string>& values,
           std::int64_t number = 0) {
  Row out = row;
  auto changed = std::make_shared<Row::Values>(*row.values);
  for (const auto& [field, text] : values) (*changed)[row.positions->at(field)] = text;
  out.values = std::move(changed);
  out.raw.clear();
  if (number != 0) out.number = number;
  return out;
}

// `table` of `after` as `before` holds it, with each record of `edits`
// (by record number) given its values.
void editRecords(const Workspace& before, Workspace& after, const std::string& table,
                 const std::map<std::int64_t, std::map<std::string, std::string>>& edits) {
  auto edited_table = std::make_shared<shopday::Table>(before.table(table));
  for (const auto& [number, values] : edits) {
    edited_table->rows[static_cast<std::size_t>(number - 1)] =
        edited(*before.table(table).at(number), values);
  }
  after.tables[table] = edited_table;
}

// The correction of the posted invoice `order` laid on `after`: the order
// voided, a new record of its values with `values` over them, linked to
// the customers `accounts` names; gives the step's report of it.
Report correct(const Workspace& before, Workspace& after, const Row& order,
               const std::map<std::string, std::string>& values, const std::string& accounts) {
  auto orders = std::make_shared<shopday::Table>(before.table("ORDERS"));
  const std::int64_t replacement = static_cast<std::int64_t>(orders->rows.size()) + 1;
  orders->rows[static_cast<std::size_t>(order.number - 1)] = edited(order, {{"VOIDED", "true"}});
  orders->rows.push_back(edited(order, values, replacement));
  after.tables["ORDERS"] = orders;
  after.annotations["order_accounts"][std::to_string(replacement)] = accounts;
  Report report;
  report.operation = "invoice replaced";
  report.outcome = Report::Outcome::Done;
  report.table = "ORDERS";
  report.saved = replacement;
  report.job = order.number;
  report.kept_technicians = true;
  return report;
}

// Job 10686 of the demo was posted at 68.29, the last job of its customer
// DONNA KOWALSKI (CUSTOMER 157), and redone under the same number as an
// invoice of its own at 0.00 (ORDERS 765, with KEVIN O'NEIL, who earns
// 5 % on add-on sales). The redo corrected to sell 50.00 counts no visit:
// the customer's last total is the job's, and the bonus is on the 50.00
// the redo added, not on what it sells beyond the job it redoes. A
// correction that counted a visit, or paid more than that, is found.
TEST(ShopDayChecks, ACorrectedRedoCountsNoVisitAndEarnsOnWhatItAdded) {
  const Workspace before = shopday::ReadWorkspace(QS_DEMO_WORKSPACE);
  ASSERT_TRUE(before.problems.empty()) << listed(before.problems);
  const Row& redo = *before.table("ORDERS").at(765);
  ASSERT_EQ(redo["TYPE"], "R");
  ASSERT_EQ(redo["WORK_TOTAL"], "0.00");
  const Row& donna = *before.table("CUSTOMER").at(157);
  ASSERT_EQ(donna["LAST_JOB"], "10686");
  const std::int64_t technician = shopday::Number(redo["TECH_LINK"]);
  ASSERT_EQ((*before.table("TE_LINES").at(technician))["TECH"], "KEVIN O'NEIL");

  const struct Case {
    const char* name;
    std::map<std::string, std::string> customer;
    std::string bonus;
    std::set<Rule> found;
  } cases[] = {
      {"as the program corrects it", {}, "2.50", {}},
      {"counted as a visit", {{"TIMES", "3"}, {"LAST_TOTAL", "53.35"}}, "2.50", {Rule::Visits}},
      {"paid on more than was added", {}, "5.00", {Rule::Technicians}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace after = before;
    const Report report = correct(before, after, redo,
                                  {{"INVOICE_NO", "39999"},
                                   {"BASE_PRICE", "50.00"},
                                   {"TAX_TOTAL", "3.35"},
                                   {"WORK_TOTAL", "53.35"},
                                   {"BALANCE", "53.35"}},
                                  "157,157");
    editRecords(before, after, "CUSTOMER", {{157, c.customer}});
    editRecords(before, after, "TE_LINES", {{technician, {{"BONUS", c.bonus}}}});
    std::set<Rule> found;
    std::vector<std::string> said;
    for (const Finding& finding : shopday::Check(shopday::Ledger(before), before, after, report)) {
      if (finding.rule != Rule::Visits && finding.rule != Rule::Technicians) continue;
      found.insert(finding.rule);
      said.push_back(finding.text);
    }
    EXPECT_EQ(found, c.found) << listed(said);
  }
}

// Job 10686 of the demo (ORDERS 745, 68.29) is the last of DONNA
// KOWALSKI's two visits (CUSTOMER 157). Corrected to 80.00 with its site
// taken as another customer's (CUSTOMER 158, one visit), the visit moves
// with it: she loses it, the other customer meets it as a first posting.
// A visit left where it was, or not counted where it went, is found.
TEST(ShopDayChecks, ACorrectionForAnotherCustomerMovesItsVisit) {
  Workspace before = shopday::ReadWorkspace(QS_DEMO_WORKSPACE);
  ASSERT_TRUE(before.problems.empty()) << listed(before.problems);
  before.annotations["order_accounts"]["745"] = "157,157";
  const Row& job = *before.table("ORDERS").at(745);
  ASSERT_EQ(job["WORK_ORDER"], "10686");
  ASSERT_EQ(job["WORK_TOTAL"], "68.29");
  const Row& donna = *before.table("CUSTOMER").at(157);
  const Row& other = *before.table("CUSTOMER").at(158);
  ASSERT_EQ(donna["TIMES"], "2");
  ASSERT_EQ(other["TIMES"], "1");

  const std::map<std::string, std::string> lost = {{"TIMES", "1"}, {"AVG_TOTAL", "130.51"}};
  const std::map<std::string, std::string> met = {
      {"TIMES", "2"}, {"LAST_JOB", "10686"}, {"LAST_TOTAL", "80.00"}, {"AVG_TOTAL", "137.29"}};
  const struct Case {
    const char* name;
    std::map<std::string, std::string> donna, other;
    bool found;
  } cases[] = {
      {"as the program moves it", lost, met, false},
      {"left where it was", {}, met, true},
      {"not counted where it went", lost, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace after = before;
    const Report report = correct(before, after, job,
                                  {{"INVOICE_NO", "39999"},
                                   {"BASE_PRICE", "80.00"},
                                   {"TAX_TOTAL", "0.00"},
                                   {"OTHER_TAX", "0.00"},
                                   {"WORK_TOTAL", "80.00"},
                                   {"BALANCE", "80.00"}},
                                  "158,158");
    editRecords(before, after, "CUSTOMER", {{157, c.donna}, {158, c.other}});
    std::vector<std::string> said;
    for (const Finding& finding : shopday::Check(shopday::Ledger(before), before, after, report)) {
      if (finding.rule == Rule::Visits) said.push_back(finding.text);
    }
    EXPECT_EQ(!said.empty(), c.found) << listed(said);
  }
}

TEST(ShopDay, EveryStepOfARandomDayKeepsTheShopsRules) {
  const std::uint64_t steps = setting("QS_SHOPDAY_STEPS", 100);
  const std::uint64_t seed = setting("QS_SHOPDAY_SEED", 20270103);
  const char* source = std::getenv("QS_SHOPDAY_WORKSPACE");
  const bool go_on = flag("QS_SHOPDAY_GO_ON");
  std::cout << "shop day: " << steps << " steps, seed " << seed << ", workspace "
            << (source != nullptr && *source != 0 ? source : "the demo") << std::endl;
  RecordProperty("seed", std::to_string(seed));
  const Fixture fixture(source != nullptr && *source != 0 ? source : QS_DEMO_WORKSPACE);
  const std::vector<Planned> planned = plan(seed, steps);
  const auto started = std::chrono::steady_clock::now();
  const Day day = runDay(fixture, planned, go_on, flag("QS_SHOPDAY_VERBOSE"), true);
  ASSERT_TRUE(day.started);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << day.steps.size() << " steps in " << fmt::format("{:.1f}", seconds) << " s" << std::endl;
  for (const auto& [operation, outcomes] : day.tally) {
    std::string line = "  " + operation + ":";
    for (const auto& [outcome, count] : outcomes) line += fmt::format(" {} {}", count, outcome);
    std::cout << line << std::endl;
  }
  for (const auto& [fault, met] : day.known) {
    std::string at;
    for (std::size_t i = 0; i < met.size() && i < 12; ++i) at += fmt::format(" {}", met[i]);
    std::cout << "known fault met at " << met.size() << " steps (" << at.substr(1)
              << (met.size() > 12 ? " ..." : "") << "): " << fault << std::endl;
  }
  if (day.failed < 0) return;
  std::string findings;
  for (const Finding& f : day.findings) {
    findings += fmt::format("\n  {}: {}", shopday::RuleName(f.rule), f.text);
  }
  std::string shortest;
  if (!go_on) {
    const std::vector<Planned> failing(planned.begin(), planned.begin() + day.failed + 1);
    const std::vector<Planned> shrunk =
        shrink(fixture, failing, day.findings.front().rule,
               std::chrono::seconds(setting("QS_SHOPDAY_SHRINK", 120)));
    const Day again = runDay(fixture, shrunk, false, false);
    shortest = fmt::format("\nthe shortest sequence found that fails rule {} ({} steps):{}",
                           shopday::RuleName(day.findings.front().rule), again.steps.size(),
                           listed(again.steps));
    for (const Finding& f : again.findings) {
      shortest += fmt::format("\n  {}: {}", shopday::RuleName(f.rule), f.text);
    }
  }
  ADD_FAILURE() << "seed " << seed << ", step " << day.failed + 1 << " fails:" << findings
                << "\nthe steps so far:" << listed(day.steps) << shortest;
}

}  // namespace
}  // namespace quillstone::zarerid
