// The program killed while it saves, as a process in server mode over
// HTTPS on a copy of the demo workspace. Killed with SIGKILL at random
// moments of a loop of saves (a change of a job's service line, a new job
// with two service lines and a technician, a change of a technician row,
// a customer, a postal code, a cash-register receipt) and started again,
// it has every value each answered save asked for, and every field of a
// save it did not answer as before it or as the same save run unkilled
// leaves it; it keeps answering after each start; its tags say what its
// records do, every table is as long as its header says, and it opens
// without maintenance. The same holds when it is killed just before each
// file change of an order save; and when another program puts a copy in
// place of a table just before each file change of a save, the save is
// refused or lands where the name stands. Stopped with SIGTERM during the
// loop, while a save writes its tables or at each file and thread of its
// start, it answers the request in flight, leaves nothing of a unit behind
// and exits 0.
//
// QS_KILL_COUNT sets the number of random kills (50) and QS_KILL_SEED
// their seed (printed; drawn when unset): scripts/soak runs more.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quillstone-zarerid/desk_testing.h"
#include "cmd/quillstone-zarerid/kill_testing.h"
#include "cmd/quillstone-zarerid/process_testing.h"
#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/changelog.h"

namespace quillstone::zarerid {
namespace {

// The file changes the kill library logged at `log`, a line each.
std::vector<std::string> changeLines(const std::string& log) {
  std::ifstream changes(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(changes, line);) lines.push_back(line);
  return lines;
}

using namespace testing;
using nlohmann::json;
using qshost::testing::Clerk;

// One kind of save: its entry through the desk and the values it asks
// for. `n` numbers the save and goes into what it writes.
struct Kind {
  std::string name;
  std::function<Step(Desk&, int n, const std::string& operation)> drive;
  // What save `n` asked for that `image` does not hold, a line each; none
  // when all of it is there. With `latest`, no later save of the kind is
  // in the files, so the records every save of the kind writes hold this
  // one's values; else only the records of its own are looked at.
  std::function<std::vector<std::string>(const Image&, int n, bool latest)> missing;
};

// The checks of the values a save asked for, in the records of an image.
class Expect {
 public:
  Expect(const Layouts& layouts, const Image& image) : layouts_(layouts), image_(image) {}

  // Record `recno` of `table`, not deleted, holds `wanted` in each field.
  void Record(const std::string& table, std::uint32_t recno,
              const std::vector<std::pair<std::string, std::string>>& wanted) {
    const auto found = image_.find(table);
    if (found == image_.end() || recno == 0 || recno > found->second.size()) {
      out.push_back(table + " " + std::to_string(recno) + ": no such record");
      return;
    }
    if (found->second[recno - 1].starts_with('*')) {
      out.push_back(table + " " + std::to_string(recno) + ": deleted");
    }
    for (const auto& [field, value] : wanted) {
      const std::string have = layouts_.value(image_, table, recno, field);
      if (have != value) {
        out.push_back(table + " " + std::to_string(recno) + " " + field + ": '" + have +
                      "', expected '" + value + "'");
      }
    }
  }
  // The one record of `table`, not deleted, whose `field` holds `value`;
  // 0 (and a line) when there is none or more than one.
  std::uint32_t Only(const std::string& table, const std::string& field,
                     const std::string& value) {
    const std::vector<std::uint32_t> found = layouts_.where(image_, table, field, value);
    if (found.size() == 1) return found.front();
    out.push_back(table + ": " + std::to_string(found.size()) + " records of " + field + " '" +
                  value + "', expected one");
    return 0;
  }
  // The records of the chain of `table` that begins at `first`, each
  // naming the next in CHAIN_LINK and the last itself.
  std::vector<std::uint32_t> Chain(const std::string& table, std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t at = first; at != 0;) {
      if (chain.size() == 100) {
        out.push_back(table + " chain from " + std::to_string(first) + " does not end");
        break;
      }
      chain.push_back(at);
      const std::string next = layouts_.value(image_, table, at, "CHAIN_LINK");
      const std::uint32_t following = next.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(next));
      if (following == at) break;
      at = following;
    }
    return chain;
  }
  std::string Value(const std::string& table, std::uint32_t recno, const std::string& field) const {
    return layouts_.value(image_, table, recno, field);
  }

  std::vector<std::string> out;

 private:
  const Layouts& layouts_;
  const Image& image_;
};

// What each kind of save writes: job 10012, open with four service lines
// and two technicians, whose save writes its line, its technician rows and
// its customer; the technician row of job 10034; customer 4; the first
// postal code; receipts of a cent on job 10004; and new jobs for
// customer 1, found by her phone.
constexpr std::uint32_t kJob = 12, kJobLine = 41, kCustomer = 4, kPostal = 1;
constexpr std::uint32_t kTechnicianJob = 37, kTechnicianRow = 56, kNewJobCustomer = 1;
constexpr const char* kNewJobPhone = "(217)432-4564";

std::string priceOf(int n) { return std::to_string(100 + n % 800) + ".37"; }
std::string timeOf(int n) { return "001:" + std::to_string(10 + n % 50); }
std::string markOf(int n) { return "KILL " + std::to_string(n); }
// The weekday a new job of save `n` is booked on, later with each save:
// "YYYY-MM-DD", or "YYYYMMDD" as the tables hold it.
std::string dayOf(int n, bool stored = false) {
  using namespace std::chrono;
  const year_month_day day{sys_days{2030y / January / 7} + days{7 * (n / 5) + n % 5}};
  char text[16];
  std::snprintf(text, sizeof text, stored ? "%04d%02u%02u" : "%04d-%02u-%02u",
                static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}
// The service lines of a new job of save `n`: description and quantity.
std::vector<std::pair<std::string, std::string>> servicesOf(int n) {
  return {{"CARPET CLEANING - ROOM", std::to_string(1 + n % 5) + ".00"},
          {"PET ODOR TREATMENT", std::to_string(1 + n % 3) + ".00"}};
}
constexpr const char* kNewJobTechnician = "TOM BAKER";

// A save of one field of one stored record: what the user types in
// `typed` of `entity` record `recno` on `form` for save `n`, and the
// record `holder` of `table` whose `stored` field then holds it.
Kind editOf(std::shared_ptr<const Layouts> layouts, std::string name, std::string entity,
            std::string form, std::uint32_t recno, std::string typed, std::string table,
            std::uint32_t holder, std::string stored, std::function<std::string(int)> value) {
  return Kind{.name = std::move(name),
              .drive =
                  [=](Desk& desk, int n, const std::string& operation) {
                    std::string d;
                    if (desk.Edit(entity, json::array({std::to_string(recno)}), form, d) !=
                            Step::Served ||
                        desk.Type(d, typed, value(n)) != Step::Served) {
                      return Step::Lost;
                    }
                    return desk.Save(d, operation, "01");
                  },
              .missing = [=](const Image& image, int n, bool latest) {
                Expect expect(*layouts, image);
                if (latest) expect.Record(table, holder, {{stored, value(n)}});
                return expect.out;
              }};
}

std::vector<Kind> kinds(const std::string& dir) {
  // Read once: no save changes a table's structure, and the sweep checks
  // from several threads.
  auto layouts = std::make_shared<const Layouts>(dir);
  auto edit = [layouts](auto&&... args) { return editOf(layouts, args...); };
  return {
      edit("order", "ORDERS", "order_services", kJob, "PRICE1", "OR_LINES", kJobLine, "PRICE",
           priceOf),
      {.name = "new order",
       .drive =
           [](Desk& desk, int n, const std::string& operation) {
             std::string d;
             if (desk.New("ORDERS", "order_services", d) != Step::Served ||
                 desk.Type(d, "PHONE", kNewJobPhone) != Step::Served) {
               return Step::Lost;
             }
             int row = 0;
             for (const auto& [service, quantity] : servicesOf(n)) {
               const std::string at = std::to_string(++row);
               if (desk.Until(d, "I_NAME" + at) != Step::Served ||
                   desk.Type(d, "I_NAME" + at, service) != Step::Served ||
                   desk.Type(d, "QUANTITY" + at, quantity) != Step::Served) {
                 return Step::Lost;
               }
             }
             // Booked in the calendar's first slot of TRUCK 1 that day.
             const json pick = {{"date", dayOf(n)}, {"route", "TRUCK 1"}, {"mode", "slot"},
                                {"slot", 0},        {"minutes", 80},      {"use_estimate", true},
                                {"config_version", 0}};
             if (desk.Until(d, "SCHEDULER") != Step::Served ||
                 desk.Shortcut(d, "qs.calendar.pick",
                               {{"pick", pick.dump()}, {"temporary", "false"}}) !=
                     Step::Served ||
                 desk.Until(d, "TECH1") != Step::Served ||
                 desk.Type(d, "TECH1", kNewJobTechnician) != Step::Served ||
                 desk.Type(d, "PO_NO", markOf(n)) != Step::Served) {
               return Step::Lost;
             }
             return desk.Save(d, operation, "01");
           },
       .missing =
           [layouts](const Image& image, int n, bool latest) {
             Expect expect(*layouts, image);
             const std::uint32_t job = expect.Only("ORDERS", "PO_NO", markOf(n));
             if (job == 0) return expect.out;
             expect.Record("ORDERS", job,
                           {{"PHONE", kNewJobPhone},
                            {"L_NAME", "ALLEN"},
                            {"WORK_DATE", dayOf(n, true)},
                            {"SCHEDULER", "TRUCK 1"},
                            {"ORDERLINES", "2"}});
             const std::string number = expect.Value("ORDERS", job, "WORK_ORDER");
             const auto link = [&](const std::string& field) {
               const std::string text = expect.Value("ORDERS", job, field);
               return text.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(text));
             };
             const std::vector<std::uint32_t> lines = expect.Chain("OR_LINES", link("ORDER_LINK"));
             const auto services = servicesOf(n);
             if (lines.size() != services.size()) {
               expect.out.push_back("job " + number + ": " + std::to_string(lines.size()) +
                                    " service lines, expected " +
                                    std::to_string(services.size()));
             }
             for (std::size_t i = 0; i < std::min(lines.size(), services.size()); ++i) {
               expect.Record("OR_LINES", lines[i],
                             {{"LINE_OF", number},
                              {"I_NAME", services[i].first},
                              {"QUANTITY", services[i].second}});
             }
             const std::vector<std::uint32_t> technicians =
                 expect.Chain("TE_LINES", link("TECH_LINK"));
             if (technicians.size() != 1) {
               expect.out.push_back("job " + number + ": " + std::to_string(technicians.size()) +
                                    " technician rows, expected 1");
             } else {
               expect.Record("TE_LINES", technicians[0],
                             {{"TECH_OF", number}, {"TECH", kNewJobTechnician}});
             }
             // The customer's last service: this job, the latest of all.
             if (latest) {
               expect.Record("CUSTOMER", kNewJobCustomer, {{"WORK_DATE", dayOf(n, true)}});
             }
             return expect.out;
           }},
      edit("technician", "ORDERS", "order_services", kTechnicianJob, "TIME1", "TE_LINES",
           kTechnicianRow, "TIME", timeOf),
      edit("customer", "CUSTOMER", "customer", kCustomer, "COMMENTS", "CUSTOMER", kCustomer,
           "COMMENTS", markOf),
      edit("postal code", "ZIP", "postal", kPostal, "DISTRICT", "ZIP", kPostal, "DISTRICT",
           markOf),
      {.name = "receipt",
       .drive =
           [](Desk& desk, int n, const std::string& operation) {
             std::string d;
             if (desk.New("REGISTER", "receipts", d) != Step::Served ||
                 desk.Type(d, "WORK_ORDER", "10004") != Step::Served) {
               return Step::Lost;
             }
             // The receipt's fields in their order, a cent in cash.
             for (int i = 0; i < 20; ++i) {
               const std::string active = desk.Active();
               if (active == "RECE_DESC" || active.empty()) break;
               const std::string text =
                   active == "AMOUNT" || active == "CASH_AMN" ? "0.01" : desk.Buffer();
               if (desk.Type(d, active, text) != Step::Served) return Step::Lost;
             }
             if (desk.Type(d, "RECE_DESC", markOf(n)) != Step::Served) return Step::Lost;
             return desk.Save(d, operation, "01");
           },
       .missing =
           [layouts](const Image& image, int n, bool) {
             Expect expect(*layouts, image);
             if (const std::uint32_t receipt = expect.Only("REGISTER", "RECE_DESC", markOf(n))) {
               expect.Record("REGISTER", receipt, {{"AMOUNT", "0.01"}, {"CASH_AMN", "0.01"}});
             }
             return expect.out;
           }},
  };
}

