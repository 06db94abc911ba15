// A front desk's operations on the program in server mode, as the browser
// shell sends them over HTTPS, each chosen and answered at random from a
// seed of its own: new jobs by phone, line and technician changes,
// bookings and moves on the board, posting with quick receipts, the cash
// register, payments, the invoice commands, corrections, deletes,
// contracts, customers and notes. Each operation picks its records from
// the workspace as its own reader saw it last (shopday_workspace.h), and
// reports what it did and what it typed (shopday_checks.h).
//
// One thread drives a Walk; its clerk is the program's one signed-in
// owner.
#ifndef CMD_QUILLSTONE_ZARERID_SHOPDAY_WALK_H_
#define CMD_QUILLSTONE_ZARERID_SHOPDAY_WALK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/quillstone-zarerid/desk_testing.h"
#include "cmd/quillstone-zarerid/shopday_checks.h"
#include "cmd/quillstone-zarerid/shopday_workspace.h"

namespace quillstone::zarerid::shopday {

using Random = std::mt19937_64;

class Walk;

// One kind of operation and how often a day does it.
struct Operation {
  std::string name;
  int weight = 1;
  std::function<Report(Walk&, Random&)> run;
};

// The operations of the day, in a fixed order: a step names one by its
// index.
const std::vector<Operation>& Operations();

// The clerks at the desk: a classic calendar's user and the supervisor,
// who books on the time grid and may delete invoices.
struct ClerkAccount {
  std::string user;
  std::string password;
};
extern const ClerkAccount kClassicClerk;
extern const ClerkAccount kTimelineClerk;

class Walk {
 public:
  // The clerk `account` signed in on the program `link` serves;
  // `restart` waits for the program to end, starts it again and answers
  // whether it listens.
  Walk(qshost::testing::Link& link, const ClerkAccount& account, std::function<bool()> restart);

  // Runs operation `kind` with the seed `seed` on the workspace as `ws`
  // holds it.
  Report Run(std::size_t kind, std::uint64_t seed, const Workspace& ws);

  // Signs the clerk out, which ends the program's one session, starts the
  // program again and signs `account` in.
  bool Switch(const ClerkAccount& account);

  const Workspace& ws() const { return *ws_; }
  testing::Clerk& clerk() { return *clerk_; }
  testing::Desk& desk() { return *desk_; }
  const ClerkAccount& account() const { return account_; }
  bool timeline() const { return account_.user == kTimelineClerk.user; }
  // A fresh durable operation identity.
  std::string operation();

  // The calendar window's answer to `query` (the board of a span, a move).
  nlohmann::json Window(const nlohmann::json& query, std::string* said = nullptr);

  // Findings of the program's answers met on the way.
  std::vector<Finding> met;

 private:
  qshost::testing::Link& link_;
  std::function<bool()> restart_;
  ClerkAccount account_;
  std::unique_ptr<testing::Clerk> clerk_;
  std::unique_ptr<testing::Desk> desk_;
  const Workspace* ws_ = nullptr;
  int operations_ = 0;
  int window_ = -1;
};

}  // namespace quillstone::zarerid::shopday

#endif  // CMD_QUILLSTONE_ZARERID_SHOPDAY_WALK_H_
