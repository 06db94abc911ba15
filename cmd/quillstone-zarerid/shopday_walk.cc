/*
 * Drives random clerk operations against the shop program through a `Clerk` and a `Desk`, and
 * returns a `Report` of each. `Walk::Run` takes an operation by its index in `Operations()`, seeds
 * the random source and lends it the workspace last read. Most operations build a `Turn`, pick a
 * row from that workspace, open a draft, type into it and save; the `Turn` answers the questions
 * met on the way and closes its drafts at the end. A refusal that the choices made do not explain
 * is recorded in `report.met`. Changing clerks replaces the clerk and the desk, so it runs without
 * a `Turn`.
 */
#include "cmd/quillstone-zarerid/shopday_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace quillstone::zarerid::shopday {

// switchClerk signs this account in when the walk is on the time grid, and the other one when it
// is not, so the walk alternates between the two kinds of calendar.
const ClerkAccount kClassicClerk{"MARY", "kitten7"};
const ClerkAccount kTimelineClerk{"SUPERVISOR", "master"};

namespace {

using nlohmann::json;
using testing::Clerk;
using testing::Desk;
using testing::Step;
using Outcome = Report::Outcome;

// The draw lies in [0, 1), so p of 0 is never true and p of 1 always is. Each call uses up a draw,
// so adding or removing one changes what later choices in the same run come to.
bool chance(Random& random, double p) {
  return std::uniform_real_distribution<double>(0, 1)(random) < p;
}
// Both ends are included, and `low` must not exceed `high`; callers that derive `high` from a list
// or an amount check first that it is at least `low`.
int between(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}
// Returns a reference into `from`. A list built in the call itself, as in `any(random,
// routes(ws))`, lives only to the end of that full expression, so its element has to be copied or
// used up there.
template <typename T>
const T& any(Random& random, const std::vector<T>& from) {
  // The list must hold at least one entry: an empty one would ask `between` for 0 to -1, a range
  // the distribution does not allow.
  return from[static_cast<std::size_t>(between(random, 0, static_cast<int>(from.size()) - 1))];
}

// Only the exact lower-case text counts; an empty field reads as false.
bool isTrue(const Row& row, std::string_view field) { return row[field] == "true"; }

// Strips blanks only, from both ends; tabs and inner blanks stay. A field of nothing but blanks
// becomes empty, which callers use to tell a blank route from a set one.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// YYYY-MM-DD `days` after `date`.
std::string dayAfter(const std::string& date, int days) {
  using namespace std::chrono;
  // The parts are cut by position (0, 5 and 8), and `std::stoi` throws on a part that is not a
  // number, so the date must be a full YYYY-MM-DD.
  const year_month_day day{year(std::stoi(date.substr(0, 4))),
                           month(static_cast<unsigned>(std::stoi(date.substr(5, 2)))),
                           std::chrono::day(static_cast<unsigned>(std::stoi(date.substr(8, 2))))};
  // Counting in `sys_days` carries over month ends and leap years: 2024-02-28 plus 2 gives
  // 2024-03-01. A negative count goes back, which the first service date of a contract makes use
  // of.
  const year_month_day next{sys_days(day) + std::chrono::days(days)};
  // Zero padding keeps the width fixed, so that dates can be compared as plain text elsewhere in
  // this file, for example a work date with today.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(next.year()),
                     static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
}

// Takes minutes after midnight from 0 to 1439: 479 gives 07:59 and 1439 gives 23:59. A slot
// booking carries -1 for its minute and must not come here.
std::string clockText(int minute) { return fmt::format("{:02}:{:02}", minute / 60, minute % 60); }

// The buttons that end a question without carrying the work on.
bool backing(std::string_view button) {
  // "no" is not in the list, since on the open questions it may be an answer that still carries
  // the work on.
  return button == "review" || button == "cancel" || button == "return" || button == "discard";
}

// One operation under way: its random choices, the answers it gives and
// the report it makes. Every draft it opens is closed at its end, as a
// clerk leaves a form.
class Turn {
 public:
  // The callbacks below capture `this`, so a Turn must stay where it was built, and two Turns on
  // one desk would overwrite each other's callbacks.
  Turn(Walk& walk, Random& random, std::string name)
      : walk(walk), random(random), desk(walk.desk()), clerk(walk.clerk()) {
    report.operation = std::move(name);
    report.today = clerk.businessDate;
    desk.refusable = true;
    // The desk outlives the Turn, so what an earlier operation left in it is cleared; an old
    // refusal would otherwise be reported as this one's.
    desk.refused.clear();
    desk.prefer.clear();
    desk.held_questions = 400;
    desk.gives_up = true;
    desk.choose = [this](const json& question) { return choose(question); };
    // A conflict met anywhere in the operation is booked over, not only one that follows book().
    wants["qs.booking.conflicts"] = "book";
    desk.answerDialog = [this](const json& question) { return dialog(question); };
  }
  ~Turn() {
    // The callbacks go first because they point into this object, which is about to end. The
    // answers to the closing posts are ignored, so a draft that does not close leaves the report
    // as it was. Operations return the report by value, and that copy is made before this runs.
    desk.choose = nullptr;
    desk.answerDialog = nullptr;
    for (const std::string& d : drafts) (void)clerk.Post("/api/close/" + d, json::object());
  }

  Walk& walk;
  Random& random;
  Desk& desk;
  Clerk& clerk;
  Report report;
  // The drafts to close when the Turn ends. An operation that opens one directly through the clerk
  // has to add it here itself.
  std::vector<std::string> drafts;
  // Buttons the operation wants pressed on the questions it names.
  std::map<std::string, std::string> wants;
  // Values the operation wants typed in the dialogs it names, by field.
  std::map<std::string, std::map<std::string, std::string>> dialogValues;
  // Set once the clerk chose to go back or typed what the program refuses:
  // a refusal is then what was asked for.
  bool deliberate = false;
  // Set once the clerk typed a quick receipt's amount.
  bool tendered = false;

  const Workspace& ws() const { return walk.ws(); }
  void note(const std::string& what) {
    report.detail += (report.detail.empty() ? "" : "; ") + what;
  }

  // The button pressed on `question`: what the operation wants, else on
  // the questions whose answers all carry the work on any of them, else
  // Yes or the question's default; now and then any button offered.
  std::string choose(const json& question) {
    // The rules below are tried in order, and the first that fits decides: a wanted button, the
    // save, the odd random answer, the open questions, then Yes or the default.
    const std::string id = question.value("id", "");
    std::vector<std::string> offered;
    for (const json& b : question["buttons"]) offered.push_back(b.value("id", ""));
    if (offered.empty()) return "";
    // Keys are matched as prefixes in sorted order, and a button that is not offered is passed
    // over. For a question "invoice_modify_future", the key "invoice_modify" comes first and wins
    // if "modify" is offered; otherwise the longer key gives "today". A new key can therefore hide
    // a longer one that starts with it.
    for (const auto& [prefix, button] : wants) {
      if (id.starts_with(prefix) && std::ranges::find(offered, button) != offered.end()) {
        return button;
      }
    }
    // Placed before the random draw so that the save itself is never abandoned by chance, only by
    // the answers before it.
    if (id == "tessaly.save") return "save";
    std::string usual = question.value("default", "");
    if (std::ranges::find(offered, "yes") != offered.end()) usual = "yes";
    // The draw is over every offered button, the usual one included. With just "yes" and "no"
    // offered, the unusual answer comes up in about 1.5 percent of such questions, half of the 3
    // percent.
    if (chance(random, 0.03)) {
      const std::string button = any(random, offered);
      if (button != usual) {
        // From here to the end of the Turn any refusal counts as asked for, because a later one
        // may well follow from this answer.
        deliberate = true;
        note("answered " + id + " with " + button);
      }
      return button;
    }
    // Questions of amounts and assignments, where a clerk may take either
    // way.
    static const std::vector<std::string_view> open = {
        "qs.order.technician.tech_min_", "qs.order.technician.tech_post_min_",
        "qs.order.technician.contract_pay_", "qs.order.technician.contract_assignments",
        "qs.order.receipt.difference.", "qs.invoice.payment"};
    // The ids are matched as prefixes, so that numbered or suffixed forms of a question fall under
    // the same rule.
    if (std::ranges::any_of(open, [&](std::string_view p) { return id.starts_with(p); })) {
      std::vector<std::string> forward;
      for (const std::string& b : offered) {
        if (!backing(b)) forward.push_back(b);
      }
      if (!forward.empty()) {
        const std::string button = any(random, forward);
        // Another way forward is noted but not marked deliberate: a refusal after it is still
        // recorded as a broken rule.
        if (button != usual) note(id + ": " + button);
        return button;
      }
    }
    // Also reached for an open question whose buttons all turn back, as `forward` is then empty.
    return usual;
  }

  // The step taken in the dialog `question` opens.
  json dialog(const json& question) {
    // Returns the step without its revision; whoever posts the step has to supply the dialog's
    // own.
    const std::string id = question.value("id", "");
    const json& entry = question["dialog"]["entry"];
    const std::string active = entry.value("active", "");
    // In about one of fifty company dialogs a different company is typed and marked deliberate, so
    // that a refusal of it is expected. Otherwise it is the same "01" that save() hands to the
    // desk.
    if (id == "save_company" || id == "contract_company" || id == "receipt_company") {
      if (chance(random, 0.02)) {
        deliberate = true;
        note("company 7");
        return {{"action", "next"}, {"text", "7"}};
      }
      return {{"action", "next"}, {"text", "01"}};
    }
    if (id.starts_with("co_service_date_")) return {{"action", "cancel"}};  // "OK ALL"
    // The first prefix that fits settles the dialog, because each path below it returns a step.
    for (const auto& [prefix, values] : dialogValues) {
      if (!id.starts_with(prefix)) continue;
      std::set<std::string> fields;
      // The names of the fields this dialog really has; a wanted value whose field is absent is
      // passed over rather than asked for.
      for (const json& field : entry.value("fields", json::array())) fields.insert(field.value("name", ""));
      // Kept by the full question id, not by the prefix, so two dialogs under one prefix each
      // start with nothing done, while the same id met again does not get a value typed twice.
      std::set<std::string>& done = typedIn[id];
      if (const auto value = values.find(active); value != values.end() && !done.contains(active)) {
        done.insert(active);
        return {{"action", "next"}, {"text", value->second}};
      }
      for (const auto& [field, value] : values) {
        if (done.contains(field) || !fields.contains(field)) continue;
        done.insert(field);
        return {{"action", "jump"}, {"field", field}};
      }
      return {{"action", "accept"}};
    }
    // Cancelling here is an ordinary choice, not a deliberate one, so a refusal that follows is
    // still recorded.
    if (id.find("tech_addon_") != std::string::npos && chance(random, 0.3)) {
      note("add-on compensation cancelled");
      return {{"action", "cancel"}};
    }
    return {{"action", "accept"}};
  }