// What each further kind of save of the failure sweep writes: customer 4's
// first name, part of a key of the customer's index; job 10328, open,
// posted on the closing form with its stocked second line changed (once
// posted, replaced so); job 10004's posted invoice replaced with its
// second line changed; contract 1's comments. A program for them runs with
// contracts.
constexpr std::uint32_t kContract = 1;
constexpr const char* kPostedJob = "10328";
constexpr const char* kReplacedJob = "10004";

std::string quantityOf(int n) { return std::to_string(3 + n % 5) + ".00"; }

// The live order of job `number` in `image`, not voided: the record a
// clerk finds by the job's number; 0 when there is none.
std::uint32_t liveOrder(const Layouts& layouts, const Image& image, const std::string& number) {
  for (const std::uint32_t recno : layouts.where(image, "ORDERS", "WORK_ORDER", number)) {
    if (layouts.value(image, "ORDERS", recno, "VOIDED") != "T") return recno;
  }
  return 0;
}

std::vector<Kind> sweptKinds(const std::string& dir) {
  std::vector<Kind> out = kinds(dir);
  auto layouts = std::make_shared<const Layouts>(dir);
  // A job's live order opened on the closing form, posted (or, when it
  // is posted, replaced) with its second line at save `n`'s quantity.
  auto closing = [layouts](std::string name, std::string job) {
    return Kind{
        .name = std::move(name),
        .drive =
            [=](Desk& desk, int n, const std::string& operation) {
              const std::uint32_t order = liveOrder(*layouts, imageOf(desk.workspace), job);
              desk.prefer = {"yes", "modify", "continue"};
              std::string d;
              Step step = desk.Edit("ORDERS", json::array({std::to_string(order)}), "order_closing",
                                    d);
              if (step == Step::Served) step = desk.Type(d, "QUANTITY2", quantityOf(n));
              if (step == Step::Served) step = desk.Save(d, operation, "01");
              desk.prefer.clear();
              return step;
            },
        .missing = [=](const Image& image, int n, bool latest) {
          Expect expect(*layouts, image);
          const std::uint32_t order = liveOrder(*layouts, image, job);
          if (order == 0) {
            expect.out.push_back("job " + job + " has no live order");
            return expect.out;
          }
          expect.Record("ORDERS", order, {{"POSTED", "T"}});
          const std::string first = expect.Value("ORDERS", order, "ORDER_LINK");
          const std::vector<std::uint32_t> lines =
              expect.Chain("OR_LINES", first.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(first)));
          if (lines.size() < 2) {
            expect.out.push_back("job " + job + ": " + std::to_string(lines.size()) + " lines");
          } else if (latest) {
            expect.Record("OR_LINES", lines[1], {{"QUANTITY", quantityOf(n)}});
          }
          return expect.out;
        }};
  };
  out.push_back(editOf(layouts, "customer key", "CUSTOMER", "customer", kCustomer, "F_NAME",
                       "CUSTOMER", kCustomer, "F_NAME",
                       [](int n) { return "KEY" + std::to_string(n); }));
  out.push_back(closing("posting", kPostedJob));
  out.push_back(closing("replacement", kReplacedJob));
  out.push_back(editOf(layouts, "contract", "CONTRACT", "contract_services", kContract, "COMMENTS",
                       "CONTRACT", kContract, "COMMENTS", markOf));
  return out;
}

// The fields a save stamps with the minute it runs: two runs of one save
// may differ there.
const std::set<std::string> kClockFields = {"ORDERS.LAST_TIME", "REGISTER.LAST_TIME"};

// At most the first `limit` lines of `lines`, one a line.
std::string listed(const std::vector<std::string>& lines, std::size_t limit = 12) {
  std::string out;
  for (std::size_t i = 0; i < std::min(lines.size(), limit); ++i) out += "\n  " + lines[i];
  if (lines.size() > limit) out += "\n  ... " + std::to_string(lines.size() - limit) + " more";
  return out;
}

// What the loop knows of the saves: the tables as the last answered save
// left them, the saves answered, and the save sent and not answered (if
// any) with a copy of the workspace before it. A save found whole after a
// restart is judged against the same save run unkilled on that copy.
class Books {
 public:
  // Runs save `n` of `kind` unkilled on a copy of the workspace folder
  // `before`; answers the tables as it leaves them.
  using Replay = std::function<Image(const std::string& before, const Kind& kind, int n)>;

  Books(std::string dir, std::vector<Kind> kinds, std::string before, Replay replay)
      : dir_(std::move(dir)), kinds_(std::move(kinds)), before_(std::move(before)),
        replay_(std::move(replay)), layouts_(dir_) {
    answered_ = imageOf(dir_);
  }

  const std::vector<Kind>& kinds() const { return kinds_; }
  int answered() const { return static_cast<int>(saves_.size()); }

  // A save of kind `k` numbered `n` is about to be sent; nothing writes
  // the workspace meanwhile.
  void Sending(std::size_t k, int n) {
    pending_ = {k, n};
    fs::remove_all(before_);
    fs::copy(dir_, before_, fs::copy_options::recursive);
  }
  // Its answer came: the tables now hold what it asked for, and as they
  // are they must survive. While `rehearsals` lasts, the save is run
  // again unkilled and must write the same: what a save found whole is
  // judged by.
  void Answered() {
    Image now = imageOf(dir_);
    const auto [k, n] = *pending_;
    const std::vector<std::string> missing = kinds_[k].missing(now, n, true);
    EXPECT_TRUE(missing.empty()) << kinds_[k].name << " " << n << " answered, not in the files:"
                                 << listed(missing);
    if (rehearsals > 0) {
      --rehearsals;
      const std::vector<std::string> apart =
          fieldDifferences(layouts_, replay_(before_, kinds_[k], n), now, kClockFields);
      EXPECT_TRUE(apart.empty()) << kinds_[k].name << " " << n << " run again writes otherwise:"
                                 << listed(apart);
    }
    answered_ = std::move(now);
    saves_.push_back(*pending_);
    latest_[k] = n;
    pending_.reset();
  }

  // Checks the tables after the program opened them again: every record
  // as the last answered save left it, but for the records of the save
  // that was not answered, whose every field is as before it or as the
  // same save leaves it unkilled; every answered save's values in them;
  // and every tag as its records say. The tables as they are become what
  // must survive.
  void Reopened(const std::string& when) {
    SCOPED_TRACE(when);
    const int parts = failures();
    Image now = imageOf(dir_);
    const std::vector<std::string> changed = fieldDifferences(layouts_, answered_, now);
    if (!changed.empty()) {
      if (!pending_) {
        ADD_FAILURE() << "changed with no save pending:" << listed(changed);
      } else {
        const auto [k, n] = *pending_;
        const Kind& kind = kinds_[k];
        const Image whole = replay_(before_, kind, n);
        const std::vector<std::string> apart = fieldDifferences(layouts_, whole, now, kClockFields);
        EXPECT_TRUE(apart.empty()) << kind.name << " " << n << " is there in part; as before it:"
                                   << listed(changed) << "\nas the whole save:" << listed(apart);
        saves_.push_back(*pending_);
        latest_[k] = n;
        ++whole_unanswered_;
      }
    }
    for (const auto& [k, n] : saves_) {
      const std::vector<std::string> missing = kinds_[k].missing(now, n, latest_[k] == n);
      EXPECT_TRUE(missing.empty()) << kinds_[k].name << " " << n << " is lost:" << listed(missing);
    }
    const std::vector<std::string> problems = indexProblems(dir_);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_EQ(lengthProblems(dir_), std::vector<std::string>{});
    if (failures() > parts) ++failed_;
    answered_ = std::move(now);
    pending_.reset();
  }

  int whole_unanswered() const { return whole_unanswered_; }
  int rehearsals = 0;
  int failed() const { return failed_; }

