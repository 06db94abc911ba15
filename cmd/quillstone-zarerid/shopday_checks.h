// What must hold after every step of a shop's day, whatever came before
// (shopday_test.cc), checked on the workspace as its own reader sees it
// (shopday_workspace.h), before and after the step, and on what the step
// says it did. The rules are the shop's: the money of a posted order, what
// its receipts pay, the stock its lines move, the visits of its customers,
// the jobs of a contract, the pay of its technicians, its bookings, whole
// files, and answers that say what was written. They are written from the
// shop's rules, not from the product's code.
//
// Plain functions and values; one thread at a time.
#ifndef CMD_QUILLSTONE_ZARERID_SHOPDAY_CHECKS_H_
#define CMD_QUILLSTONE_ZARERID_SHOPDAY_CHECKS_H_

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/quillstone-zarerid/shopday_workspace.h"

namespace quillstone::zarerid::shopday {

// The invariants, numbered as the day's report names them.
enum class Rule {
  PostedMoney = 1,  // net + taxes = total, lines = net, balance = total less paid
  Receipts,         // allocations = amount, over/short and its debit
  Stock,            // on hand and frozen follow the live lines
  Visits,           // a customer's visits, last job and averages
  Contracts,        // a contract's jobs: one a visit date, none in the past, one tax
  Technicians,      // rows not typed unchanged, a bonus only on what was added
  Bookings,         // a booking reads back at the time picked, and is on the board
  Files,            // lengths, index tags, nothing left locked
  Answers,          // done is on disk, refused changed nothing
};

std::string_view RuleName(Rule rule);

struct Finding {
  Rule rule;
  std::string text;
};

// A booking a step made: on `route` and `date` (YYYY-MM-DD), in the slot
// `slot` (mode "slot") or at `minute` of the day (mode "exact").
struct Booking {
  std::string route;
  std::string date;
  std::string mode;
  int slot = -1;
  int minute = -1;
};

// What one step did, as the walk tells it.
struct Report {
  enum class Outcome {
    Done,     // the save or command was answered done
    Refused,  // the program refused or failed it, or the clerk cancelled it
    Nothing,  // nothing to do: no record the operation applies to
  };
  std::string operation;
  std::string detail;  // the choices made, for the failure's account
  Outcome outcome = Outcome::Nothing;
  std::string refusal;
  // The business date of the session.
  std::string today;

  // The record the done save or command names (its navigation), and its
  // table; 0 when none.
  std::string table;
  std::int64_t saved = 0;
  // Values a done step typed, to be found in the saved record (record 0)
  // or in the record given.
  struct Typed {
    std::string table;
    std::int64_t record = 0;
    std::string field;
    std::string value;
  };
  std::vector<Typed> typed;

  // The job the step opened (its ORDERS record before the step), the
  // technician rows it typed, by position among the live rows, and
  // whether it removed the row it typed.
  std::int64_t job = 0;
  // Whether the step edited and saved the job (or moved it), so that the
  // technician rows it did not type must stand.
  bool kept_technicians = false;
  std::set<int> technicians;
  bool removed_technician = false;
  // The booking the saved job (or `job`, for a move) must read back at.
  std::optional<Booking> booking;
  // Whether the step reinstated the invoice `job` without its payment,
  // so that it owes its whole total again.
  bool owes_total = false;
  // The technician a quick receipt's over/short was debited to.
  std::optional<std::string> debit;
  // The contract the step saved (CONTRACT record, 0 for a new one).
  bool contract_save = false;
  std::int64_t contract = 0;

  // The boards the step read after it booked, by their day: the events
  // of the calendar window's answer.
  std::vector<std::pair<std::string, nlohmann::json>> boards;
  // Findings of the program's answers that the walk met itself: a step
  // answered as a clerk carrying the work on that was refused, a record
  // whose next begin was refused.
  std::vector<Finding> met;
};

// What the checks keep from one step to the next: the workspace as the
// day began, and what was generated.
class Ledger {
 public:
  explicit Ledger(Workspace start);

  const Workspace& start() const { return start_; }
  // Notes what `after` holds, and what the step `report` tells, that
  // later checks need.
  void Note(const Workspace& after, const Report* report = nullptr);
  // The taxes (tax 1 + tax 2, cents) a billing job of a contract carried
  // when it was generated, by its job number.
  std::optional<std::int64_t> GeneratedTax(const std::string& job) const;
  // The lines (item and price in cents, in order) a visit of a contract
  // carried when it was generated, by its job number: posted with those
  // lines it sells nothing its instalments do not bill.
  using Lines = std::vector<std::pair<std::string, std::int64_t>>;
  const Lines* GeneratedVisit(const std::string& job) const;
  // When the invoice of ORDERS record `order` was reinstated without its
  // payment, the receipts that had allocated to it by then: it owes its
  // total less what later receipts pay. None when it was not.
  const std::set<std::int64_t>* ReinstatedWithout(std::int64_t order) const;

  // The stocked quantity, in hundredths, that the live lines of posted
  // invoices (consumed) and of open jobs (reserved) hold of each item, by
  // its name; and the items of which any is a fraction, which each
  // movement rounds on its own.
  struct Stock {
    std::map<std::string, std::int64_t> consumed, reserved;
    std::set<std::string> fractional;
  };
  // What the lines held as the day began.
  const Stock& start_stock() const { return start_stock_; }

 private:
  Workspace start_;
  Stock start_stock_;
  std::map<std::string, std::int64_t> generated_tax_;
  std::map<std::string, Lines> generated_visits_;
  std::map<std::int64_t, std::set<std::int64_t>> reinstated_without_;
};

// Every finding of one step: the global rules on `after`, and the step's
// own on what changed from `before`.
std::vector<Finding> Check(const Ledger& ledger, const Workspace& before, const Workspace& after,
                           const Report& report);

// The findings of a board read for `date` (its events as the calendar
// window gives them) against the booked jobs `after` holds for that day.
std::vector<Finding> CheckBoard(const Workspace& after, const std::string& date,
                                const nlohmann::json& events);

// The start minute of a stored booking by the earlier release's rule (the
// slots of TIME_GRP.DBF, a best time before its slot's start and before
// noon taken in the afternoon); none when it has no time.
std::optional<int> LegacyStart(const std::string& dir, std::string_view label,
                               std::string_view best);
// The start minute of slot `slot` of TIME_GRP.DBF.
std::optional<int> SlotStart(const std::string& dir, int slot);
// The slot labels of TIME_GRP.DBF.
std::vector<std::string> SlotLabels(const std::string& dir);

// The live records of the chain of `table` that begins at `first`, in
// chain order: each names the next in CHAIN_LINK, the last itself.
std::vector<const Row*> Chain(const Workspace& ws, std::string_view table, std::int64_t first);
// The live service lines and technician rows of an order.
std::vector<const Row*> LinesOf(const Workspace& ws, const Row& order);
std::vector<const Row*> TechniciansOf(const Workspace& ws, const Row& order);

// The record number held in `text`, 0 when none.
std::int64_t Number(std::string_view text);

}  // namespace quillstone::zarerid::shopday

#endif  // CMD_QUILLSTONE_ZARERID_SHOPDAY_CHECKS_H_