  // Reaches `field` by jumping, answering what is asked on the way.
  Step reach(const std::string& d, const std::string& field) {
    // Questions answered after a jump can leave the cursor on another field, hence up to three
    // tries. When the field is already active no jump is sent.
    for (int i = 0; i < 3 && clerk.Entry()["active"] != field; ++i) {
      if (desk.took(clerk.Act(d, {{"action", "jump"}, {"field", field}}), "jump " + field) !=
              Step::Served ||
          desk.Pass(d) != Step::Served) {
        return Step::Lost;
      }
    }
    if (clerk.Entry()["active"] != field) {
      // Every request was served up to here, so the desk holds no reason of its own; without this
      // text refused() would have nothing to report.
      desk.refused = "cannot reach " + field;
      return Step::Lost;
    }
    return Step::Served;
  }

  // Walks the form with Enter, typing nothing, until Save is asked.
  Step walkThrough(const std::string& d) {
    // The limit ends a walk on a form that keeps returning to the same fields, and the message
    // after the loop then tells this from a refusal by the program.
    for (int i = 0; i < 300; ++i) {
      const json question = clerk.Entry().value("question", json());
      if (question.is_object()) {
        // The save question is left unanswered, for save() to take up from there.
        if (question.value("id", "") == "tessaly.save") return Step::Served;
        // Dialogs are accepted here as they stand and do not go through dialog(), so neither its
        // random choices nor `dialogValues` apply during this walk.
        if (question.contains("dialog")) {
          if (desk.took(clerk.Act(d, {{"action", "dialog"},
                                      {"dialog", {{"action", "accept"},
                                                  {"revision", question["dialog"]["draft"]["revision"]}}}}),
                        "dialog") != Step::Served) {
            return Step::Lost;
          }
          continue;
        }
        if (desk.Pass(d) != Step::Served) return Step::Lost;
        continue;
      }
      // The field's own buffer goes back with `edited` false, so that passing a field with Enter
      // is not taken for typing in it.
      if (desk.took(clerk.Act(d, {{"action", "next"},
                                  {"text", clerk.Entry().value("buffer", "")},
                                  {"edited", false}}),
                    "next " + clerk.Entry().value("active", "")) != Step::Served) {
        return Step::Lost;
      }
    }
    desk.refused = "the walk never reached the save";
    return Step::Lost;
  }

  std::string edit(const std::string& entity, std::int64_t id, const std::string& form) {
    std::string d;
    const Step step = desk.Edit(entity, json::array({std::to_string(id)}), form, d);
    // A draft id can come back even when the opening then failed, so it is recorded before the
    // step is judged. The caller gets an empty string in that case and must go no further.
    if (!d.empty()) drafts.push_back(d);
    return step == Step::Served ? d : "";
  }
  std::string create(const std::string& entity, const std::string& form) {
    std::string d;
    const Step step = desk.New(entity, form, d);
    // As in edit(), the id is kept for closing whether or not the step was served.
    if (!d.empty()) drafts.push_back(d);
    return step == Step::Served ? d : "";
  }

  // Saves the draft in entry and answers its questions; the report says
  // how it ended and which record it saved.
  Report save(const std::string& d) {
    // Each save carries an operation name of its own from the walk, so two saves are never sent
    // under the same one.
    const Step step = desk.Save(d, walk.operation(), "01");
    if (step != Step::Served) return refused();
    report.outcome = Outcome::Done;
    // Read from the answer to the save just made, so nothing may be posted through the clerk
    // between the save and this point.
    const json& navigation = clerk.command["result"]["navigation"];
    report.table = navigation.value("entity", "");
    // `saved` keeps its initial value when the navigation names no record. Where it does, the
    // first element has to be text, which `Number` turns into the row number.
    if (navigation.contains("id") && navigation["id"].is_array() && !navigation["id"].empty()) {
      report.saved = Number(navigation["id"][0].get<std::string>());
    }
    return report;
  }

  // The report of an operation that went no further.
  Report refused() {
    report.outcome = Outcome::Refused;
    report.refusal = desk.refused;
    // The rights of the clerk at the desk refuse what they do not allow.
    if (desk.refused.find(": 403 ") != std::string::npos) deliberate = true;
    // A quick receipt over what the job owes with its interest, which the
    // day reckons only roughly, is refused as the clerk asked for; one the
    // clerk never typed is no receipt, which no job refuses.
    if (tendered &&
        desk.refused.find("Quick receipt cannot exceed the invoice balance") != std::string::npos) {
      deliberate = true;
    }
    // The outcome is Refused in either case; only a refusal that nothing explains is added to
    // `met`. An operation that expects a refusal must therefore set `deliberate` before it calls
    // this.
    if (!deliberate) {
      report.met.push_back({Rule::Answers, "answered as a clerk carrying the work on, refused: " +
                                               desk.refused.substr(0, 1500)});
    }
    return report;
  }
  Report nothing(const std::string& why) {
    // For an operation that found no target. What is already in `met` stays, which boardMove
    // relies on when a job is missing from its board.
    report.outcome = Outcome::Nothing;
    note(why);
    return report;
  }

  // A booking candidate: on the time grid an exact time now and then
  // (midnight, before the first slot, each slot's edges, outside hours),
  // else one of the five slots.
  json candidate(const std::string& date, const std::string& route, Booking& booking) {
    // Starts as a slot booking: a slot from 0 to 4 and -1 for the minute. The time grid then turns
    // this round, with a slot of -1 and a real minute, so exactly one of the two is set.
    booking = {.route = route, .date = date, .mode = "slot", .slot = between(random, 0, 4), .minute = -1};
    json pick = {{"date", date},   {"route", route},
                 {"mode", "slot"}, {"slot", booking.slot},
                 {"minutes", any(random, std::vector<int>{30, 60, 90, 120, 180})},
                 {"use_estimate", chance(random, 0.5)},
                 {"config_version", 0}};
    // The classic calendar books its slots, the time grid exact times.
    if (walk.timeline()) {
      static const std::vector<int> edges = {0,   10,  420, 479, 480,  599,  600, 719,
                                             720, 839, 840, 959, 960, 1079, 1080, 1439};
      // The booking and the pick are changed together: the pick goes to the program and the
      // booking into the report, and the two must describe the same time.
      booking.mode = "exact";
      booking.slot = -1;
      // Seven times in ten an edge from the list, else any minute of the day. The edges come in
      // neighbouring pairs such as 599 and 600, that is 09:59 and 10:00, to try both sides of a
      // boundary.
      booking.minute = chance(random, 0.7) ? any(random, edges) : between(random, 0, 1439);
      pick["mode"] = "exact";
      pick["slot"] = -1;
      pick["start"] = clockText(booking.minute);
      pick["use_estimate"] = false;
    }
    note(fmt::format("booked {} {} {}", route, date,
                     booking.mode == "exact" ? clockText(booking.minute)
                                             : "slot " + std::to_string(booking.slot)));
    return pick;
  }

  // Picks a booking in the calendar from the job's calendar field.
  Step book(const std::string& d, const std::string& date, const std::string& route) {
    // Kept local until the program has taken the pick, so that a failed attempt leaves no booking
    // in the report.
    Booking booking;
    const json pick = candidate(date, route, booking);
    wants["qs.booking.conflicts"] = "book";
    // The cursor has to stand on the SCHEDULER field before the calendar's shortcut is used; the
    // `||` keeps the pick from being sent when the field was not reached.
    if (reach(d, "SCHEDULER") != Step::Served ||
        desk.Shortcut(d, "qs.calendar.pick", {{"pick", pick.dump()}, {"temporary", "false"}}) !=
            Step::Served) {
      return Step::Lost;
    }
    // readBoard depends on this: without a booking in the report it reads nothing.
    report.booking = booking;
    return Step::Served;
  }

  // After a done booking, the board of its day.
  void readBoard() {
    // Meant to be called after the save, since it needs the outcome. After a refusal the board
    // would not show this booking, so it is not read.
    if (!report.booking || report.outcome != Outcome::Done) return;
    const json board = walk.Window({{"from", report.booking->date}, {"days", 1}});
    report.boards.emplace_back(report.booking->date, board["board"]["events"]);
  }