 private:
  static int failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  std::string dir_;
  std::vector<Kind> kinds_;
  std::string before_;
  Replay replay_;
  Layouts layouts_;
  Image answered_;
  std::optional<std::pair<std::size_t, int>> pending_;
  // The saves in the files, answered or found whole, by kind and number,
  // and the latest of each kind.
  std::vector<std::pair<std::size_t, int>> saves_;
  std::map<std::size_t, int> latest_;
  int whole_unanswered_ = 0;
  int failed_ = 0;
};

constexpr const char* kUser = "MARY";
constexpr const char* kPassword = "kitten7";

std::string operationOf(int n) { return "kill-" + std::to_string(n); }

// A number from the environment, or `fallback`.
std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 10) : fallback;
}

// Runs saves of each kind in turn through `desk` until one is lost;
// answers how many were answered done, counting them in `answered` as
// they come.
int saveLoop(Desk& desk, Books& books, int& numbered, int limit = 1 << 30,
             std::atomic<int>* answered = nullptr) {
  int done = 0;
  desk.on_done = [&] {
    books.Answered();
    ++done;
    if (answered != nullptr) ++*answered;
  };
  for (int i = 0; i < limit; ++i) {
    const std::size_t k = static_cast<std::size_t>(numbered) % books.kinds().size();
    const int n = ++numbered;
    books.Sending(k, n);
    const int before = done;
    const Step step = books.kinds()[k].drive(desk, n, operationOf(n));
    if (step != Step::Served || done == before) break;
  }
  desk.on_done = nullptr;
  return done;
}

// Save `n` of `kind` run unkilled on a copy of the workspace folder
// `before` by a program of its own: the tables as it leaves them.
Image unkilled(const std::string& before, const Kind& kind, int n) {
  Shop twin;
  fs::remove_all(twin.dir());
  fs::copy(before, twin.dir(), fs::copy_options::recursive);
  auto program = twin.Start();
  if (!twin.Listening(program)) {
    ADD_FAILURE() << "the unkilled run did not listen: " << program->Err();
    return {};
  }
  {
    Clerk clerk(twin.link(), kUser, kPassword);
    Desk desk(clerk);
    EXPECT_EQ(kind.drive(desk, n, operationOf(n)), Step::Served)
        << "the unkilled run of " << kind.name << " " << n;
  }
  program->Signal(SIGKILL);
  program->Wait();
  return imageOf(twin.dir());
}

// A process that picks its ports otherwise than the tests do may listen
// on a shop's port before the program does: the program, refused it,
// starts again on another, and the shop's link follows it there.
TEST(Shop, AProgramWhosePortAStrangerHoldsStartsAgainOnAnother) {
  Shop shop;
  const int taken = shop.server().port();
  const int stranger = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(taken));
  ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(stranger, 1), 0);
  auto program = shop.Start();
  const bool listening = shop.Listening(program);
  ::close(stranger);
  ASSERT_TRUE(listening) << program->Err();
  EXPECT_NE(shop.server().port(), taken);
  EXPECT_EQ(listeningPort(program->pid()), shop.server().port());
  // Signing in and starting a session goes through the link.
  const Clerk clerk(shop.link(), kUser, kPassword);
}

TEST(Kill, AtRandomMomentsNoAnsweredSaveIsLostAndNoneIsHalfWritten) {
  const std::uint64_t kills = setting("QS_KILL_COUNT", 50);
  const std::uint64_t seed = setting("QS_KILL_SEED", std::random_device{}());
  std::cout << "kills " << kills << ", seed " << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  Shop shop;
  Books books(shop.dir(), kinds(shop.dir()), shop.machine().home() + "/before", unkilled);
  int numbered = 0;
  // Two saves of each kind unkilled first: the first each run again on
  // a copy, the second timed.
  double cycle_ms = 0;
  {
    auto program = shop.Start();
    ASSERT_TRUE(shop.Listening(program)) << program->Err();
    Clerk clerk(shop.link(), kUser, kPassword);
    Desk desk(clerk);
    const int each = static_cast<int>(books.kinds().size());
    books.rehearsals = each;
    ASSERT_EQ(saveLoop(desk, books, numbered, each), each);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(saveLoop(desk, books, numbered, each), each);
    cycle_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                   .count() /
               each;
    program->Signal(SIGKILL);
    program->Wait();
  }
  double start_ms = 1000;
  for (std::uint64_t kill = 0; kill < kills && !HasFatalFailure(); ++kill) {
    // A long run tells how far it is.
    if (kill > 0 && kill % 100 == 0) {
      std::cout << kill << " kills: answered saves " << books.answered()
                << ", unanswered saves found whole " << books.whole_unanswered()
                << ", checks failed " << books.failed() << std::endl;
    }
    const auto spawned = std::chrono::steady_clock::now();
    auto program = shop.Start();
    // One kill in four comes while the program opens the workspace,
    // settling what the last kill left.
    if (random() % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
          std::uniform_real_distribution<double>(0, start_ms)(random)));
      program->Signal(SIGKILL);
      program->Wait();
      continue;
    }
    if (!shop.Listening(program)) {
      const Finished finished = program->Wait(std::chrono::seconds(5));
      FAIL() << "kill " << kill << ": the program did not listen (status " << finished.status
             << ", signal " << finished.signal << "): " << finished.err;
    }
    start_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned)
                   .count();
    books.Reopened("after kill " + std::to_string(kill));
    Clerk clerk(shop.link(), kUser, kPassword);
    Desk desk(clerk);
    // The kill comes after `due` answers, at a moment of the save then
    // under way or of the next; a program that stops answering meets it
    // with fewer.
    const int due = static_cast<int>(random() % 4);
    const double delay = std::uniform_real_distribution<double>(0, 1.5 * cycle_ms)(random);
    std::atomic<int> answered = 0;
    std::atomic<bool> killed = false;
    desk.killed = &killed;
    std::thread killer([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60) +
                            std::chrono::duration<double, std::milli>(10 * due * cycle_ms);
      while (answered < due && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay));
      killed = true;
      program->Signal(SIGKILL);
    });
    const int done = saveLoop(desk, books, numbered, 1 << 30, &answered);
    killer.join();
    ASSERT_GE(done, due) << "kill " << kill << ": the program answered " << done << " saves";
    const Finished finished = program->Wait();
    EXPECT_EQ(finished.signal, SIGKILL) << finished.err;
  }
  auto program = shop.Start();
  ASSERT_TRUE(shop.Listening(program)) << program->Err();
  books.Reopened("at the end");
  std::cout << "kills " << kills << ", answered saves " << books.answered()
            << ", unanswered saves found whole " << books.whole_unanswered() << ", checks failed "
            << books.failed() << std::endl;
}

// The environment that preloads the kill library into a program on the
// workspace of `shop`, counting its changes there once `armed` exists.
std::vector<std::string> shimmed(Shop& shop, const std::string& armed) {
  return {"LD_PRELOAD=" + std::string(QS_KILL_SHIM), "QS_KILL_ROOTS=" + shop.dir(),
          "QS_KILL_ARM=" + armed, "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
}

// The program on `shop` started with `env`, and how the work `work` of a
// clerk signed in on it came out; Lost when it did not listen.
std::pair<std::unique_ptr<Program>, Step> driven(Shop& shop, const std::vector<std::string>& env,
                                                 const std::function<Step(Clerk&, Desk&)>& work) {
  auto program = shop.Start(env);
  if (!shop.Listening(program)) {
    ADD_FAILURE() << program->Err();
    return {std::move(program), Step::Lost};
  }
  Clerk clerk(shop.link(), kUser, kPassword);
  Desk desk(clerk);
  const Step step = work(clerk, desk);
  return {std::move(program), step};
}

// Runs `one` for each point of the file changes `lines` ("N call path") to
// kill at, a few at a time, each on a workspace and port of its own; a kill
// before the change that follows a flush leaves the files as a kill before
// the flush, so those points are left out. Answers how many it ran.
std::size_t killAtEach(const std::vector<std::string>& lines,
                       const std::function<void(std::size_t at)>& one) {
  std::vector<std::size_t> points;
  for (std::size_t at = 1; at <= lines.size(); ++at) {
    const std::string& last = at > 1 ? lines[at - 2] : std::string();
    if (last.find(" fsync ") == std::string::npos &&
        last.find(" fdatasync ") == std::string::npos) {
      points.push_back(at);
    }
  }
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < points.size(); i = next++) one(points[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return points.size();
}

// An order save killed just before each of its file changes in turn, on
// a fresh copy each time: a change of a job's service line, and a new
// job whose service lines and technician row join their chains. Opened
// again, the workspace holds every field as it was or as the whole save
// run unkilled leaves it, never anything between.
TEST(Kill, BeforeEachFileChangeOfAnOrderSaveTheSaveIsWholeOrAbsent) {
  for (const std::string name : {"order", "new order"}) {
    SCOPED_TRACE(name);
    Shop counted;
    const Image before = imageOf(counted.dir());
    const Layouts layouts(counted.dir());
    const std::vector<Kind> all = kinds(counted.dir());
    const Kind& order = *std::ranges::find(all, name, &Kind::name);
    const std::string arm = counted.machine().home() + "/armed";
    const std::string log = counted.machine().home() + "/changes";
    auto drive = [&](Shop& shop, const std::vector<std::string>& env, const std::string& armed) {
      return driven(shop, env, [&](Clerk&, Desk& desk) {
        desk.before_save = [armed] { std::ofstream{armed}; };
        return order.drive(desk, 1, operationOf(1));
      });
    };

    std::vector<std::string> env = shimmed(counted, arm);
    env.push_back("QS_KILL_LOG=" + log);
    auto [program, step] = drive(counted, env, arm);
    ASSERT_EQ(step, Step::Served);
    program->Signal(SIGKILL);
    program->Wait();
    const Image whole = imageOf(counted.dir());
    ASSERT_EQ(order.missing(whole, 1, true), std::vector<std::string>{});
    const std::vector<std::string> lines = changeLines(log);
    ASSERT_GE(lines.size(), 5u);
    std::cout << name << ": " << lines.size() << " file changes in one save; it changes "
              << differenceOf(before, whole).describe() << std::endl;

    std::atomic<int> absent = 0, present = 0;
    auto one = [&](std::size_t at) {
      SCOPED_TRACE("killed before " + lines[at - 1]);
      Shop shop;
      const std::string armed = shop.machine().home() + "/armed";
      std::vector<std::string> env = shimmed(shop, armed);
      env.push_back("QS_KILL_AT=" + std::to_string(at));
      auto [killed, step] = drive(shop, env, armed);
      EXPECT_EQ(step, Step::Lost);
      const Finished finished = killed->Wait();
      EXPECT_EQ(finished.signal, SIGKILL) << finished.err;
      auto reopened = shop.Start();
      ASSERT_TRUE(shop.Listening(reopened)) << reopened->Err();
      const Image now = imageOf(shop.dir());
      const std::vector<std::string> changed = fieldDifferences(layouts, before, now);
      if (changed.empty()) {
        ++absent;
      } else {
        const std::vector<std::string> apart = fieldDifferences(layouts, whole, now, kClockFields);
        EXPECT_TRUE(apart.empty()) << "there in part; as before it:" << listed(changed)
                                   << "\nas the whole save:" << listed(apart);
        EXPECT_EQ(order.missing(now, 1, true), std::vector<std::string>{});
        ++present;
      }
      EXPECT_EQ(indexProblems(shop.dir()), std::vector<std::string>{});
      EXPECT_EQ(journalLeftovers(shop.dir()), std::vector<std::string>{});
      EXPECT_EQ(lengthProblems(shop.dir()), std::vector<std::string>{});
    };
    const std::size_t points = killAtEach(lines, one);
    std::cout << name << " killed before " << points << " of them: " << absent
              << " times as before, " << present << " times whole" << std::endl;
  }
}

// The session day of the mailings below: no customer of the demo carries
// it as MAIL_DATE, so that each one the merge prints is dated.
constexpr const char* kMailingDay = "2022-03-15";

// A Customer Merge on kMailingDay through `clerk`, its parameters taken as
// they open and its run followed until its end: Served when it ended done.
// `reader` gets the run's reader, which names its operation, as soon as
// the prompt gives it; `before_run` is called just before the run is asked
// for.
Step mailing(Clerk& clerk, Desk& desk, std::string& reader,
             const std::function<void()>& before_run) {
  if (desk.took(clerk.Post("/api/session/date", {{"date", kMailingDay}}), "date") != Step::Served) {
    return Step::Lost;
  }
  std::string said = clerk.Post("/api/report-prompts/CUSTOMER_MERGE", json::object());
  if (desk.took(said, "prompt") != Step::Served) return Step::Lost;
  json prompt = json::parse(said.substr(4));
  reader = prompt.value("reader", "");
  for (int i = 0; i < 10 && !prompt["entry"].value("done", false); ++i) {
    said = clerk.Post("/api/report-prompt/" + reader, {{"action", "accept"},
                                                       {"revision", prompt["draft"]["revision"]},
                                                       {"serial", prompt["entry"]["serial"]}});
    if (desk.took(said, "accept") != Step::Served) return Step::Lost;
    prompt = json::parse(said.substr(4));
  }
  before_run();
  said = clerk.Post(
      "/api/report-prompt/" + reader + "/run",
      {{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}});
  for (;;) {
    if (desk.took(said, "run") != Step::Served) return Step::Lost;
    const json run = json::parse(said.substr(4));
    if (run.value("complete", false)) {
      EXPECT_EQ(run.value("outcome", ""), "done") << run.dump();
      return run.value("outcome", "") == "done" ? Step::Served : Step::Lost;
    }
    if (run.contains("entry") && run["entry"].contains("question")) {
      ADD_FAILURE() << "the merge asked: " << run.dump();
      return Step::Lost;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    said = clerk.Get("/api/report-run/" + reader);
  }
}

// The customers of `image` dated kMailingDay, by record number.
std::set<std::uint32_t> datedOn(const Layouts& layouts, const Image& image) {
  std::set<std::uint32_t> out;
  const auto customers = image.find("CUSTOMER");
  if (customers == image.end()) return out;
  for (std::uint32_t n = 1; n <= customers->second.size(); ++n) {
    if (layouts.value(image, "CUSTOMER", n, "MAIL_DATE") == "20220315") out.insert(n);
  }
  return out;
}

// The audit entries of mailings that the workspace `dir` keeps, read from
// its events file as the store reads it (a unit of many entries is packed
// into one record there).
std::size_t mailEntries(const std::string& dir) {
  std::ifstream in(dir + "/.tessaly/events.log", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto events = tessaly::store::zarerid::readEvents(bytes, "events.log");
  if (!events) {
    ADD_FAILURE() << events.error().message();
    return 0;
  }
  return static_cast<std::size_t>(std::ranges::count_if(*events, [](const auto& found) {
    const auto& [message, entry] = found;
    return !message && entry.Payload.find("report_mail") != std::string::npos;
  }));
}

// A Customer Merge that dates many customers, killed just before each file
// change of its run in turn, on a fresh copy each time. Opened again, every
// customer it prints is dated or none is; the run's recovery then ends done
// with each of them dated and audited once, or, when the kill came before
// the run was accepted, finds nothing to recover and nobody is dated.
TEST(Kill, BeforeEachFileChangeOfAMailingEachCustomerIsDatedOnceOrNotAtAll) {
  Shop counted;
  const Layouts layouts(counted.dir());
  const std::size_t audited = mailEntries(counted.dir());
  ASSERT_EQ(datedOn(layouts, imageOf(counted.dir())), std::set<std::uint32_t>{});
  const std::string arm = counted.machine().home() + "/armed";
  const std::string log = counted.machine().home() + "/changes";
  auto drive = [&](Shop& shop, const std::vector<std::string>& env, const std::string& armed,
                   std::string& reader) {
    return driven(shop, env, [&](Clerk& clerk, Desk& desk) {
      return mailing(clerk, desk, reader, [armed] { std::ofstream{armed}; });
    });
  };
  std::vector<std::string> env = shimmed(counted, arm);
  env.push_back("QS_KILL_LOG=" + log);
  std::string reader;
  auto [program, step] = drive(counted, env, arm, reader);
  ASSERT_EQ(step, Step::Served);
  program->Signal(SIGKILL);
  program->Wait();
  const std::set<std::uint32_t> dated = datedOn(layouts, imageOf(counted.dir()));
  // More than one batch of the store's would need a larger workspace; many
  // customers in one is what the sweep is about.
  ASSERT_GE(dated.size(), 10u);
  ASSERT_EQ(mailEntries(counted.dir()), audited + dated.size());
  const std::vector<std::string> lines = changeLines(log);
  ASSERT_GE(lines.size(), 5u);
  std::cout << "a mailing dating " << dated.size() << " customers makes " << lines.size()
            << " file changes" << std::endl;

  std::atomic<int> before = 0, after = 0;
  auto one = [&](std::size_t at) {
    SCOPED_TRACE("killed before " + lines[at - 1]);
    Shop shop;
    const std::string armed = shop.machine().home() + "/armed";
    std::vector<std::string> env = shimmed(shop, armed);
    env.push_back("QS_KILL_AT=" + std::to_string(at));
    std::string killed_reader;
    auto [killed, step] = drive(shop, env, armed, killed_reader);
    EXPECT_EQ(step, Step::Lost);
    const Finished finished = killed->Wait();
    EXPECT_EQ(finished.signal, SIGKILL) << finished.err;
    auto reopened = shop.Start();
    ASSERT_TRUE(shop.Listening(reopened)) << reopened->Err();
    const std::set<std::uint32_t> now = datedOn(layouts, imageOf(shop.dir()));
    EXPECT_TRUE(now.empty() || now == dated) << now.size() << " of " << dated.size() << " dated";
    Clerk clerk(shop.link(), kUser, kPassword);
    std::string said =
        clerk.Post("/api/report-runs/CUSTOMER_MERGE/" + killed_reader + "/recover", json::object());
    if (!said.starts_with("200 ")) {
      // Nothing of the run was accepted: nobody is dated.
      EXPECT_EQ(now, std::set<std::uint32_t>{}) << said;
      EXPECT_EQ(mailEntries(shop.dir()), audited) << said;
      ++before;
    } else {
      json run = json::parse(said.substr(4));
      const std::string recovered = run.value("reader", "");
      while (!run.value("complete", false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        said = clerk.Get("/api/report-run/" + recovered);
        ASSERT_TRUE(said.starts_with("200 ")) << said;
        run = json::parse(said.substr(4));
      }
      EXPECT_EQ(run.value("outcome", ""), "done") << run.dump();
      EXPECT_EQ(datedOn(layouts, imageOf(shop.dir())), dated);
      EXPECT_EQ(mailEntries(shop.dir()), audited + dated.size());
      ++after;
    }
    EXPECT_EQ(indexProblems(shop.dir()), std::vector<std::string>{});
    EXPECT_EQ(journalLeftovers(shop.dir()), std::vector<std::string>{});
    EXPECT_EQ(lengthProblems(shop.dir()), std::vector<std::string>{});
  };
  const std::size_t points = killAtEach(lines, one);
  std::cout << "the mailing killed before " << points << " of them: " << before
            << " times not accepted, " << after << " times recovered" << std::endl;
}

// The file changes of save `n` of `kind` on the workspace of `counted`,
// counted from its first request on: "N call path", a line each.
std::vector<std::string> changesOfASave(Shop& counted, const Kind& kind, int n) {
  const std::string arm = counted.machine().home() + "/armed";
  const std::string log = counted.machine().home() + "/changes " + std::to_string(n);
  fs::remove(arm);
  std::vector<std::string> env = shimmed(counted, arm);
  env.push_back("QS_KILL_LOG=" + log);
  auto program = counted.Start(env);
  if (!counted.Listening(program)) {
    ADD_FAILURE() << program->Err();
    return {};
  }
  {
    Clerk clerk(counted.link(), kUser, kPassword);
    Desk desk(clerk);
    desk.workspace = counted.dir();
    desk.before_save = [arm] { std::ofstream{arm}; };
    EXPECT_EQ(kind.drive(desk, n, operationOf(n)), Step::Served) << program->Err();
  }
  // Killed: a close would add changes of its own.
  program->Signal(SIGKILL);
  program->Wait();
  return changeLines(log);
}

// Whether the change `line` ("N call path") is of a table or index of the
// workspace `dir`, by `calls` when any are named; the metadata's table is
// none of a save's writes.
bool tableChange(const std::string& line, const std::string& dir,
                 const std::set<std::string>& calls = {}) {
  std::istringstream words(line);
  std::string number, call, path;
  words >> number >> call;
  std::getline(words >> std::ws, path);
  std::string file = fs::path(path).filename();
  std::ranges::transform(file, file.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return (calls.empty() || calls.contains(call)) && fs::path(path).parent_path() == fs::path(dir) &&
         file != "STATE.DBF" && (file.ends_with(".DBF") || file.ends_with(".CDX"));
}

// A program on the workspace of `shop` with the kill library preloaded and
// `extra` in its environment, arming it at a desk's first save.
struct ShimmedDesk {
  ShimmedDesk(Shop& shop, const std::vector<std::string>& extra)
      : armed(shop.machine().home() + "/armed") {
    std::vector<std::string> env = shimmed(shop, armed);
    env.insert(env.end(), extra.begin(), extra.end());
    program = shop.Start(env);
    if (!shop.Listening(program)) return;
    clerk.emplace(shop.link(), kUser, kPassword);
    desk.emplace(*clerk);
    desk->refusable = true;
    desk->workspace = shop.dir();
    desk->before_save = [armed = armed] { std::ofstream{armed}; };
  }

  // Stopped with SIGTERM: it exits 0 and leaves every tag as its records
  // say (unless `tags` is false), every table as long as its header says
  // and nothing of a unit.
  void StopsWhole(const std::string& dir, bool tags = true) {
    if (tags) {
      EXPECT_EQ(indexProblems(dir), std::vector<std::string>{});
    }
    EXPECT_EQ(lengthProblems(dir), std::vector<std::string>{});
    program->Signal(SIGTERM);
    const Finished finished = program->Wait(std::chrono::seconds(120));
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(journalLeftovers(dir), std::vector<std::string>{});
  }

  std::string armed;
  std::unique_ptr<Program> program;
  std::optional<Clerk> clerk;
  std::optional<Desk> desk;  // null when the program did not listen
};

// Another program puts a prepared copy of a table (its own edit of another
// record in it) or of its index in place of the file a save writes, just
// before each of the save's file changes in turn, on a fresh workspace
// each time: a customer's save with CUSTOMER.DBF replaced or its index
// alone, an order's with ORDERS.DBF, with ORDERS.DBF and its index, or
// with its index alone. Up to the last of the save's table writes the
// save is refused or lands in the file the name stands for, never answered
// done into the file that is gone; a copy put in place after that is an
// ordinary later change of the other program's. Either way the clerk's
// next edit of the same record saves into the file that stands there, the
// other program's edit is kept and every tag says what its records do,
// but where a table or an index alone was put in place after the save's
// writes.
TEST(Rename, AFileReplacedWhileASaveWritesItTakesTheSaveOrRefusesIt) {
  struct sweep {
    std::string kind;
    std::string table;
    bool dbf;    // the table's file is replaced
    bool index;  // its index is replaced
    std::uint32_t other;  // the record the other program's copy of the table edits
    std::string name() const {
      return table + (dbf && index ? ".DBF and its index" : dbf ? ".DBF" : ".CDX alone");
    }
  };
  const std::vector<sweep> sweeps = {
      {"customer", "CUSTOMER", true, false, 7},   {"customer", "CUSTOMER", false, true, 7},
      {"order", "ORDERS", true, false, 13},       {"order", "ORDERS", true, true, 13},
      {"order", "ORDERS", false, true, 13},
  };
  const std::string edited = "ANOTHER PROGRAM";
  for (const sweep& c : sweeps) {
    SCOPED_TRACE(c.kind + ", " + c.name());
    Shop counted;
    const Layouts layouts(counted.dir());
    const std::vector<Kind> all = kinds(counted.dir());
    const Kind& kind = *std::ranges::find(all, c.kind, &Kind::name);
    const std::vector<std::string> lines = changesOfASave(counted, kind, 1);
    // The save's last change of a table or index of the workspace.
    std::size_t last_write = 0;
    for (std::size_t at = 1; at <= lines.size(); ++at) {
      if (tableChange(lines[at - 1], counted.dir())) last_write = at;
    }
    ASSERT_GT(last_write, 0u) << "the save wrote no table";

    std::atomic<int> refused = 0, landed = 0, later = 0;
    auto one = [&](std::size_t at) {
      SCOPED_TRACE("replaced before " + lines[at - 1]);
      Shop shop;
      const tableFiles files = tablesOf(shop.dir()).at(c.table);
      std::vector<std::string> renamed;
      if (c.dbf) {
        copyAsAnotherProgram(files.dbf, files.dbf + ".copy", c.other, "COMMENTS", edited);
        renamed.push_back(files.dbf);
      }
      if (c.index) {
        copyAsAnotherProgram(files.cdx, files.cdx + ".copy");
        renamed.push_back(files.cdx);
      }
      std::string paths;
      for (const std::string& path : renamed) paths += (paths.empty() ? "" : ":") + path;
      ShimmedDesk at_work(shop, {"QS_KILL_AT=" + std::to_string(at), "QS_KILL_RENAME=" + paths});
      ASSERT_TRUE(at_work.desk) << at_work.program->Err();
      Desk& desk = *at_work.desk;
      const Step first = kind.drive(desk, 1, operationOf(1));
      ASSERT_FALSE(fs::exists(renamed.front() + ".copy")) << "the save made no change " << at;
      if (first == Step::Served) {
        if (kind.missing(imageOf(shop.dir()), 1, true).empty()) {
          ++landed;
        } else {
          // Only a copy put in place after the last write, and so after
          // the save's last look at its files, is a later change.
          EXPECT_GT(at, last_write)
              << "answered done, and the value is not in the file the table's name stands for";
          ++later;
        }
      } else {
        EXPECT_NE(desk.refused, "") << "the save was neither done nor refused";
        EXPECT_EQ(desk.Close(desk.draft), Step::Served);
        ++refused;
      }
      // The clerk's next edit of the same record.
      desk.refusable = false;
      ASSERT_EQ(kind.drive(desk, 2, operationOf(2)), Step::Served);
      const Image now = imageOf(shop.dir());
      EXPECT_EQ(kind.missing(now, 2, true), std::vector<std::string>{});
      if (c.dbf) {
        EXPECT_EQ(layouts.value(now, c.table, c.other, "COMMENTS"), edited);
      }
      // A table copied without its index, or an index without its table,
      // put in place after the save wrote them leaves one with the save's
      // keys or values and the other with those from before it: the other
      // program left them apart, and a key of the clerk's next save
      // (another minute's stamp) cannot meet the one the index holds.
      at_work.StopsWhole(shop.dir(), (c.dbf && c.index) || at <= last_write);
    };
    std::atomic<std::size_t> next = 1;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        for (std::size_t at = next++; at <= lines.size(); at = next++) one(at);
      });
    }
    for (std::thread& worker : workers) worker.join();
    std::cout << c.kind << ", " << c.name() << ": "
              << lines.size() << " file changes, the last table write at " << last_write
              << "; replaced before each: refused " << refused << ", landed " << landed
              << ", a later change " << later << std::endl;
  }
}

// The bytes of every table and index file of `dir`, headers and all, by
// the file's name; but for the change counter of an index's directory,
// which a rollback moves on rather than back, so that another desk drops
// the pages it read of what the rollback took back.
std::map<std::string, std::string> tableBytes(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [table, files] : tablesOf(dir)) {
    for (const std::string& path : {files.dbf, files.cdx}) {
      if (path.empty()) continue;
      std::ifstream in(path, std::ios::binary);
      std::string& bytes = out[fs::path(path).filename()];
      bytes.assign(std::istreambuf_iterator<char>(in), {});
      if (path == files.cdx && bytes.size() >= 12) bytes.replace(8, 4, "----");
    }
  }
  return out;
}

// The names of the files whose bytes differ between `before` and `after`.
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : after) {
    auto was = before.find(name);
    if (was == before.end() || was->second != bytes) out.push_back(name);
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) out.push_back(name + " (gone)");
  }
  return out;
}