 private:
  // Lives as long as the Turn, by question id, and holds the fields already dealt with in each
  // dialog.
  std::map<std::string, std::set<std::string>> typedIn;
};

// ---- What the workspace holds, as the last read saw it.

std::vector<const Row*> orders(const Workspace& ws, const std::function<bool(const Row&)>& keep) {
  // The pointers lead into the lent workspace and hold only while it stands. Table order is kept,
  // so that the same seed picks the same row from the same data.
  std::vector<const Row*> out;
  for (const Row& row : ws.table("ORDERS").rows) {
    // Deleted rows are offered too, so each condition has to test `deleted` for itself; the
    // undelete and restore operations look for just those rows.
    if (keep(row)) out.push_back(&row);
  }
  return out;
}

// An empty type counts as a job. Other types, such as the "P" that newJob sometimes saves, are
// left out.
bool openJob(const Row& row) {
  const std::string type = row["TYPE"];
  return !row.deleted && !isTrue(row, "POSTED") && !isTrue(row, "VOIDED") &&
         (type == "J" || type == "E" || type.empty());
}
// The type is not looked at: being posted, not voided and not deleted is enough.
bool liveInvoice(const Row& row) {
  return !row.deleted && isTrue(row, "POSTED") && !isTrue(row, "VOIDED");
}

std::vector<std::string> technicianNames(const Workspace& ws) {
  std::vector<std::string> out;
  for (const Row& person : ws.table("PERSON").rows) {
    // Every person with an account name qualifies, whatever their work. The list can come out
    // empty.
    if (!person.deleted && !person["ACCT_NAME"].empty()) out.push_back(person["ACCT_NAME"]);
  }
  return out;
}

std::vector<std::string> routes(const Workspace& ws) {
  std::vector<std::string> out;
  for (const Row& route : ws.table("ROUTES").rows) {
    if (!route.deleted && !route["SCHEDULER"].empty()) out.push_back(route["SCHEDULER"]);
  }
  // Keeps the list from being empty, which `any` requires at each of its callers.
  if (out.empty()) out.push_back("TRUCK 1");
  return out;
}

// The catalog's items a job sells, stocked ones and not.
std::vector<const Row*> items(const Workspace& ws) {
  std::vector<const Row*> out;
  for (const Row& item : ws.table("CATALOG").rows) {
    // An item is left out when DISCONT stands anywhere in its name, in capitals.
    if (item.deleted || item["ITEM_NAME"].find("DISCONT") != std::string::npos) continue;
    out.push_back(&item);
  }
  return out;
}

// Customers a clerk finds by their phone alone: the one customer of it.
std::vector<const Row*> customersWithPhones(const Workspace& ws) {
  std::map<std::string, std::vector<const Row*>> byPhone;
  for (const Row& customer : ws.table("CUSTOMER").rows) {
    // Only phones of exactly 13 characters are taken, so blank or partly filled ones never become
    // a search.
    if (!customer.deleted && customer["PHONE"].size() == 13) byPhone[customer["PHONE"]].push_back(&customer);
  }
  std::vector<const Row*> out;
  for (const auto& [phone, customers] : byPhone) {
    // A phone shared by two live customers is dropped altogether, because typing it would not
    // settle on one of them. The result comes in order of phone.
    if (customers.size() == 1) out.push_back(customers.front());
  }
  return out;
}

// A quantity of an item: whole units of a stocked one, whose every
// movement rounds, else now and then a fraction.
std::string quantity(Random& random, const Row& item) {
  // Stocked means an ON_HAND that is neither empty nor exactly "0".
  const bool stocked = !item["ON_HAND"].empty() && item["ON_HAND"] != "0";
  const int units = between(random, 1, 4);
  // The draw happens only for an item not in stock. With 3 units it gives "3.50" in about three
  // cases of ten and "3.00" in the others; a stocked item always gets whole units.
  if (!stocked && chance(random, 0.3)) return fmt::format("{}.50", units);
  return fmt::format("{}.00", units);
}

// ---- The operations.

// A new job by phone: one to three lines of the catalog, a booking, one
// or two technicians.
Report newJob(Walk& walk, Random& random) {
  Turn turn(walk, random, "new job by phone");
  const std::vector<const Row*> customers = customersWithPhones(turn.ws());
  const std::vector<const Row*> catalog = items(turn.ws());
  // Tested before the form is opened, both to spare a draft and because `any` needs lists that are
  // not empty.
  if (customers.empty() || catalog.empty()) return turn.nothing("no customer or no catalog");
  const Row& customer = *any(random, customers);
  turn.wants["qs.order.customer.PHONE.choice"] = "header";
  turn.wants["qs.order.invoice.choice"] = "no";
  turn.wants["qs.order.service.done"] = "remove";
  // Most new jobs are saved as jobs, some as estimates; now and then as
  // another document type, which a booked job cannot be.
  const int kind = between(random, 0, 19);
  // Of the twenty equally likely values, 0 to 16 save as J, 17 and 18 as E and 19 as P: 85, 10 and
  // 5 percent.
  turn.wants["save_as"] = kind < 17 ? "J" : kind < 19 ? "E" : "P";
  if (kind == 19) {
    // Set at the start, so any refusal in the rest of this operation counts as expected, not only
    // one about the type.
    turn.deliberate = true;
    turn.note("saved as P");
  }
  const std::string d = turn.create("ORDERS", "order_services");
  if (d.empty()) return turn.refused();
  turn.note("phone " + customer["PHONE"]);
  if (turn.desk.Type(d, "PHONE", customer["PHONE"]) != Step::Served) return turn.refused();
  const int lines = between(random, 1, 3);
  for (int n = 1; n <= lines; ++n) {
    // Items are drawn independently, so the same one may stand on two lines of a job.
    const Row& item = *any(random, catalog);
    const std::string at = std::to_string(n);
    const std::string q = quantity(random, item);
    turn.note(item["ITEM_NAME"] + " x " + q);
    if (turn.desk.Until(d, "I_NAME" + at) != Step::Served ||
        turn.desk.Type(d, "I_NAME" + at, item["ITEM_NAME"]) != Step::Served ||
        turn.desk.Type(d, "QUANTITY" + at, q) != Step::Served) {
      return turn.refused();
    }
  }
  // Today is among the dates, at 0 days; the last is 60 days ahead.
  const std::string date = dayAfter(turn.report.today, between(random, 0, 60));
  if (turn.book(d, date, any(random, routes(turn.ws()))) != Step::Served) return turn.refused();
  const std::vector<std::string> names = technicianNames(turn.ws());
  const int technicians = between(random, 1, 2);
  for (int n = 1; n <= technicians; ++n) {
    const std::string name = any(random, names);
    turn.note("technician " + name);
    if (turn.desk.Type(d, "TECH" + std::to_string(n), name) != Step::Served) return turn.refused();
  }
  // The returned copy is dropped because the same report stays in the Turn, where the typed value
  // and the board are added next.
  turn.save(d);
  // Recorded whatever the save came to. The row number is 0 because a new job has none until it is
  // saved, when save() puts it in `report.saved`.
  turn.report.typed.push_back({"ORDERS", 0, "PHONE", customer["PHONE"]});
  turn.readBoard();
  return turn.report;
}

// Opens a random open job on `form`; none when there is none.
const Row* anyOpenJob(Turn& turn) {
  // Only chooses the job and notes it; the caller opens the form with edit(). It also sets
  // `kept_technicians`, so a caller that changes a technician names the row in
  // `report.technicians`.
  const std::vector<const Row*> jobs = orders(turn.ws(), openJob);
  if (jobs.empty()) return nullptr;
  const Row* job = any(turn.random, jobs);
  turn.report.job = job->number;
  turn.report.kept_technicians = true;
  turn.note("job " + (*job)["WORK_ORDER"] + " (ORDERS " + std::to_string(job->number) + ")");
  return job;
}

// A line's quantity or price changed on an open job.
Report changeLine(Walk& walk, Random& random) {
  Turn turn(walk, random, "line changed");
  const Row* job = anyOpenJob(turn);
  if (job == nullptr) return turn.nothing("no open job");
  const std::vector<const Row*> lines = LinesOf(turn.ws(), *job);
  if (lines.empty()) return turn.nothing("a job without lines");
  // At most the first five lines are tried. The number counts from 1, as the form's field names
  // do, while `lines` counts from 0.
  const int n = between(random, 1, static_cast<int>(std::min<std::size_t>(lines.size(), 5)));
  const Row& line = *lines[static_cast<std::size_t>(n - 1)];
  turn.wants["qs.order.invoice.choice"] = "no";
  const std::string d = turn.edit("ORDERS", job->number, "order_services");
  if (d.empty()) return turn.refused();
  const bool price = chance(random, 0.4);
  const bool stocked = isTrue(line, "STOCK");
  // A price runs from 1.00 to 400.99. A quantity is whole, from 1.00 to 5.00, for a stocked line
  // and in six of ten others; the rest get a quarter, from 0.25 to 4.25. Zero is never typed.
  const std::string text = price ? fmt::format("{}.{:02}", between(random, 1, 400), between(random, 0, 99))
                                 : (stocked || chance(random, 0.6) ? fmt::format("{}.00", between(random, 1, 5))
                                                                    : fmt::format("{}.25", between(random, 0, 4)));
  const std::string field = (price ? "PRICE" : "QUANTITY") + std::to_string(n);
  turn.note(field + " " + text);
  // The last draft is `d` itself, which edit() has just added.
  if (turn.desk.Type(turn.drafts.back(), field, text) != Step::Served) return turn.refused();
  turn.save(d);
  // Unlike a value on the job's header, this names the line's own row number, which is known
  // because the line was already stored.
  turn.report.typed.push_back({"OR_LINES", line.number, price ? "PRICE" : "QUANTITY", text});
  return turn.report;
}

// A technician of an open job: added, removed, renamed, typed again as he
// stands, raised to the minimum, or every row passed with Enter.
Report technicianRow(Walk& walk, Random& random) {
  Turn turn(walk, random, "technician row");
  const Row* job = anyOpenJob(turn);
  if (job == nullptr) return turn.nothing("no open job");
  std::vector<const Row*> rows;
  for (const Row* row : TechniciansOf(turn.ws(), *job)) {
    // Rows marked O/S are left out, so the positions used below count only the remaining ones. The
    // time is trimmed because padding would otherwise hide the mark.
    if (trimmed((*row)["TIME"]) != "O/S") rows.push_back(row);
  }
  turn.wants["qs.order.invoice.choice"] = "no";
  turn.wants["qs.order.service.done"] = "remove";
  const std::string d = turn.edit("ORDERS", job->number, "order_services");
  if (d.empty()) return turn.refused();
  const std::vector<std::string> names = technicianNames(turn.ws());
  // Only the first two rows are acted on, through the fields ending in 1 and 2.
  const int shown = static_cast<int>(std::min<std::size_t>(rows.size(), 2));
  const int action = between(random, 0, 5);
  Step step = Step::Served;
  // With no row to act on every action becomes the plain walk; the `between` further down would
  // otherwise get an upper end of -1.
  if (action == 0 || shown == 0) {
    // Every row passed with Enter, nothing typed.
    turn.note("walked with Enter");
    step = turn.walkThrough(d);
  } else {
    const int p = between(random, 0, shown - 1);
    const std::string at = std::to_string(p + 1);
    const Row& row = *rows[static_cast<std::size_t>(p)];
    switch (action) {
      case 1:
        // At this point there is at least one row, so the test means exactly one, and the second
        // place is free.
        if (shown < 2 && rows.size() < 2) {
          const std::string name = any(random, names);
          turn.note("technician 2 added: " + name);
          // The index the new row will have: with one row present this is 1, the second place
          // counted from 0.
          turn.report.technicians = {static_cast<int>(rows.size())};
          step = turn.desk.Type(d, "TECH2", name);
          break;
        }
        // With the second place taken, adding turns into renaming, so jobs with two rows are
        // renamed twice as often.
        [[fallthrough]];
      case 2: {
        std::string name = any(random, names);
        turn.note("technician " + at + " " + row["TECH"] + " renamed " + name);
        // The draw can give the name already there. That is no change, so no row is named as
        // changed.
        if (name != row["TECH"]) turn.report.technicians = {p};
        step = turn.desk.Type(d, "TECH" + at, name);
        break;
      }
      case 3: {
        // Typed again as he stands, now and then in lower case with
        // trailing blanks: no change.
        std::string name = row["TECH"];
        if (chance(random, 0.5)) {
          // The cast to unsigned char matters: `std::tolower` is undefined for the negative values
          // a plain char may have.
          std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
          name += "  ";
        }
        // `report.technicians` stays empty here on purpose, since typing the same name again
        // should change no row.
        turn.note("technician " + at + " typed again as \"" + name + "\"");
        step = turn.desk.Type(d, "TECH" + at, name);
        break;
      }
      case 4:
        turn.note("technician " + at + " " + row["TECH"] + " removed");
        turn.report.technicians = {p};
        turn.report.removed_technician = true;
        // An empty text in the name field is how the row is removed.
        step = turn.desk.Type(d, "TECH" + at, "");
        break;
      default: {
        // Wages typed below the minimum, raised to it.
        turn.wants["qs.order.technician.tech_min_wages_"] = "increase";
        turn.note("technician " + at + " wages 1.00, raised");
        turn.report.technicians = {p};
        step = turn.desk.Type(d, "LABOR" + at, "1.00");
        break;
      }
    }
  }
  if (step != Step::Served) return turn.refused();
  return turn.save(d);
}

// A booking picked on the calendar for an open job, or its date moved
// ahead.
Report booking(Walk& walk, Random& random) {
  // The name drawn here also decides what is done: the test of `report.operation` below compares
  // it letter for letter, so both texts must be changed together.
  Turn turn(walk, random, chance(random, 0.3) ? "date moved ahead" : "booking picked");
  const Row* job = anyOpenJob(turn);
  if (job == nullptr) return turn.nothing("no open job");
  turn.wants["qs.order.invoice.choice"] = "no";
  const std::string d = turn.edit("ORDERS", job->number, "order_services");
  if (d.empty()) return turn.refused();
  if (turn.report.operation == "date moved ahead") {
    // Starts from the later of the two dates. A job dated 2024-03-05 with today at 2024-03-10
    // moves on from 03-10, so the new date is always past today.
    const std::string from = (*job)["WORK_DATE"] > turn.report.today ? (*job)["WORK_DATE"] : turn.report.today;
    const std::string date = dayAfter(from, between(random, 1, 30));
    turn.note("WORK_DATE " + date);
    if (turn.desk.Type(d, "WORK_DATE", date) != Step::Served) return turn.refused();
    turn.report.typed.push_back({"ORDERS", 0, "WORK_DATE", date});
    return turn.save(d);
  }
  // Half the time the job's own route is kept, if it is not blank; otherwise one is drawn, which
  // may be the same again.
  const std::string route = chance(random, 0.5) && !trimmed((*job)["SCHEDULER"]).empty()
                                ? trimmed((*job)["SCHEDULER"])
                                : any(random, routes(turn.ws()));
  const std::string date = dayAfter(turn.report.today, between(random, 0, 45));
  if (turn.book(d, date, route) != Step::Served) return turn.refused();
  turn.save(d);
  turn.readBoard();
  return turn.report;
}

// An open job moved on the calendar board, reviewed and then saved.
Report boardMove(Walk& walk, Random& random) {
  Turn turn(walk, random, "moved on the board");
  std::vector<const Row*> jobs = orders(turn.ws(), [&](const Row& row) {
    // Today's jobs count as ahead; the dates compare as text because of their fixed form.
    return openJob(row) && row["WORK_DATE"] >= turn.report.today;
  });
  if (jobs.empty()) return turn.nothing("no open job ahead");
  const Row& job = *any(random, jobs);
  turn.report.job = job.number;
  turn.report.kept_technicians = true;
  turn.note("job " + job["WORK_ORDER"] + " (ORDERS " + std::to_string(job.number) + ")");
  const json board = walk.Window({{"from", job["WORK_DATE"]}, {"days", 1}});
  // Stays -1 when the job is not among the day's events and also when its event carries no
  // version; both are handled as missing below.
  std::int64_t version = -1;
  for (const json& event : board["board"]["events"]) {
    if (event.value("id", std::int64_t{0}) == job.number) version = event.value("version", std::int64_t{-1});
  }
  if (version < 0) {
    // Recorded as a broken booking rule even though the outcome is Nothing: the workspace gives
    // the job a date, so the board of that day should show it.
    turn.report.met.push_back({Rule::Bookings, fmt::format("job {} (ORDERS {}) of {} is not on the "
                                                           "board of its day", job["WORK_ORDER"],
                                                           job.number, job["WORK_DATE"])});
    return turn.nothing("not on the board");
  }
  // Filled by candidate() and copied into the report only once the move has been saved.
  Booking b;
  json move = {{"move",
                {{"id", job.number},
                 {"version", version},
                 {"candidate", turn.candidate(dayAfter(turn.report.today, between(random, 0, 30)),
                                              any(random, routes(turn.ws())), b)},
                 {"keepDuration", chance(random, 0.5)},
                 {"temporary", false}}}};
  std::string said;
  // Sent without a review the first time, which asks only for a judgement of the move. The same
  // request is sent again below with what came back.
  const json reviewed = walk.Window(move, &said);
  if (!reviewed.contains("fingerprint")) {
    turn.desk.refused = "review of the move: " + said.substr(0, 600);
    turn.deliberate = true;  // a move the board refuses to review: no time there
    return turn.refused();
  }
  // Ties the second request to the move that was reviewed, so the candidate must not be changed in
  // between except for the approval.
  move["move"]["review"] = reviewed["fingerprint"];
  // Warnings need an approval as well, and it is the same fingerprint, placed in the candidate.
  if (!reviewed["warnings"].empty()) move["move"]["candidate"]["approval"] = reviewed["fingerprint"];
  const json saved = walk.Window(move, &said);
  // Both tests are needed: for an answer that is not 200 Window returns an empty object, which
  // holds no "problem" either. A refusal here is not deliberate, because the review let the move
  // through.
  if (saved.contains("problem") || !said.starts_with("200 ")) {
    turn.desk.refused = "the move: " + said.substr(0, 600);
    return turn.refused();
  }
  // No draft was opened, so save() does not apply and the report is filled in by hand.
  turn.report.outcome = Outcome::Done;
  turn.report.table = "ORDERS";
  turn.report.saved = job.number;
  turn.report.booking = b;
  turn.readBoard();
  return turn.report;
}

// The quick receipt of a posting: an amount up to the total, tendered in
// check and cash with an over or short now and then, and its debit.
// A receipt pays at most the job's total and what it owed before (a
// prepayment makes that less).
Step quickReceipt(Turn& turn, const std::string& d, const std::vector<std::string>& technicians,
                  std::int64_t owed) {
  Random& random = turn.random;
  // In cents, from the draft as it now stands, so lines changed before the call are counted. A
  // base price of 80.00 on a job with 30.00 prepaid (`owed` of -3000) leaves 5000. Text that is
  // not an amount counts as 0.
  const std::int64_t total =
      Cents(turn.clerk.last["draft"]["values"].value("BASE_PRICE", "0")).value_or(0) + owed;
  // Served here means that the posting goes on without a receipt.
  if (total <= 0 || chance(random, 0.4)) return Step::Served;
  const std::int64_t amount = chance(random, 0.5) ? total : between(random, 1, static_cast<int>(std::max<std::int64_t>(1, total)));
  // The receipt is entered only where the job's total lets it.
  if (turn.desk.Until(d, "QS_RECE_AMOUNT") != Step::Served) {
    turn.desk.refused.clear();
    turn.note("no quick receipt: its amount is not entered here");
    return Step::Served;
  }
  turn.wants["qs.order.receipt.partial"] = "continue";
  // Set before the amount is sent, because the refusal it excuses can come as the answer to that
  // very step.
  turn.tendered = true;
  if (turn.desk.took(turn.clerk.Act(d, {{"action", "next"}, {"text", MoneyText(amount)}}),
                     "receipt amount") != Step::Served ||
      turn.desk.Pass(d) != Step::Served) {
    return Step::Lost;
  }
  // The check is half the amount rounded down and the cash takes the rest, plus or minus up to
  // 5.00. For 10.01 with a check, that is 5.00 and 5.01; an `over` of 200 makes the cash 7.01.
  const std::int64_t over = chance(random, 0.5) ? between(random, -500, 500) : 0;
  const std::int64_t check = chance(random, 0.5) ? amount / 2 : 0;
  turn.note(fmt::format("quick receipt {} in check {} and cash {}", MoneyText(amount),
                        MoneyText(check), MoneyText(amount - check + over)));
  // Each round answers one question or enters one field. The limit stops it if the form keeps
  // asking, and save() then deals with what is left.
  for (int i = 0; i < 12; ++i) {
    const json question = turn.clerk.Entry().value("question", json());
    if (question.is_object()) {
      const std::string id = question.value("id", "");
      // Answered here and not through choose(), so that both answers come up and the one taken is
      // noted.
      if (id == "qs.order.receipt.difference.debit_technician" && !question.contains("dialog")) {
        const std::string button = chance(random, 0.6) ? "debit" : "keep";
        turn.note("over/short: " + button);
        if (turn.desk.took(turn.clerk.Press(d, button), "debit") != Step::Served) return Step::Lost;
        continue;
      }
      if (question.contains("dialog") && question["dialog"].value("name", "") == "qs_receipt_debit") {
        // A technician of Personnel, or now and then a name that is none:
        // the dialog stays until one or Cancel.
        const bool stranger = chance(random, 0.25);
        const std::string name = stranger ? "01" : any(random, technicians);
        turn.note("debited to " + name);
        if (turn.desk.took(turn.clerk.Act(d, {{"action", "dialog"},
                                              {"dialog", {{"action", "next"},
                                                          {"text", name},
                                                          {"revision", question["dialog"]["draft"]["revision"]}}}}),
                           "debit name") != Step::Served) {
          return Step::Lost;
        }
        // Read afresh, since the entry has moved on with the step just sent.
        const json again = turn.clerk.Entry().value("question", json());
        // A name that belongs to nobody should leave the dialog standing, which is then cancelled.
        // Only a real technician's name goes into `report.debit`.
        if (stranger && again.is_object() && again.contains("dialog")) {
          turn.note("debit cancelled");
          if (turn.desk.took(turn.clerk.Act(d, {{"action", "dialog"},
                                                {"dialog", {{"action", "cancel"},
                                                            {"revision", again["dialog"]["draft"]["revision"]}}}}),
                             "debit cancelled") != Step::Served) {
            return Step::Lost;
          }
        } else if (!stranger) {
          turn.report.debit = name;
        }
        continue;
      }
      // The receipt is complete; the save question is left for save().
      if (id == "tessaly.save") return Step::Served;
      if (turn.desk.Pass(d) != Step::Served) return Step::Lost;
      // A plain question still standing after Pass ends the receipt instead of being tried again
      // round after round.
      if (turn.clerk.Entry().value("question", json()).is_object() &&
          !turn.clerk.Entry()["question"].contains("dialog")) {
        break;
      }
      continue;
    }
    const std::string active = turn.clerk.Entry().value("active", "");
    // Ends once the cursor leaves the receipt's fields or comes to its description, which is not
    // typed.
    if (!active.starts_with("QS_RECE_") || active == "QS_RECE_RECE_DESC") break;
    // A field not named below gets back what it already holds.
    std::string text = turn.clerk.Entry().value("buffer", "");
    if (active == "QS_RECE_CHECK_AMN") text = MoneyText(check);
    if (active == "QS_RECE_CASH_AMN") text = MoneyText(amount - check + over);
    if (active == "QS_RECE_CHECK_NO") text = std::to_string(between(random, 1000, 9999));
    if (turn.desk.took(turn.clerk.Act(d, {{"action", "next"}, {"text", text}}), "receipt " + active) !=
        Step::Served) {
      return Step::Lost;
    }
  }
  return Step::Served;
}

// A due date may not stand before the work date: a clerk whose job is
// dated past it moves it along to the work date (one the job does not
// store yet, the form proposes from the old work date). The form offers it
// only where the job sells something as its lines now stand; one that
// sells nothing, such as a visit of a monthly-billed contract, owes nothing
// to fall due and asks a cancellation reason in its place, and a no-charge
// invoice keeps the due date it was posted with until a correction makes
// it sell something.
Step dueNotBefore(Turn& turn, const std::string& d, const std::string& due, const std::string& date) {
  // An empty due date does not pass this test, because the form may fill one in from the old work
  // date.
  if (!due.empty() && due >= date) return Step::Served;
  // reach() is not used because it treats landing on another field as a failure, whereas here that
  // is an accepted case.
  if (turn.desk.took(turn.clerk.Act(d, {{"action", "jump"}, {"field", "DUE_DATE"}}),
                     "jump DUE_DATE") != Step::Served ||
      turn.desk.Pass(d) != Step::Served) {
    return Step::Lost;
  }
  // The form did not offer the field, so there is no due date to move and the posting goes on.
  if (turn.clerk.Entry()["active"] != "DUE_DATE") return Step::Served;
  turn.note("DUE_DATE " + date);
  return turn.desk.Type(d, "DUE_DATE", date);
}

// An open job posted on Close Jobs / Invoices: as it stands, with a line
// changed in the same save, or dated ahead first; with a quick receipt now
// and then.
Report post(Walk& walk, Random& random) {
  Turn turn(walk, random, "posted");
  const Row* job = anyOpenJob(turn);
  if (job == nullptr) return turn.nothing("no open job");
  turn.wants["qs.order.invoice.choice"] = "yes";
  turn.wants["qs.order.service.done"] = "remove";
  const std::string d = turn.edit("ORDERS", job->number, "order_closing");
  if (d.empty()) return turn.refused();
  // Stays empty unless the job is dated ahead, and then also serves as the sign that the due date
  // needs a look.
  std::string ahead;
  if (chance(random, 0.25)) {
    ahead = dayAfter(turn.report.today, between(random, 1, 40));
    turn.report.operation = "posted ahead";
    turn.note("WORK_DATE " + ahead);
    if (turn.desk.Type(d, "WORK_DATE", ahead) != Step::Served) return turn.refused();
  }
  const std::vector<const Row*> lines = LinesOf(turn.ws(), *job);
  if (!lines.empty() && chance(random, 0.4)) {
    const int n = between(random, 1, static_cast<int>(std::min<std::size_t>(lines.size(), 5)));
    const std::string text = fmt::format("{}.00", between(random, 1, 4));
    turn.note("QUANTITY" + std::to_string(n) + " " + text);
    if (turn.desk.Type(d, "QUANTITY" + std::to_string(n), text) != Step::Served) return turn.refused();
  }
  // Comes after the change of a line, since whether the form offers a due date depends on what the
  // lines now sell.
  if (!ahead.empty() && dueNotBefore(turn, d, (*job)["DUE_DATE"], ahead) != Step::Served) {
    return turn.refused();
  }
  std::vector<std::string> names;
  for (const Row* row : TechniciansOf(turn.ws(), *job)) names.push_back((*row)["TECH"]);
  // A job without technicians falls back on all of Personnel, so that an over or short has names
  // to be debited to.
  if (names.empty()) names = technicianNames(turn.ws());
  // The last step before the save, so that the total it reads includes the lines and the date
  // typed above. The balance may be negative when the customer paid ahead.
  if (quickReceipt(turn, d, names, Cents((*job)["BALANCE"]).value_or(0)) != Step::Served) {
    return turn.refused();
  }
  return turn.save(d);
}

// Opens a live posted invoice on Close Jobs / Invoices and takes the
// questions of a posted invoice as `modify` says: a payment, or a
// correction.
std::string openInvoice(Turn& turn, const Row& invoice, bool modify) {
  turn.report.job = invoice.number;
  turn.report.kept_technicians = true;
  turn.note("invoice " + invoice["INVOICE_NO"] + " of job " + invoice["WORK_ORDER"] + " (ORDERS " +
            std::to_string(invoice.number) + ")");
  // These are set before the form is opened, because the questions about a posted invoice can come
  // during the opening itself.
  turn.wants["apply_payment"] = modify ? "modify" : "apply";
  turn.wants["invoice_modify"] = "modify";
  turn.wants["invoice_modify_payment"] = "continue";
  turn.wants["invoice_modify_future"] = "today";
  turn.wants["qs.order.service.done"] = "remove";
  return turn.edit("ORDERS", invoice.number, "order_closing");
}

// A payment applied to a posted invoice that owes.
Report applyPayment(Walk& walk, Random& random) {
  Turn turn(walk, random, "payment applied");
  const std::vector<const Row*> owing = orders(turn.ws(), [](const Row& row) {
    // A balance that is not a readable amount counts as 0, and its invoice is left out. This also
    // ensures at least one cent for the draw below.
    return liveInvoice(row) && Cents(row["BALANCE"]).value_or(0) > 0;
  });
  if (owing.empty()) return turn.nothing("no invoice owes");
  const Row& invoice = *any(random, owing);
  const std::string d = openInvoice(turn, invoice, false);
  if (d.empty()) return turn.refused();
  const std::int64_t balance = Cents(invoice["BALANCE"]).value_or(0);
  const std::int64_t amount = chance(random, 0.5) ? balance : between(random, 1, static_cast<int>(balance));
  turn.note("paid " + MoneyText(amount));
  // The same amount goes in as received and as cash, so there is no over or short to be asked
  // about.
  if (turn.desk.Type(d, "QS_RECE_AMOUNT", MoneyText(amount)) != Step::Served ||
      turn.desk.Type(d, "QS_RECE_CASH_AMN", MoneyText(amount)) != Step::Served) {
    return turn.refused();
  }
  return turn.save(d);
}

// A posted invoice corrected: a line or a technician changed, saved as a
// replacement.
Report replace(Walk& walk, Random& random) {
  Turn turn(walk, random, "invoice replaced");
  const std::vector<const Row*> invoices = orders(turn.ws(), liveInvoice);
  if (invoices.empty()) return turn.nothing("no live invoice");
  const Row& invoice = *any(random, invoices);
  const std::string d = openInvoice(turn, invoice, true);
  if (d.empty()) return turn.refused();
  const std::vector<const Row*> lines = LinesOf(turn.ws(), invoice);
  // In about a fifth of the runs nothing is typed and the invoice is saved again as it was opened.
  if (!lines.empty() && chance(random, 0.8)) {
    const int n = between(random, 1, static_cast<int>(std::min<std::size_t>(lines.size(), 5)));
    const Row& line = *lines[static_cast<std::size_t>(n - 1)];
    const bool price = chance(random, 0.3);
    const std::string text = price ? fmt::format("{}.00", between(random, 1, 300))
                                   : fmt::format("{}.00", between(random, 1, 4));
    const std::string field = (price ? "PRICE" : "QUANTITY") + std::to_string(n);
    turn.note(field + " " + text + " (was " + line[price ? "PRICE" : "QUANTITY"] + ")");
    // The due date is held against the invoice's own work date. It is checked only after a line
    // was typed, since that may make an invoice of no charge owe something.
    if (turn.desk.Type(d, field, text) != Step::Served ||
        dueNotBefore(turn, d, invoice["DUE_DATE"], invoice["WORK_DATE"]) != Step::Served) {
      return turn.refused();
    }
  }
  return turn.save(d);
}

// One of the invoice commands on an invoice it applies to.
Report invoiceCommand(Walk& walk, Random& random) {
  Turn turn(walk, random, "invoice command");
  struct choice {
    const char* name;
    std::function<bool(const Row&)> applies;
  };
  // The order must match the weights drawn below. Deleting takes voided invoices as well as live
  // ones, and the two restoring commands apply to the same rows.
  const std::vector<choice> commands = {
      {"qs.invoice.void", liveInvoice},
      {"qs.invoice.reinstate",
       [](const Row& row) { return !row.deleted && isTrue(row, "POSTED") && isTrue(row, "VOIDED"); }},
      {"qs.invoice.delete", [](const Row& row) { return !row.deleted && isTrue(row, "POSTED"); }},
      {"qs.invoice.restore", [](const Row& row) { return row.deleted && isTrue(row, "POSTED") && isTrue(row, "VOIDED"); }},
      {"qs.invoice.restore_reinstate",
       [](const Row& row) { return row.deleted && isTrue(row, "POSTED") && isTrue(row, "VOIDED"); }},
  };
  // One weight for each command: out of 12, voiding gets 5, reinstating 3, deleting 2 and the two
  // ways of restoring 1 each. A command added to the list needs a weight here too.
  const choice& command = commands[static_cast<std::size_t>(
      std::discrete_distribution<int>({5, 3, 2, 1, 1})(random))];
  const std::vector<const Row*> targets = orders(turn.ws(), command.applies);
  if (targets.empty()) return turn.nothing(std::string("nothing to ") + command.name);
  const Row& invoice = *any(random, targets);
  turn.report.operation = command.name;
  turn.report.job = invoice.number;
  turn.note("invoice " + invoice["INVOICE_NO"] + " of job " + invoice["WORK_ORDER"] + " (ORDERS " +
            std::to_string(invoice.number) + ")");
  const std::string d = turn.clerk.Open("ORDERS", json::array({std::to_string(invoice.number)}));
  if (d.empty()) {
    turn.desk.refused = "open: " + turn.clerk.last.dump().substr(0, 300);
    return turn.refused();
  }
  turn.drafts.push_back(d);
  // The revision is that of the draft just opened, so no other request may come between the
  // opening and this.
  const std::string said = turn.clerk.Post("/api/commands/" + d, {{"name", command.name},
                                                                  {"operation", walk.operation()},
                                                                  {"fingerprint", ""},
                                                                  {"revision", turn.clerk.last["revision"]}});
  if (turn.desk.took(said, std::string("command ") + command.name) != Step::Served) {
    return turn.refused();
  }
  // The answer is a status, a blank and the body; the first four characters, "200 ", are cut off
  // before parsing.
  turn.clerk.command = json::parse(said.substr(4));
  // An outcome of null means that the command is still asking. Up to six questions are answered,
  // which stops a command that would never finish.
  for (int i = 0; i < 6 && turn.clerk.command["result"]["outcome"].is_null(); ++i) {
    const json question = turn.clerk.command["entry"]["question"];
    if (!question.is_object()) break;
    std::string button = "yes";
    if (question.value("id", "") == "qs.invoice.payment") {
      button = chance(random, 0.5) ? "yes" : "no";
      turn.note("reinstate the payment: " + button);
      // Refusing to bring the payment back should leave the invoice owing its whole total, and the
      // report says so for the checks that follow.
      turn.report.owes_total = button == "no";
    }
    if (turn.desk.took(turn.clerk.Answer(button), "answer " + question.value("id", "")) != Step::Served) {
      return turn.refused();
    }
  }
  const std::string outcome = turn.clerk.command["result"].value("outcome", "");
  (void)turn.clerk.Post("/api/command/" + turn.clerk.command.value("invocation", "") + "/close",
                        json::object());
  if (outcome == "denied") {
    turn.deliberate = true;  // the rights of the clerk at the desk
    turn.desk.refused = "denied: " + turn.clerk.command["result"].value("message", "");
    return turn.refused();
  }
  if (outcome != "done") {
    turn.desk.refused = "outcome " + outcome + ": " + turn.clerk.command.dump().substr(0, 600);
    return turn.refused();
  }
  turn.report.outcome = Outcome::Done;
  turn.report.table = "ORDERS";
  turn.report.saved = invoice.number;
  return turn.report;
}

// An open job deleted, or a deleted one undeleted, with the delete's
// question answered.
Report deleteOrUndelete(Walk& walk, Random& random) {
  // Drawn before the Turn is built because its name depends on it.
  const bool undelete = chance(random, 0.4);
  Turn turn(walk, random, undelete ? "job undeleted" : "job deleted");
  const std::vector<const Row*> jobs = orders(turn.ws(), [&](const Row& row) {
    return undelete ? row.deleted && !isTrue(row, "POSTED") && !isTrue(row, "VOIDED")
                    : openJob(row);
  });
  if (jobs.empty()) return turn.nothing("nothing to do");
  const Row& job = *any(random, jobs);
  turn.report.job = job.number;
  turn.note("job " + job["WORK_ORDER"] + " (ORDERS " + std::to_string(job.number) + ")");
  const std::string d = turn.clerk.Open("ORDERS", json::array({std::to_string(job.number)}));
  if (d.empty()) {
    turn.desk.refused = "open: " + turn.clerk.last.dump().substr(0, 300);
    return turn.refused();
  }
  turn.drafts.push_back(d);
  const std::string route = undelete ? "/api/restore/" : "/api/delete/";
  // The first request asks for the question instead of acting straight away. Each answer that
  // carries a token is sent back with the question's default button, at most three times.
  std::string said = turn.clerk.Post(route + d, {{"Prompt", true}});
  for (int i = 0; i < 3 && said.starts_with("200 "); ++i) {
    // Parsed without exceptions: a body that is not JSON gives a value that is no object, and the
    // loop ends.
    const json answer = json::parse(said.substr(4), nullptr, false);
    if (!answer.is_object() || !answer.contains("token")) break;
    said = turn.clerk.Post(route + d, {{"Token", answer["token"]},
                                       {"Button", answer["question"].value("default", "yes")}});
  }
  if (turn.desk.took(said, route) != Step::Served) return turn.refused();
  const json answer = json::parse(said.substr(4), nullptr, false);
  // The program may hand back a new draft for the record, which has to be closed at the end as
  // well.
  if (answer.is_object() && answer.contains("draft")) turn.drafts.push_back(answer.value("draft", ""));
  turn.report.outcome = Outcome::Done;
  turn.report.table = "ORDERS";
  turn.report.saved = job.number;
  return turn.report;
}

// A cash-register receipt of a billing customer, applied over one to
// three of the customer's open invoices.
Report registerReceipt(Walk& walk, Random& random) {
  Turn turn(walk, random, "cash-register receipt");
  std::map<std::pair<std::string, std::string>, std::vector<const Row*>> accounts;
  for (const Row* invoice : orders(turn.ws(), [](const Row& row) {
         return liveInvoice(row) && Cents(row["BALANCE"]).value_or(0) > 0;
       })) {
    // Grouped by phone and name together, so that two accounts sharing a phone are not paid with
    // one receipt.
    accounts[{(*invoice)["BILL_PHONE"], (*invoice)["BILL_TO"]}].push_back(invoice);
  }
  if (accounts.empty()) return turn.nothing("no invoice owes");
  auto account = accounts.begin();
  std::advance(account, between(random, 0, static_cast<int>(accounts.size()) - 1));
  std::vector<const Row*> owing = account->second;
  std::ranges::shuffle(owing, random);
  // After the shuffle this keeps a random one to three; `std::min` keeps it from growing the list
  // with null pointers when fewer are owed.
  owing.resize(std::min<std::size_t>(owing.size(), static_cast<std::size_t>(between(random, 1, 3))));
  std::vector<std::pair<const Row*, std::int64_t>> applied;
  std::int64_t amount = 0;
  for (const Row* invoice : owing) {
    const std::int64_t balance = Cents((*invoice)["BALANCE"]).value_or(0);
    const std::int64_t part = chance(random, 0.5) ? balance : between(random, 1, static_cast<int>(balance));
    applied.emplace_back(invoice, part);
    // The receipt is exactly the sum of its parts. Paying 40.00 in full and 10.00 towards a
    // balance of 25.00 makes it 50.00.
    amount += part;
  }
  turn.note("for " + account->first.second + ": " + MoneyText(amount));
  // The receipt finds its customer by a job number no other live order
  // bears, else by its billing phone; either way the account must be the
  // one billing customer of that phone, its name that of the invoices,
  // else the desk lists the phone's billing customers to choose among,
  // which the walk does not drive.
  int bearers = 0;
  for (const Row& order : turn.ws().table("ORDERS").rows) {
    // Counts the invoice itself, so 1 means that no other live order bears the same number.
    bearers += !order.deleted && order["WORK_ORDER"] == (*owing.front())["WORK_ORDER"];
  }
  int billing = 0;
  bool named = false;
  for (const Row& customer : turn.ws().table("CUSTOMER").rows) {
    const std::string kind = customer["SITE_BILL"];
    if (customer.deleted || customer["PHONE"] != account->first.first ||
        !(kind.starts_with("B") || kind.starts_with("2"))) {
      continue;
    }
    ++billing;
    // Overwritten by each billing customer found, which does no harm because the result is used
    // only when there was exactly one.
    named = customer["ACCT_NAME"] == account->first.second;
  }
  if (billing != 1 || !named) {
    return turn.nothing("no billing customer alone has the account's phone");
  }
  const std::string d = turn.create("REGISTER", "receipts");
  if (d.empty()) return turn.refused();
  const bool byJob = bearers == 1;
  turn.note(byJob ? "by job " + (*owing.front())["WORK_ORDER"] : "by phone " + account->first.first);
  if (turn.desk.Type(d, byJob ? "WORK_ORDER" : "CUST_ID",
                     byJob ? (*owing.front())["WORK_ORDER"] : account->first.first) != Step::Served) {
    return turn.refused();
  }
  // A third of the amount, rounded down, by check half the time; the cash takes the rest. Over or
  // short is at most 3.00 either way.
  const std::int64_t check = chance(random, 0.5) ? amount / 3 : 0;
  const std::int64_t over = chance(random, 0.3) ? between(random, -300, 300) : 0;
  // The next of `applied` to enter. It moves on when an amount is typed or is found in place
  // already.
  std::size_t next = 0;
  for (int i = 0; i < 60; ++i) {
    const json question = turn.clerk.Entry().value("question", json());
    if (question.is_object()) {
      const std::string id = question.value("id", "");
      if (id == "tessaly.save") break;
      if (!question.contains("dialog")) {
        if (turn.desk.Pass(d) != Step::Served) return turn.refused();
        // A plain question other than the save that survives Pass has no answer here, so it is
        // reported with its text instead of being met again until the limit.
        if (turn.clerk.Entry().value("question", json()).is_object() &&
            !turn.clerk.Entry()["question"].contains("dialog") &&
            turn.clerk.Entry()["question"].value("id", "") != "tessaly.save") {
          turn.desk.refused = "unanswered: " + turn.clerk.Entry()["question"].dump().substr(0, 400);
          return turn.refused();
        }
        continue;
      }
      const json& dialog = question["dialog"];
      json step = {{"action", "accept"}};
      // One step for each round: first the invoice number if TARGET is active and differs, then a
      // jump to APPLY if its amount differs, then the amount itself. Only what the dialog now
      // holds decides, so the order in which it moves its cursor does not matter.
      if (id == "receipt_apply" && next < applied.size()) {
        const std::string active = dialog["entry"].value("active", "");
        const std::string target = std::to_string(applied[next].first->number);
        if (active == "TARGET" && dialog["draft"]["values"].value("TARGET", "") != target) {
          step = {{"action", "next"}, {"text", target}};
        } else if (active != "APPLY" && dialog["draft"]["values"].value("APPLY", "") != MoneyText(applied[next].second)) {
          step = {{"action", "jump"}, {"field", "APPLY"}};
        } else if (active == "APPLY") {
          step = {{"action", "next"}, {"text", MoneyText(applied[next].second)}};
          ++next;
        } else {
          ++next;
        }
      } else {
        // Other dialogs, and this one once every part has been entered, go to the Turn's own
        // handling.
        step = turn.dialog(question);
      }
      // Taken from the dialog as last shown; every step needs the current one, and dialog() leaves
      // it out.
      step["revision"] = dialog["draft"]["revision"];
      if (turn.desk.took(turn.clerk.Act(d, {{"action", "dialog"}, {"dialog", step}}),
                         "dialog " + id) != Step::Served) {
        return turn.refused();
      }
      continue;
    }
    const std::string active = turn.clerk.Entry().value("active", "");
    // Fields not named below are passed with what they hold.
    std::string text = turn.clerk.Entry().value("buffer", "");
    if (active == "AMOUNT") text = MoneyText(amount);
    if (active == "CHECK_AMN") text = MoneyText(check);
    if (active == "CHECK_NO") text = std::to_string(between(random, 1000, 9999));
    if (active == "CASH_AMN") text = MoneyText(amount - check + over);
    if (active == "RECE_DESC") text = "SHOPDAY " + std::to_string(random() % 100000);
    if (turn.desk.took(turn.clerk.Act(d, {{"action", "next"}, {"text", text}}), "receipt " + active) !=
        Step::Served) {
      return turn.refused();
    }
  }
  turn.save(d);
  turn.report.typed.push_back({"REGISTER", 0, "AMOUNT", MoneyText(amount)});
  return turn.report;
}

// A customer's comments typed and saved.
Report customerEdit(Walk& walk, Random& random) {
  Turn turn(walk, random, "customer edited");
  const std::vector<const Row*> customers = customersWithPhones(turn.ws());
  if (customers.empty()) return turn.nothing("no customer");
  const Row& customer = *any(random, customers);
  turn.note("customer " + customer["PHONE"] + " (CUSTOMER " + std::to_string(customer.number) + ")");
  const std::string d = turn.edit("CUSTOMER", customer.number, "customer");
  if (d.empty()) return turn.refused();
  // The random number makes the text different from what an earlier edit left, in nearly every
  // case, so that a lost save shows.
  const std::string text = fmt::format("SHOPDAY {}", random() % 100000);
  if (turn.desk.Type(d, "COMMENTS", text) != Step::Served) return turn.refused();
  turn.save(d);
  turn.report.typed.push_back({"CUSTOMER", customer.number, "COMMENTS", text});
  return turn.report;
}

// A note added to a job in its Notes window.
Report noteAdded(Walk& walk, Random& random) {
  Turn turn(walk, random, "note added");
  // Posted and voided jobs are included; only deleted ones are left out.
  const std::vector<const Row*> jobs = orders(turn.ws(), [](const Row& row) { return !row.deleted; });
  if (jobs.empty()) return turn.nothing("no job");
  const Row& job = *any(random, jobs);
  turn.note("job " + job["WORK_ORDER"] + " (ORDERS " + std::to_string(job.number) + ")");
  const std::string d = turn.clerk.Open("ORDERS", json::array({std::to_string(job.number)}));
  if (d.empty()) {
    turn.desk.refused = "open";
    return turn.refused();
  }
  // Opened through the clerk and not through edit(), so the draft has to be listed for closing
  // here.
  turn.drafts.push_back(d);
  constexpr char kNotes[] = "/api/notes/";
  constexpr char kRelation[] = "orders_notes";
  const std::string text = fmt::format("SHOPDAY {}", random() % 100000);
  // The order matters: the window is opened, a new row begun, the cursor put on NOTE and then the
  // text typed. The `||` stops at the first step that fails, leaving its reason in the desk.
  if (turn.desk.took(turn.clerk.OpenNotes(d), "open notes") != Step::Served ||
      turn.desk.took(turn.clerk.BeginRow(kNotes, d, kRelation, -1), "new note") != Step::Served ||
      turn.desk.took(turn.clerk.RowStep(kNotes, d, {{"action", "jump"}, {"field", "NOTE"}}), "note") !=
          Step::Served ||
      turn.desk.took(turn.clerk.RowStep(kNotes, d, {{"action", "input"}, {"text", text}}), "note text") !=
          Step::Served) {
    return turn.refused();
  }
  // Enter is pressed until the row asks whether to keep it, at most five times; without a question
  // after that the note counts as refused.
  for (int i = 0; i < 5 && !turn.clerk.last["line"]["entry"].contains("question"); ++i) {
    if (turn.desk.took(turn.clerk.RowStep(kNotes, d, {{"action", "next"}}), "note next") != Step::Served) {
      return turn.refused();
    }
  }
  const json question = turn.clerk.last["line"]["entry"].value("question", json());
  // The answer must carry the id of the question just read. The window is closed only after the
  // row has been kept.
  if (!question.is_object() ||
      turn.desk.took(turn.clerk.RowStep(kNotes, d, {{"action", "answer"},
                                                    {"answer", {{"id", question["id"]}, {"button", "save"}}}}),
                     "keep the note") != Step::Served ||
      turn.desk.took(turn.clerk.CloseNotes(d, true), "close notes") != Step::Served) {
    return turn.refused();
  }
  // The note was kept in its own window, so the job's form is not saved and the report is filled
  // in by hand.
  turn.report.outcome = Outcome::Done;
  turn.report.table = "ORDERS";
  turn.report.saved = job.number;
  return turn.report;
}

// The frequencies a contract's line is given: the listed ones the
// workspace stores, and now and then one it cannot (refused where typed).
std::string frequency(Turn& turn) {
  static const std::vector<std::string> stored = {"1.0", "2.0", "4.0", "6.0", "12.0", "24.0", "26.0", "52.0"};
  if (chance(turn.random, 0.05)) {
    // Set when the value is drawn, before it is typed, so the refusal it is meant to provoke is
    // already explained when it comes.
    turn.deliberate = true;
    return chance(turn.random, 0.5) ? "0.5" : "104.0";
  }
  return any(turn.random, stored);
}

// Answers of a contract save: billed monthly or as one contract, its
// months, a start date of another weekday now and then.
void contractAnswers(Turn& turn) {
  // Has to be set before the save, as contractAnswers only prepares the answers and the questions
  // come with the saving.
  turn.wants["qs.order.technician.contract_assignments"] = chance(turn.random, 0.7) ? "preserve" : "drop";
  std::map<std::string, std::string> duration;
  if (chance(turn.random, 0.5)) duration["MONTHLY"] = chance(turn.random, 0.5) ? "true" : "false";
  if (chance(turn.random, 0.5)) duration["MONTHS"] = std::to_string(between(turn.random, 2, 12));
  // In about a quarter of the saves neither value is drawn; no entry is made then, and dialog()
  // accepts the duration as the form proposes it.
  if (!duration.empty()) {
    turn.note("duration " + json(duration).dump());
    turn.dialogValues["qs_contract_duration"] = duration;
  }
  // The first service date, or the weekday, of the first service: a
  // weekly plan asks the day, a longer one the date.
  if (chance(turn.random, 0.3)) {
    // May lie up to 20 days in the past, so an earlier start is tried as well as a later one.
    const std::string start = dayAfter(turn.report.today, between(turn.random, -20, 20));
    const std::string day = std::to_string(between(turn.random, 1, 7));
    turn.note("first service on day " + day + " or " + start);
    turn.dialogValues["co_frequency_0001"] = {{"DATE1", start}, {"DAYS", day}};
  }
}

// A new contract by phone: one or two services with their frequencies,
// booked, with a technician now and then.
Report contractNew(Walk& walk, Random& random) {
  Turn turn(walk, random, "contract created");
  const std::vector<const Row*> customers = customersWithPhones(turn.ws());
  std::vector<const Row*> catalog;
  for (const Row* item : items(turn.ws())) {
    // Only items not in stock are used for the services of a contract, by the same test that
    // quantity() makes.
    if ((*item)["ON_HAND"].empty() || (*item)["ON_HAND"] == "0") catalog.push_back(item);
  }
  if (customers.empty() || catalog.empty()) return turn.nothing("no customer or no catalog");
  const Row& customer = *any(random, customers);
  turn.report.contract_save = true;
  turn.wants["qs.order.customer.PHONE.choice"] = "header";
  turn.wants["qs.order.service.done"] = "remove";
  const std::string d = turn.create("CONTRACT", "contract_services");
  if (d.empty()) return turn.refused();
  turn.note("phone " + customer["PHONE"]);
  if (turn.desk.Type(d, "PHONE", customer["PHONE"]) != Step::Served) return turn.refused();
  const int lines = between(random, 1, 2);
  for (int n = 1; n <= lines; ++n) {
    const Row& item = *any(random, catalog);
    const std::string at = std::to_string(n);
    const std::string f = frequency(turn);
    turn.note(item["ITEM_NAME"] + " every " + f);
    if (turn.desk.Until(d, "I_NAME" + at) != Step::Served ||
        turn.desk.Type(d, "I_NAME" + at, item["ITEM_NAME"]) != Step::Served ||
        turn.desk.Type(d, "FREQUENCY" + at, f) != Step::Served) {
      return turn.refused();
    }
  }
  const std::string date = dayAfter(turn.report.today, between(random, 1, 30));
  if (turn.book(d, date, any(random, routes(turn.ws()))) != Step::Served) return turn.refused();
  // Removes what book() recorded, so that the report claims no single booking for this save.
  turn.report.booking.reset();
  if (chance(random, 0.6)) {
    const std::string name = any(random, technicianNames(turn.ws()));
    turn.note("technician " + name);
    if (turn.desk.Type(d, "TECH1", name) != Step::Served) return turn.refused();
  }
  contractAnswers(turn);
  return turn.save(d);
}

// The contracts not deleted.
std::vector<const Row*> liveContracts(const Workspace& ws) {
  std::vector<const Row*> out;
  for (const Row& contract : ws.table("CONTRACT").rows) {
    if (!contract.deleted) out.push_back(&contract);
  }
  return out;
}

// A contract saved again: as it stands, or with a line's frequency, its
// weekday, its duration or its billing changed.
Report contractResave(Walk& walk, Random& random) {
  Turn turn(walk, random, "contract saved again");
  const std::vector<const Row*> contracts = liveContracts(turn.ws());
  if (contracts.empty()) return turn.nothing("no contract");
  // The day's own contracts more often than the earlier release's.
  const std::size_t from = turn.ws().table("CONTRACT").rows.size() > 30 && chance(random, 0.7) ? 30 : 0;
  // At least one contract always remains: with 10 live ones and a start of 30, the pool begins at
  // position 9 and holds just the last. With a start of 0 it is the whole list.
  std::vector<const Row*> pool(contracts.begin() + static_cast<std::ptrdiff_t>(std::min(from, contracts.size() - 1)), contracts.end());
  const Row& contract = *any(random, pool.empty() ? contracts : pool);
  turn.report.contract_save = true;
  turn.report.contract = contract.number;
  turn.note("contract " + contract["WORK_ORDER"] + " (CONTRACT " + std::to_string(contract.number) + ")");
  const std::string d = turn.edit("CONTRACT", contract.number, "contract_services");
  if (d.empty()) return turn.refused();
  if (chance(random, 0.4)) {
    // An empty chain leaves the contract to be saved without a new frequency.
    const std::vector<const Row*> lines = Chain(turn.ws(), "CO_LINES", Number(contract["ORDER_LINK"]));
    if (!lines.empty()) {
      const int n = between(random, 1, static_cast<int>(std::min<std::size_t>(lines.size(), 5)));
      const std::string f = frequency(turn);
      turn.note("FREQUENCY" + std::to_string(n) + " " + f);
      if (turn.desk.Type(d, "FREQUENCY" + std::to_string(n), f) != Step::Served) return turn.refused();
    }
  }
  contractAnswers(turn);
  return turn.save(d);
}

// A contract deleted with its future jobs, answering its question.
Report contractDelete(Walk& walk, Random& random) {
  Turn turn(walk, random, "contract deleted");
  const std::vector<const Row*> contracts = liveContracts(turn.ws());
  if (contracts.empty()) return turn.nothing("no contract");
  const Row& contract = *any(random, contracts);
  turn.note("contract " + contract["WORK_ORDER"] + " (CONTRACT " + std::to_string(contract.number) + ")");
  const std::string d = turn.clerk.Open("CONTRACT", json::array({std::to_string(contract.number)}));
  if (d.empty()) {
    turn.desk.refused = "open";
    return turn.refused();
  }
  turn.drafts.push_back(d);
  std::string said = turn.clerk.Post("/api/delete/" + d, {{"Prompt", true}});
  for (int i = 0; i < 3 && said.starts_with("200 "); ++i) {
    const json answer = json::parse(said.substr(4), nullptr, false);
    if (!answer.is_object() || !answer.contains("token")) break;
    // "delete" is pressed and not the question's default, because this question offers other ways
    // to end it.
    said = turn.clerk.Post("/api/delete/" + d, {{"Token", answer["token"]}, {"Button", "delete"}});
  }
  if (turn.desk.took(said, "delete") != Step::Served) {
    // Only a lack of rights explains a refusal here; any other is recorded.
    turn.deliberate = turn.desk.refused.find("not authorized") != std::string::npos;
    return turn.refused();
  }
  const json answer = json::parse(said.substr(4), nullptr, false);
  if (answer.is_object() && answer.contains("draft")) turn.drafts.push_back(answer.value("draft", ""));
  turn.report.outcome = Outcome::Done;
  turn.report.table = "CONTRACT";
  turn.report.saved = contract.number;
  return turn.report;
}

// The clerk signs out, which ends the program's session, and the other
// clerk starts it again and signs in.
Report switchClerk(Walk& walk, Random&) {
  Report report;
  // No Turn is built: it would hold references to the desk and the clerk, which Switch destroys.
  report.operation = "the other clerk takes the desk";
  const ClerkAccount& other = walk.timeline() ? kClassicClerk : kTimelineClerk;
  report.detail = walk.account().user + " signs out, " + other.user + " signs in";
  // Read from the clerk who is leaving, before Switch ends that object.
  report.today = walk.clerk().businessDate;
  if (!walk.Switch(other)) {
    report.outcome = Outcome::Refused;
    report.refusal = "the program did not start again for " + other.user;
    report.met.push_back({Rule::Answers, report.refusal});
    return report;
  }
  // Nothing, even when it went well, since no record was saved that could be checked.
  report.outcome = Outcome::Nothing;
  return report;
}

}  // namespace