// Which of the file changes `lines` of a save (from 1) a failure sweep
// fails, each with the errors to fail it with: with `every`, every change
// with EIO and with ENOSPC; otherwise a sample, each with one of them in
// turn: the marker's flush and its folder's, the first table and the first
// index write, the last eight changes (the commit and what follows it)
// and a few between.
std::vector<std::pair<std::size_t, int>> failPoints(const std::vector<std::string>& lines,
                                                    const std::string& dir, bool every) {
  std::vector<std::pair<std::size_t, int>> out;
  if (every) {
    for (std::size_t at = 1; at <= lines.size(); ++at) {
      out.emplace_back(at, EIO);
      out.emplace_back(at, ENOSPC);
    }
    return out;
  }
  std::set<std::size_t> chosen = {3, 4};
  const std::set<std::string> writes = {"write", "pwrite", "writev", "pwritev"};
  const auto first = [&](const std::string& ending) {
    for (std::size_t at = 1; at <= lines.size(); ++at) {
      if (tableChange(lines[at - 1], dir, writes) && lines[at - 1].ends_with(ending)) return at;
    }
    return std::size_t{0};
  };
  chosen.insert(first(".DBF"));
  chosen.insert(first(".CDX"));
  for (std::size_t at = lines.size() > 8 ? lines.size() - 7 : 1; at <= lines.size(); ++at) {
    chosen.insert(at);
  }
  for (std::size_t i = 1; i <= 4; ++i) chosen.insert(i * lines.size() / 5);
  int turn = 0;
  for (const std::size_t at : chosen) {
    if (at >= 1 && at <= lines.size()) out.emplace_back(at, turn++ % 2 == 0 ? EIO : ENOSPC);
  }
  return out;
}