// Run() takes an entry by its position, so inserting or moving one changes what a given index and
// seed replay.
const std::vector<Operation>& Operations() {
  static const std::vector<Operation> all = {
      {"new job by phone", 10, newJob},
      {"line changed", 8, changeLine},
      {"technician row", 8, technicianRow},
      {"booking", 6, booking},
      {"moved on the board", 4, boardMove},
      {"posted", 10, post},
      {"payment applied", 4, applyPayment},
      {"cash-register receipt", 4, registerReceipt},
      {"invoice replaced", 6, replace},
      {"invoice command", 5, invoiceCommand},
      {"job deleted or undeleted", 3, deleteOrUndelete},
      {"contract created", 3, contractNew},
      {"contract saved again", 4, contractResave},
      {"contract deleted", 1, contractDelete},
      {"customer edited", 2, customerEdit},
      {"note added", 2, noteAdded},
      {"the other clerk takes the desk", 2, switchClerk},
  };
  return all;
}

Walk::Walk(qshost::testing::Link& link, const ClerkAccount& account, std::function<bool()> restart)
    : link_(link), restart_(std::move(restart)) {
  // The clerk comes first because the desk is built on it.
  clerk_ = std::make_unique<Clerk>(link_, account.user, account.password);
  desk_ = std::make_unique<Desk>(*clerk_);
  account_ = account;
}