// A write, flush, rename, removal or cut that the disk refuses (as a full
// disk or a share that drops a write does), at each file change of each
// kind of save in turn, on a fresh workspace each time. The answer is
// true: a save answered done is in the files, one answered that nothing
// was saved left every table and index file byte for byte as it was, its
// header's date too, and nothing else is answered. Either way every tag
// says what its records do, every table is as long as its header says,
// the next request is served, the same record saves again (the failed
// save from its form, reopened with what the clerk entered), the program
// stops cleanly and starts again cleanly. QS_FAIL_ALL fails every change
// with EIO and ENOSPC rather than a sample (scripts/failsweep), and
// QS_FAIL_KINDS (names, comma-separated) sweeps only those kinds.
TEST(Fail, AtEachFileChangeOfASaveAFailureIsAnsweredTrueAndLeavesTheFilesWhole) {
  const bool every = std::getenv("QS_FAIL_ALL") != nullptr;
  const std::string only = std::getenv("QS_FAIL_KINDS") != nullptr ? std::getenv("QS_FAIL_KINDS") : "";
  const std::vector<std::string> options = {"-contracts", "-inventory"};
  std::vector<std::string> table;
  for (const Kind& kind : sweptKinds(Shop().dir())) {
    if (!only.empty() && ("," + only + ",").find("," + kind.name + ",") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE(kind.name);
    Shop counted;
    counted.options = options;
    const std::vector<std::string> lines = changesOfASave(counted, kind, 1);
    ASSERT_GE(lines.size(), 5u);
    std::mutex mu;
    std::map<int, std::array<int, 3>> outcomes;  // by error: done, nothing saved, other
    std::map<std::size_t, std::string> answered;  // by change: how each error came out
    auto one = [&](std::size_t at, int error) {
      SCOPED_TRACE(std::string(error == EIO ? "EIO" : "ENOSPC") + " at " + lines[at - 1]);
      Shop shop;
      shop.options = options;
      const std::map<std::string, std::string> before = tableBytes(shop.dir());
      ShimmedDesk at_work(shop, {"QS_KILL_AT=" + std::to_string(at),
                                 "QS_KILL_FAIL=" + std::to_string(error)});
      ASSERT_TRUE(at_work.desk) << at_work.program->Err();
      Desk& desk = *at_work.desk;
      const Step first = kind.drive(desk, 1, operationOf(1));
      int outcome = 2;
      if (first == Step::Served) {
        outcome = 0;
        EXPECT_EQ(kind.missing(imageOf(shop.dir()), 1, true), std::vector<std::string>{})
            << "answered done";
      } else if (desk.refused.find("Nothing was saved") != std::string::npos) {
        outcome = 1;
        EXPECT_EQ(changedFiles(before, tableBytes(shop.dir())), std::vector<std::string>{})
            << "answered that nothing was saved: " << desk.refused;
      } else {
        ADD_FAILURE() << "answered neither done nor that nothing was saved: " << desk.refused;
      }
      {
        std::lock_guard lock(mu);
        ++outcomes[error][outcome];
        answered[at] += std::string(answered[at].empty() ? "" : ", ") +
                        (error == EIO ? "EIO " : "ENOSPC ") +
                        (outcome == 0 ? "done" : outcome == 1 ? "nothing saved" : "otherwise");
      }
      EXPECT_EQ(indexProblems(shop.dir()), std::vector<std::string>{});
      EXPECT_EQ(lengthProblems(shop.dir()), std::vector<std::string>{});
      // The next request, and the same record saved again.
      desk.refusable = false;
      if (first == Step::Served) {
        EXPECT_EQ(kind.drive(desk, 2, operationOf(2)), Step::Served);
        EXPECT_EQ(kind.missing(imageOf(shop.dir()), 2, true), std::vector<std::string>{});
      } else if (outcome == 1) {
        EXPECT_EQ(desk.Save(desk.draft, operationOf(2), "01"), Step::Served);
        EXPECT_EQ(kind.missing(imageOf(shop.dir()), 1, true), std::vector<std::string>{});
      }
      at_work.StopsWhole(shop.dir());
      // And a start that serves.
      auto again = shop.Start();
      ASSERT_TRUE(shop.Listening(again)) << again->Err();
      {
        Clerk clerk(shop.link(), kUser, kPassword);
        Desk next(clerk);
        next.workspace = shop.dir();
        EXPECT_EQ(kind.drive(next, 3, operationOf(3)), Step::Served);
      }
      again->Signal(SIGTERM);
      const Finished finished = again->Wait(std::chrono::seconds(120));
      EXPECT_EQ(finished.status, 0) << finished.err;
    };
    const std::vector<std::pair<std::size_t, int>> points = failPoints(lines, counted.dir(), every);
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < points.size(); i = next++) {
          one(points[i].first, points[i].second);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    for (const auto& [at, how] : answered) {
      std::cout << kind.name << " " << lines[at - 1] << ": " << how << std::endl;
    }
    for (const auto& [error, counts] : outcomes) {
      table.push_back(kind.name + ": " + std::to_string(lines.size()) + " file changes, " +
                      (error == EIO ? "EIO" : "ENOSPC") + " at " +
                      std::to_string(counts[0] + counts[1] + counts[2]) + " of them: done " +
                      std::to_string(counts[0]) + ", nothing saved " + std::to_string(counts[1]) +
                      ", otherwise " + std::to_string(counts[2]));
    }
  }
  for (const std::string& line : table) std::cout << line << std::endl;
}

// Cuts the last record of the table `dbf` off in place, its header kept:
// the header then counts one record more than the file holds.
void cutLastRecord(const std::string& dbf) {
  auto table = xbase::Table::Open(xbase::Env::Default(), dbf, {.shared = true, .read_only = true});
  ASSERT_TRUE(table) << table.error().message();
  const std::uint64_t size = fs::file_size(dbf);
  const std::uint64_t length = static_cast<std::uint64_t>((*table)->record_length());
  (void)(*table)->Close();
  fs::resize_file(dbf, size - length);
}

// Another program damages a table between two requests: the last record of
// the customer table cut off in place (its header kept), or an older copy
// of the order table put alone in place of ours after a new job was saved
// into it (its index still holds the new job). The request that meets the
// table is answered with the table's name and the way out, and no retry;
// the rest of the workspace goes on serving (a catalog item opens), and a
// start over the table says so and serves.
TEST(Damage, ATableAnotherProgramDamagesIsNamedAndTheRestServes) {
  const struct {
    std::string name;
    std::string table;  // the file damaged
    std::string met;    // the kind of save that meets it
    // Damages the workspace of `shop`, whose program serves `desk`.
    std::function<void(Shop& shop, Desk& desk)> damage;
  } cases[] = {
      {"the last customer cut off", "CUSTOMER.DBF", "customer",
       [](Shop& shop, Desk&) { cutLastRecord(shop.dir() + "/CUSTOMER.DBF"); }},
      {"an older order table alone", "ORDERS.DBF", "order",
       [](Shop& shop, Desk& desk) {
         const std::string orders = shop.dir() + "/ORDERS.DBF";
         fs::copy_file(orders, orders + ".older");
         const std::vector<Kind> all = kinds(shop.dir());
         const Kind& job = *std::ranges::find(all, "new order", &Kind::name);
         ASSERT_EQ(job.drive(desk, 1, operationOf(1)), Step::Served);
         fs::rename(orders + ".older", orders);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool started : {true, false}) {
      SCOPED_TRACE(started ? "damaged while the program runs" : "a start over it");
      Shop shop;
      const std::vector<Kind> all = kinds(shop.dir());
      const Kind& met = *std::ranges::find(all, c.met, &Kind::name);
      if (!started) {
        auto program = shop.Start();
        ASSERT_TRUE(shop.Listening(program)) << program->Err();
        {
          Clerk clerk(shop.link(), kUser, kPassword);
          Desk desk(clerk);
          ASSERT_NO_FATAL_FAILURE(c.damage(shop, desk));
        }
        program->Signal(SIGTERM);
        program->Wait(std::chrono::seconds(120));
      }
      auto program = shop.Start();
      ASSERT_TRUE(shop.Listening(program)) << program->Err();
      Clerk clerk(shop.link(), kUser, kPassword);
      Desk desk(clerk);
      if (started) {
        ASSERT_NO_FATAL_FAILURE(c.damage(shop, desk));
      }
      desk.refusable = true;
      EXPECT_EQ(met.drive(desk, 2, operationOf(2)), Step::Lost);
      EXPECT_NE(desk.refused.find(c.table), std::string::npos) << desk.refused;
      EXPECT_EQ(desk.refused.find("\"retry\":true"), std::string::npos) << desk.refused;
      // A record of a table that needs neither: a catalog item.
      desk.refusable = false;
      std::string item;
      EXPECT_EQ(desk.Edit("CATALOG", json::array({"1"}), "catalog", item), Step::Served);
      EXPECT_EQ(desk.Close(item), Step::Served);
      program->Signal(SIGTERM);
      const Finished finished = program->Wait(std::chrono::seconds(120));
      EXPECT_EQ(finished.status, 0) << finished.err;
      if (!started) {
        EXPECT_NE(finished.err.find(c.table), std::string::npos) << finished.err;
      }
    }
  }
}

// SIGTERM at a random moment of the loop: the program answers the request
// it serves, leaves nothing of a unit behind (no stage, no marker or
// rollback journal of a save) and exits 0, and what it answered is there
// when it opens again.
TEST(Stop, SIGTERMDuringSavesDrainsAndExitsZero) {
  const std::uint64_t seed = setting("QS_KILL_SEED", std::random_device{}());
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 random(seed);
  Shop shop;
  Books books(shop.dir(), kinds(shop.dir()), shop.machine().home() + "/before", unkilled);
  int numbered = 0;
  for (int round = 0; round < 10 && !HasFatalFailure(); ++round) {
    auto program = shop.Start();
    ASSERT_TRUE(shop.Listening(program)) << program->Err();
    if (round > 0) books.Reopened("after stop " + std::to_string(round));
    Clerk clerk(shop.link(), kUser, kPassword);
    Desk desk(clerk);
    std::atomic<bool> stopping{false};
    desk.stopping = &stopping;
    const double delay = std::uniform_real_distribution<double>(0, 3000)(random);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay));
      stopping = true;
      program->Signal(SIGTERM);
    });
    saveLoop(desk, books, numbered);
    stopper.join();
    const Finished finished = program->Wait(std::chrono::seconds(120));
    EXPECT_EQ(finished.status, 0) << "round " << round << ": " << finished.err;
    EXPECT_EQ(journalLeftovers(shop.dir()), std::vector<std::string>{});
  }
  auto program = shop.Start();
  ASSERT_TRUE(shop.Listening(program)) << program->Err();
  books.Reopened("at the end");
}


// Waits for `program`, asked to stop, to end: it exits 0 and leaves
// nothing of a unit in the workspace of `shop`, and a program started
// again there listens. Gives that program.
std::unique_ptr<Program> stoppedCleanly(Shop& shop, Program& program) {
  const Finished finished = program.Wait(std::chrono::seconds(120));
  EXPECT_EQ(finished.signal, 0);
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(journalLeftovers(shop.dir()), std::vector<std::string>{});
  auto again = shop.Start();
  EXPECT_TRUE(shop.Listening(again)) << again->Err();
  return again;
}

// What a start of `shop` with the shim's environment `env` counts up to
// its listening, each "N call path", once the program is killed.
std::vector<std::string> pointsOfAStart(Shop& shop, std::vector<std::string> env) {
  const std::string log = shop.machine().home() + "/points";
  env.push_back("QS_KILL_LOG=" + log);
  auto program = shop.Start(env);
  EXPECT_TRUE(shop.Listening(program)) << program->Err();
  program->Signal(SIGKILL);
  program->Wait();
  std::vector<std::string> points;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) points.push_back(line);
  return points;
}

// SIGTERM, taken before the start goes on, just before each file of the
// workspace that the program's start opens and just after each thread it
// starts, up to the listening: among them the open's tables, and the
// timer of the session that starts once the workspace is open, before the
// program listens. Each time the program exits 0, having served nothing,
// and lets the workspace go.
TEST(Stop, SIGTERMAtEachFileAndThreadOfTheStartExitsZero) {
  Shop counted;
  const std::string arm = counted.machine().home() + "/armed";
  std::ofstream{arm};
  std::vector<std::string> env = shimmed(counted, arm);
  env.insert(env.end(), {"QS_KILL_OPENS=1", "QS_KILL_THREADS=1"});
  const std::vector<std::string> points = pointsOfAStart(counted, env);
  const std::size_t opens = points.size();
  ASSERT_GT(opens, 0u);
  std::cout << "the start opens files and starts threads " << opens << " times" << std::endl;

  std::atomic<std::size_t> next = 1;
  auto one = [&](std::size_t at) {
    SCOPED_TRACE("stopped at " + points[at - 1]);
    Shop shop;
    const std::string armed = shop.machine().home() + "/armed";
    std::ofstream{armed};
    std::vector<std::string> env = shimmed(shop, armed);
    env.insert(env.end(), {"QS_KILL_OPENS=1", "QS_KILL_THREADS=1",
                           "QS_KILL_AT=" + std::to_string(at),
                           "QS_KILL_SIGNAL=" + std::to_string(SIGTERM)});
    auto stopped = shop.Start(env);
    // Reached as the counting was, the thread of a first connection too.
    (void)shop.Listening(stopped);
    stoppedCleanly(shop, *stopped);
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (std::size_t at = next++; at <= opens; at = next++) one(at);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// Every index of the stored chain file at `path` given the count
// `count`, the file framed again with a valid digest: a file forged as a
// crafted backup or a hand can make it.
void forgeChainCounts(const std::string& path, std::int64_t count) {
  std::string file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t body = file.find('\n') + 1;
  const std::size_t members = file.find('\n', body) + 1;
  json head = json::parse(file.substr(body, members - 1 - body));
  for (json& chains : head["Chains"]) {
    for (json& index : chains["Indexes"]) index["Count"] = count;
    for (auto& [entity, table] : chains["Tables"].items()) table["Count"] = count;
  }
  const std::string forged = head.dump() + "\n" + file.substr(members);
  writeFile(path,
            file.substr(0, file.find(' ')) + " " + tessaly::Sha256Hex(forged) + "\n" + forged);
}

// A start over a stored chain file forged with a valid digest, its counts
// far beyond the tables, stored for where the metadata stands (a clean
// stop) or for an earlier position that the commits since mend (a kill
// after a save): the program neither aborts nor ends by a signal nor
// takes more memory than the tables ask. It reads the chains afresh,
// serves the same save again, and a stop still exits 0.
TEST(Stop, AStartOverAForgedChainFileServesAndExitsZero) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "stored before a save and a kill" : "stored at a clean stop");
    Shop shop;
    const std::vector<Kind> all = kinds(shop.dir());
    const Kind& order = *std::ranges::find(all, "order", &Kind::name);
    const std::string stored = shop.dir() + "/.tessaly/chains.bin";
    // Written a while ago, as a shop's tables are between two saves: what a
    // start reads from tables written a moment ago is kept only once they
    // have stood quiet, which a fast start does not wait for.
    for (const auto& entry : fs::directory_iterator(shop.dir())) {
      if (entry.is_regular_file()) {
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
      }
    }
    const int last = killed ? 3 : 2;
    for (int n = 1; n <= last; ++n) {
      SCOPED_TRACE(n == 1      ? "the start that stores the chains"
                   : n < last ? "the save killed"
                              : "the start over the forged file");
      auto program = shop.Start();
      ASSERT_TRUE(shop.Listening(program)) << program->Err();
      {
        Clerk clerk(shop.link(), kUser, kPassword);
        Desk desk(clerk);
        ASSERT_EQ(order.drive(desk, n, operationOf(n)), Step::Served);
      }
      program->Signal(n < last && n > 1 ? SIGKILL : SIGTERM);
      const Finished finished = program->Wait(std::chrono::seconds(120));
      if (n == 1 || n == last) {
        EXPECT_EQ(finished.signal, 0);
        EXPECT_EQ(finished.status, 0) << finished.err;
      }
      ASSERT_TRUE(fs::exists(stored));
      if (n == last - 1) forgeChainCounts(stored, 4294967295LL);
    }
    EXPECT_EQ(order.missing(imageOf(shop.dir()), last, true), std::vector<std::string>{});
  }
}