bool Walk::Switch(const ClerkAccount& account) {
  (void)clerk_->Post("/api/signout", json::object());
  // The reverse of the building order, so the desk does not outlive the clerk it refers to. Both
  // go before the restart, since the old session has ended.
  desk_.reset();
  clerk_.reset();
  // On failure here the walk has neither clerk nor desk, so no further operation can run on it
  // until a Switch succeeds.
  if (!restart_()) return false;
  clerk_ = std::make_unique<Clerk>(link_, account.user, account.password);
  desk_ = std::make_unique<Desk>(*clerk_);
  account_ = account;
  // A clerk without a business date did not get in, and that counts as failure too.
  return !clerk_->businessDate.empty();
}

// The count goes on over a change of clerk, so names do not repeat within one walk.
std::string Walk::operation() { return "shopday-" + std::to_string(++operations_); }

json Walk::Window(const json& query, std::string* said) {
  // Looked up once, from the ORDERS entity's window under the F9 key, and kept for later calls; a
  // negative value means not found yet.
  if (window_ < 0) {
    for (const json& entity : clerk_->Schema()["entities"]) {
      if (entity.value("name", "") != "ORDERS") continue;
      for (const json& w : entity.value("windows", json::array())) {
        if (w.value("key", "") == "F9") window_ = w["id"].get<int>();
      }
    }
  }
  const std::string answer = clerk_->Post("/api/window/" + std::to_string(window_), {{"query", query}});
  // Handed over before the status is tested, so that the caller can report the words of a refusal,
  // for which the result is only an empty object.
  if (said != nullptr) *said = answer;
  if (!answer.starts_with("200 ")) return json::object();
  return json::parse(answer.substr(4), nullptr, false);
}

Report Walk::Run(std::size_t kind, std::uint64_t seed, const Workspace& ws) {
  // Lent for this one run. The row pointers that operations collect lead into it, so the caller
  // must not change it meanwhile.
  ws_ = &ws;
  // The same kind, seed and workspace give the same choices, provided that the program answers the
  // same way and the standard library is the same, as its distributions are not fixed by the
  // standard.
  Random random(seed);
  // `at` throws for an index past the end of the list.
  Report report = Operations().at(kind).run(*this, random);
  ws_ = nullptr;
  return report;
}

}  // namespace quillstone::zarerid::shopday