// The shimmed environment of a start of `shop` that counts the reads of
// the files beside its certificate: the certificate, its key and
// OpenSSL's configuration, which it is told to read from there.
std::vector<std::string> certificateShimmed(Shop& shop, const std::string& armed) {
  const std::vector<std::string> args = shop.server().args();
  const auto cert = std::ranges::find(args, "-cert");
  EXPECT_NE(cert, args.end());
  const std::string folder = fs::path(*std::next(cert)).parent_path();
  writeFile(folder + "/openssl.cnf", "# The tests' own: nothing but its reading.\n");
  return {"LD_PRELOAD=" + std::string(QS_KILL_SHIM),
          "QS_KILL_ROOTS=" + folder,
          "QS_KILL_ARM=" + armed,
          "QS_KILL_OPENS=1",
          "OPENSSL_CONF=" + folder + "/openssl.cnf",
          "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
}

// SIGTERM in the first moments of a start, before the workspace is
// touched: just before each read of OpenSSL's configuration, of the
// certificate and of its key. Each time the program exits 0 by itself,
// having served nothing.
TEST(Stop, SIGTERMWhileTheCertificateIsReadExitsZero) {
  Shop counted;
  const std::string arm = counted.machine().home() + "/armed";
  std::ofstream{arm};
  const std::vector<std::string> points = pointsOfAStart(counted, certificateShimmed(counted, arm));
  for (const std::string name : {"/openssl.cnf", "/cert.pem", "/key.pem"}) {
    EXPECT_TRUE(
        std::ranges::any_of(points, [&](const std::string& p) { return p.ends_with(name); }))
        << name << " is not read:" << listed(points);
  }
  std::cout << "the start reads the files beside the certificate " << points.size() << " times"
            << std::endl;
  for (std::size_t at = 1; at <= points.size(); ++at) {
    SCOPED_TRACE("stopped at " + points[at - 1]);
    Shop shop;
    const std::string armed = shop.machine().home() + "/armed";
    std::ofstream{armed};
    std::vector<std::string> stop = certificateShimmed(shop, armed);
    stop.insert(stop.end(),
                {"QS_KILL_AT=" + std::to_string(at), "QS_KILL_SIGNAL=" + std::to_string(SIGTERM)});
    auto stopped = shop.Start(stop);
    const Finished finished = stopped->Wait(std::chrono::seconds(120));
    EXPECT_EQ(finished.signal, 0);
    EXPECT_EQ(finished.status, 0) << finished.err;
  }
}

// An exception that nothing catches at start, thrown by the first read of
// the certificate as an allocation that fails would throw: the program
// says what stopped it and exits 1, neither aborting nor ending by a
// signal.
TEST(Stop, AnExceptionNothingCatchesAtStartIsSaidAndExitsOne) {
  Shop shop;
  const std::string armed = shop.machine().home() + "/armed";
  std::ofstream{armed};
  std::vector<std::string> env = certificateShimmed(shop, armed);
  env.insert(env.end(), {"QS_KILL_AT=1", "QS_KILL_THROW=1"});
  auto program = shop.Start(env);
  const Finished finished = program->Wait(std::chrono::seconds(120));
  EXPECT_EQ(finished.signal, 0);
  EXPECT_EQ(finished.status, 1);
  EXPECT_NE(finished.err.find("quillstone-zarerid: stopped by std::bad_alloc\n"), std::string::npos)
      << finished.err;
}

// SIGTERM at the moment a save has begun to write the tables, the program
// asking for it itself just before its first table write and going on
// with the write once it has begun to drain: the unit already writing
// finishes and its request is answered done, nothing of the unit is left
// behind, the program exits 0, and opened again the workspace holds the
// save whole. A stop that ended the process at once, a drain that cut the
// request, or a unit refused half way for the stop would show here.
TEST(Stop, SIGTERMWhileASaveWritesItsTablesAnswersItsRequestAndExitsZero) {
  Shop counted;
  const Layouts layouts(counted.dir());
  const std::vector<Kind> all = kinds(counted.dir());
  const Kind& order = *std::ranges::find(all, "order", &Kind::name);
  // The first answer that is not a success: after the save's, once the
  // program stops.
  std::optional<std::string> refused;
  // Whether the clerk was told the save is done.
  bool done = false;
  auto drive = [&](Shop& shop, const std::vector<std::string>& extra) {
    const std::string armed = shop.machine().home() + "/armed";
    std::vector<std::string> env = shimmed(shop, armed);
    env.insert(env.end(), extra.begin(), extra.end());
    auto program = shop.Start(env);
    if (!shop.Listening(program)) {
      ADD_FAILURE() << program->Err();
      return program;
    }
    Clerk clerk(shop.link(), kUser, kPassword);
    Desk desk(clerk);
    const std::atomic<bool> stopping{true};
    desk.stopping = &stopping;
    desk.before_save = [armed] { std::ofstream{armed}; };
    desk.on_answer = [&](const std::string& said) {
      if (!refused && !said.starts_with("200 ")) refused = said.substr(0, 300);
    };
    desk.on_done = [&] { done = true; };
    order.drive(desk, 1, operationOf(1));
    if (!refused && !desk.refused.empty()) refused = desk.refused.substr(0, 300);
    return program;
  };
  // The save's file changes, counted: the first table write after its
  // marker.
  const std::string log = counted.machine().home() + "/changes";
  auto program = drive(counted, {"QS_KILL_LOG=" + log});
  ASSERT_FALSE(refused) << *refused;
  program->Signal(SIGKILL);
  program->Wait();
  const Image whole = imageOf(counted.dir());
  ASSERT_EQ(order.missing(whole, 1, true), std::vector<std::string>{});
  std::size_t at = 0;
  {
    std::ifstream changes(log);
    bool marked = false;
    for (std::string line; at == 0 && std::getline(changes, line);) {
      if (line.ends_with("/save-in-progress")) marked = true;
      if (marked && line.ends_with(".DBF")) at = std::stoul(line);
    }
  }
  ASSERT_GT(at, 0u) << "no table write after the marker";

  // The save's writing request was answered done; the program refused
  // or did not take what came after.
  Shop shop;
  done = false;
  program = drive(shop, {"QS_KILL_AT=" + std::to_string(at),
                         "QS_KILL_SIGNAL=" + std::to_string(SIGTERM),
                         std::string(Shop::kDrainPort)});
  EXPECT_TRUE(done) << "the save in flight at the stop was not answered done: "
                    << refused.value_or("");
  ASSERT_TRUE(refused) << "every request was served: the stop came after the save";
  stoppedCleanly(shop, *program);
  const Image now = imageOf(shop.dir());
  EXPECT_EQ(order.missing(now, 1, true), std::vector<std::string>{});
  EXPECT_EQ(fieldDifferences(layouts, whole, now, kClockFields), std::vector<std::string>{});
  EXPECT_EQ(indexProblems(shop.dir()), std::vector<std::string>{});
  EXPECT_EQ(lengthProblems(shop.dir()), std::vector<std::string>{});
}

// The product host in the desktop mode, as the test program of its browser
// tests serves it on a folder: plain HTTP on loopback.
class DesktopHost final : public qshost::testing::Link {
 public:
  explicit DesktopHost(std::string dir) : dir_(std::move(dir)) {}

  std::unique_ptr<Program> Start(const Machine& machine, const std::vector<std::string>& env) {
    machine_ = &machine;
    env_ = env;
    return std::make_unique<Program>(
        std::vector<std::string>{"-dir", dir_, "-listen", "127.0.0.1:" + std::to_string(port_)},
        withEnv(machine.env(), env), Input::Bytes, std::string(), QS_E2E_SERVER);
  }
  // Whether the program answers, waiting up to a minute. One that found
  // its port taken is started again on another.
  bool Listening(std::unique_ptr<Program>& program) {
    const auto answers = [&](Program& p) {
      for (int i = 0; i < 3000; ++i) {
        if (tessaly::web::http::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(port_))) {
          return true;
        }
        if (p.Ended()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    };
    return listensOrStartsAgain(program, answers, [&] {
      port_ = freePort();
      return Start(*machine_, env_);
    });
  }

  tessaly::web::http::ClientResponse Do(tessaly::web::http::ClientRequest request) override {
    auto client = tessaly::web::http::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(port_));
    if (!client) return {};
    (*client)->timeout = std::chrono::seconds(300);
    auto answer = (*client)->Do(request);
    return answer ? std::move(*answer) : tessaly::web::http::ClientResponse{};
  }
  tessaly::web::http::ClientResponse Call(const std::string& method, const std::string& target,
                                          const std::string& cookie, std::string body = {},
                                          const std::string& type = "application/json") {
    tessaly::web::http::ClientRequest request{.method = method, .target = target};
    if (!cookie.empty()) request.headers.Set("Cookie", cookie);
    if (method != "GET") request.headers.Set("Content-Type", type);
    if (target.starts_with("/api/restore/apply")) request.headers.Set("X-QS-Confirm", "restore");
    request.body = std::move(body);
    return Do(std::move(request));
  }

 private:
  std::string dir_;
  int port_ = freePort();
  const Machine* machine_ = nullptr;
  std::vector<std::string> env_;
};

// One administration run of the desktop mode, by its route.
struct Administration {
  std::string name;
  // Sends the run's request; answers its response.
  std::function<tessaly::web::http::ClientResponse(DesktopHost&, const std::string& cookie)> run;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each administration run killed before some of its file changes (the
// first, the last and some between, drawn by the seed) on a fresh copy:
// opened again, the workspace's tables are as before the run or as the
// whole run leaves them, and its tags agree with its records.
TEST(Kill, DuringBackupMaintenanceAndRestoreTheWorkspaceIsAsBeforeOrAsAfter) {
  const std::uint64_t seed = setting("QS_KILL_SEED", std::random_device{}());
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 random(seed);

  // The archive a restore brings back: the demo workspace as it is, while
  // the workspace it replaces has one order saved since.
  Machine source;
  std::string archive;
  {
    DesktopHost host(source.workspace());
    auto program = host.Start(source, {});
    ASSERT_TRUE(host.Listening(program)) << program->Err();
    const std::string cookie = qshost::testing::SignIn(host, "SUPERVISOR", "master");
    const auto prefs = json::parse(host.Call("GET", "/api/backup/preferences", cookie).body);
    const auto made = host.Call("POST", "/api/backup/create", cookie,
                                json{{"kind", "full"}, {"version", prefs["state"]["version"]}}.dump());
    ASSERT_EQ(made.status, 200) << made.body;
    archive = readAll(json::parse(made.body)["path"].get<std::string>());
    program->Signal(SIGTERM);
    program->Wait();
  }
  const std::vector<Administration> runs = {
      {"backup",
       [](DesktopHost& host, const std::string& cookie) {
         const auto prefs = json::parse(host.Call("GET", "/api/backup/preferences", cookie).body,
                                        nullptr, false);
         if (!prefs.is_object()) return tessaly::web::http::ClientResponse{};
         return host.Call("POST", "/api/backup/create", cookie,
                          json{{"kind", "full"}, {"version", prefs["state"]["version"]}}.dump());
       }},
      {"maintenance",
       [](DesktopHost& host, const std::string& cookie) {
         return host.Call("POST", "/api/maintenance", cookie, R"({"confirmed":true,"indexes":true})");
       }},
      {"restore",
       [&archive](DesktopHost& host, const std::string& cookie) {
         return host.Call("POST", "/api/restore/apply", cookie, archive, "application/zip");
       }},
  };
  // A workspace with one order saved, as the real program saves it; each
  // run starts from a copy of it.
  Machine prepared;
  {
    Shop shop(prepared);
    auto program = shop.Start();
    ASSERT_TRUE(shop.Listening(program)) << program->Err();
    Clerk clerk(shop.link(), kUser, kPassword);
    Desk desk(clerk);
    ASSERT_EQ(kinds(shop.dir()).front().drive(desk, 7, "prepared-7"), Step::Served);
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait().status, 0);
  }
  auto prepare = [&prepared](Machine& machine) {
    fs::remove_all(machine.workspace());
    fs::copy(prepared.workspace(), machine.workspace(), fs::copy_options::recursive);
  };

  for (const Administration& admin : runs) {
    SCOPED_TRACE(admin.name);
    // Counted whole once: its file changes and what it leaves.
    Machine counted;
    prepare(counted);
    const Image before = imageOf(counted.workspace());
    const std::string armed = counted.home() + "/armed";
    const std::string log = counted.home() + "/changes";
    auto shim = [](Machine& machine, const std::string& armed) {
      return std::vector<std::string>{
          "LD_PRELOAD=" + std::string(QS_KILL_SHIM),
          "QS_KILL_ROOTS=" + machine.workspace() + ":" + machine.home(), "QS_KILL_ARM=" + armed,
          "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    };
    std::size_t changes = 0;
    Image after;
    {
      DesktopHost host(counted.workspace());
      std::vector<std::string> env = shim(counted, armed);
      env.push_back("QS_KILL_LOG=" + log);
      auto program = host.Start(counted, env);
      ASSERT_TRUE(host.Listening(program)) << program->Err();
      const std::string cookie = qshost::testing::SignIn(host, "SUPERVISOR", "master");
      std::ofstream{armed};
      const auto done = admin.run(host, cookie);
      ASSERT_EQ(done.status, 200) << done.body;
      // The changes up to the answer; those of the stop do not count.
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) ++changes;
      program->Signal(SIGTERM);
      program->Wait();
      after = imageOf(counted.workspace());
    }
    ASSERT_GT(changes, 0u);
    std::set<std::size_t> points = {1, changes};
    while (points.size() < std::min<std::size_t>(changes, 6)) {
      points.insert(1 + random() % changes);
    }
    std::cout << admin.name << ": " << changes << " file changes, killed before";
    for (std::size_t at : points) std::cout << " " << at;
    std::cout << std::endl;
    for (std::size_t at : points) {
      SCOPED_TRACE("killed before change " + std::to_string(at));
      Machine machine;
      prepare(machine);
      DesktopHost host(machine.workspace());
      const std::string armed_here = machine.home() + "/armed";
      std::vector<std::string> env = shim(machine, armed_here);
      env.push_back("QS_KILL_AT=" + std::to_string(at));
      auto program = host.Start(machine, env);
      ASSERT_TRUE(host.Listening(program)) << program->Err();
      const std::string cookie = qshost::testing::SignIn(host, "SUPERVISOR", "master");
      std::ofstream{armed_here};
      // Killed before its last change, the run may have answered already;
      // the kill then comes after the answer.
      admin.run(host, cookie);
      program->Signal(SIGKILL);
      EXPECT_EQ(program->Wait().signal, SIGKILL);

      auto again = host.Start(machine, {});
      ASSERT_TRUE(host.Listening(again)) << again->Err();
      const Image now = imageOf(machine.workspace());
      EXPECT_TRUE(now == before || now == after)
          << "as before: " << differenceOf(before, now).describe()
          << "; as after: " << differenceOf(after, now).describe();
      EXPECT_EQ(indexProblems(machine.workspace()), std::vector<std::string>{});
      again->Signal(SIGTERM);
      again->Wait();
    }
  }
}

}  // namespace
}  // namespace quillstone::zarerid
