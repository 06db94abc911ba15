/*
 * Works out on which days of a contract's window its service rules fall due, shifts dates by whole
 * months and splits billed amounts into installments. Dates parses both ends of the window, turns
 * each rule's frequency into a code in tenths and hands it to scanRule, which picks one of four
 * scans by the code's range. The scans work on day offsets from the window's start and report hits
 * through a callback, so that Dates can merge the rules day by day. Money is counted in whole
 * cents between parsing and formatting, and the functions share no mutable state.
 */
#include "quillstone/recurrence/recurrence.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "quillstone/orders/exact.h"
#include "quillstone/orders/money.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::contracts {
namespace {

namespace json = tessaly::json;
using tessaly::Error;
using tessaly::Errorf;

constexpr int kMinYear = 1;
// AddMonths needs this check because its sum can run past the limit; date() reads just four digits
// and cannot.
constexpr int kMaxYear = 9999;
constexpr int kMaxMonthOffset = 999;
constexpr int kMaxMonths = 99;
constexpr std::size_t kMaxRules = 99;
constexpr int kMaxInstallments = 99;
constexpr int kWindowYears = 10;

// A calendar day and its day number (days since 1970-01-01).
struct Day {
  int Year = 0;
  int Month = 0;
  int Date = 0;
  std::int64_t Number = 0;
};

bool leapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table.
int daysInMonth(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Day numbers of the proleptic Gregorian calendar, by eras of 400 years.
std::int64_t dayNumber(std::int64_t year, int month, int date) {
  // The year is taken to start on 1 March, so that a leap day comes last and shifts no other
  // month; January and February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // March counts as month 0 and February as 11. (153 * m + 2) / 5 is the number of days before
  // month m: 31 for April, 306 for January.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + date - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 146097 is the length of 400 years in days. 1970-01-01 lies in era 4 on day 135080, and 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// Inverse of dayNumber, with the same eras and the same years from March, so the two must change
// together.
Day dayOf(std::int64_t number) {
  const std::int64_t z = number + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on day 146096 alone, the
  // leap day that closes an era, which would otherwise give year 400 instead of 399.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Day 306 gives (5 * 306 + 2) / 153 = 10, which is January, and the date 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const int date = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return Day{static_cast<int>(year), month, date, number};
}

// 1 = Sunday; day number 0 was a Thursday.
int weekday(std::int64_t number) { return static_cast<int>(((number + 4) % 7 + 7) % 7) + 1; }

// 1 for days 1-7, 2 for 8-14, ... 5 for 29-31.
int weekOfMonth(const Day& day) { return (day.Date + 6) / 7; }

std::string dateText(const Day& day) {
  return fmt::format("{:04d}-{:02d}-{:02d}", day.Year, day.Month, day.Date);
}

// Accepts just the ten characters YYYY-MM-DD of a day that exists. Digits are read by hand, so
// signs and blanks are refused too.
Result<Day> date(std::string_view text) {
  const auto refuse = [&] { return Errorf("invalid contract date {}", tessaly::Quote(text)); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::unexpected(refuse());
  const auto number = [&](std::size_t from, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // The month's range is tested before daysInMonth is called, which would otherwise read outside
  // its table.
  if (!year || !month || !day || *year < kMinYear || *month < 1 || *month > 12 || *day < 1 ||
      *day > daysInMonth(*year, *month)) {
    return std::unexpected(refuse());
  }
  return Day{*year, *month, *day, dayNumber(*year, *month, *day)};
}

// The last day of the month that lies k - 1 months after the day's month.
Day monthEnd(const Day& day, int k) {
  // Months are counted from zero so that division carries into the year: November 2024 with k = 3
  // gives 24300, which is 2025 and month 0, so 31 January 2025.
  const std::int64_t months = std::int64_t{day.Year} * 12 + (day.Month - 1) + (k - 1);
  const std::int64_t year = months / 12;
  const int month = static_cast<int>(months % 12) + 1;
  const int last = daysInMonth(year, month);
  return Day{static_cast<int>(year), month, last, dayNumber(year, month, last)};
}

// The ten-year limit of a window: a 29 February start lands on 1 March.
std::int64_t windowLimit(const Day& start) {
  const std::int64_t year = std::int64_t{start.Year} + kWindowYears;
  // Only February changes its length between years, so the month after it always exists.
  if (start.Date > daysInMonth(year, start.Month)) return dayNumber(year, start.Month + 1, 1);
  return dayNumber(year, start.Month, start.Date);
}

enum class Family { Yearly, MonthlyOrdinal, Weekday, WeekdaySet };

// Codes are tenths of the frequency, so "12" arrives as 120. The ranges rely on FrequencyCode
// having refused unlisted values; anything above 520 ends in the last family.
Family familyOf(std::int64_t code) {
  if (code <= 10) return Family::Yearly;
  if (code <= 240) return Family::MonthlyOrdinal;
  if (code <= 520) return Family::Weekday;
  return Family::WeekdaySet;
}

// The day offsets of the window found for each line.
using Found = std::function<void(std::int64_t offset)>;

// A window of N + 1 days from its start, and the line being scanned.
struct Scan {
  Day Start{};
  std::int64_t Last = 0;  // N: the end's offset
  Found Record{};

  Day At(std::int64_t offset) const { return dayOf(Start.Number + offset); }
  std::int64_t OffsetOf(const Day& day) const { return day.Number - Start.Number; }
  // Both ends of the window count: when start and end are the same day, Last is 0 and offset 0 is
  // kept.
  void Keep(std::int64_t offset) const {
    if (offset >= 0 && offset <= Last) Record(offset);
  }
};

// Only the weekday and the week of the month of the selected date are used, and the first match
// from the window's start sets the rhythm. For Monday 2024-01-08, week 2, a step of 364 leads to
// 2025-01-06, still week 1, and seven more days to the visit on 2025-01-13.
void yearlyDates(const Scan& scan, const Day& selected, std::int64_t step) {
  const int want_weekday = weekday(selected.Number);
  const int want_ordinal = weekOfMonth(selected);
  for (std::int64_t n = 0; n <= scan.Last;) {
    const Day t = scan.At(n);
    if (weekday(t.Number) != want_weekday) {
      n += 1;
    } else if (weekOfMonth(t) != want_ordinal) {
      // Whole weeks keep the weekday, so from the first matching weekday on only the week of the
      // month is still searched.
      n += 7;
    } else {
      scan.Keep(n);
      n += step;
    }
  }
}

// The monthly ordinal scan: the selected date's weekday in the week of the
// month of the selected date, every `month_step` months, a month without
// that week taking its last such weekday, until `months` x `code` visits
// per 120 have been found or the window ends.
void ordinalDates(const Scan& scan, const Day& selected, std::int64_t code, int months) {
  const int want_weekday = weekday(selected.Number);
  const int h = weekOfMonth(selected);
  const int month_step = code < 120 ? static_cast<int>(120 / code) : 1;
  // Code 240 comes with two selected dates, each scanned on its own. Over 12 months each scan
  // stops after 2880 / 240 = 12 visits, which makes 24 together.
  const std::int64_t per_visit = code == 240 ? 240 : 120;
  // A selected date before the window starts the scan at the window's first day; a later one
  // leaves the days before it without visits.
  std::int64_t a = std::max<std::int64_t>(scan.OffsetOf(selected), 0);
  std::int64_t visits = 0;
  int last_ordinal = 999;
  bool new_month = true;
  while (a <= scan.Last) {
    Day t = scan.At(a);
    if (weekday(t.Number) != want_weekday) {
      a += 1;
      continue;
    }
    int g = weekOfMonth(t);
    // last_ordinal holds the first week seen in the current month. A week no higher than that,
    // reached by weekly jumps, means the scan has run into the next month.
    if (last_ordinal >= g) {
      if (new_month) {
        last_ordinal = g;
      } else {
        // Goes back to the last such weekday of the month just left. t must follow, because the
        // next month is counted from it further down.
        a -= 7;
        t = scan.At(a);
        g = h;
      }
    }
    if (g < h) {
      // Jumps straight to the wanted week. For week 5, Monday 2023-02-06 plus 28 days is
      // 2023-03-06, week 1 again, so the next pass steps back to 2023-02-27 and takes that.
      a += 7 * (h - g);
      new_month = false;
      continue;
    }
    // With week 1 wanted, a later week is met only when the window opens after that week has
    // passed; the first matching weekday then counts as the visit.
    if (g == h || h == 1) {
      scan.Keep(a);
      ++visits;
      // The limit takes effect only on an exact match. With months 0 the product never equals a
      // visit count, so the scan runs to the window's end.
      if (std::int64_t{months} * code == per_visit * visits) return;
      // Moves to the first day of the month that lies month_step months ahead: from January with a
      // step of 3, the end of March plus one day.
      a = scan.OffsetOf(monthEnd(t, month_step)) + 1;
      new_month = true;
      continue;
    }
    a += 7;
    new_month = false;
  }
}

// The step must be a multiple of 7 to stay on the weekday. A step of 14 counts its fortnights from
// the first such weekday in the window.
void weekdayDates(const Scan& scan, int want_weekday, std::int64_t step) {
  for (std::int64_t n = 0; n <= scan.Last;) {
    if (weekday(scan.Start.Number + n) == want_weekday) {
      scan.Keep(n);
      n += step;
    } else {
      n += 1;
    }
  }
}

void weekdaySetDates(const Scan& scan, std::string_view weekdays, std::int64_t code) {
  for (std::int64_t n = 0; n <= scan.Last; ++n) {
    const char digit = static_cast<char>('0' + weekday(scan.Start.Number + n));
    const bool listed = weekdays.find(digit) != std::string_view::npos;
    // Code 3650 takes every day and ignores the list, 1040 and 1650 take the listed weekdays, and
    // the other codes take those not listed. With an empty list the former two give no days, the
    // latter every day.
    const bool due = code == 3650 || ((code == 1040 || code == 1650) ? listed : !listed);
    if (due) scan.Keep(n);
  }
}

// One or two digits are read, so "03" is 3; empty text, "0" and "8" are refused.
std::optional<int> weekdayNumber(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 7) return std::nullopt;
  return value;
}

// Runs one valid rule over the window; only faults of the rule's
// parameters fail.
Status scanRule(const Scan& scan, int line, std::int64_t code, int months, const Rule& rule) {
  switch (familyOf(code)) {
    case Family::Yearly: {
      if (rule.Dates.size() != 1) {
        return std::unexpected(Errorf("line {} requires a service date", line));
      }
      // An empty date is accepted and yields no visits; only a wrong number of dates is an error.
      if (rule.Dates[0].empty()) return {};
      TY_ASSIGN_OR_RETURN(const Day selected, date(rule.Dates[0]));
      const std::int64_t step = code == 3 ? 1092 : code == 5 ? 728 : 364;
      yearlyDates(scan, selected, step);
      return {};
    }
    case Family::MonthlyOrdinal: {
      const std::size_t required = code == 240 ? 2 : 1;
      if (rule.Dates.size() != required) {
        return std::unexpected(Errorf("line {} requires {} service dates", line, required));
      }
      for (const std::string& text : rule.Dates) {
        if (text.empty()) continue;
        TY_ASSIGN_OR_RETURN(const Day selected, date(text));
        ordinalDates(scan, selected, code, months);
      }
      return {};
    }
    case Family::Weekday: {
      const std::optional<int> wanted = weekdayNumber(rule.Weekdays);
      if (!wanted) {
        return std::unexpected(Errorf("line {} requires a weekday from 1 to 7", line));
      }
      weekdayDates(scan, *wanted, code == 260 ? 14 : 7);
      return {};
    }
    case Family::WeekdaySet:
      weekdaySetDates(scan, rule.Weekdays, code);
      return {};
  }
  return {};
}

// An amount in cents split into `count` installments: every share rounded
// to cents half away from zero, the last one the remainder, so that the
// installments add up to the amount exactly.
struct installmentSplit {
  std::int64_t Share = 0;
  std::int64_t Last = 0;
};

Result<installmentSplit> splitCents(std::string_view amount, int count) {
  TY_ASSIGN_OR_RETURN(const std::int64_t cents, tessaly::decimal::Parse(amount, 2));
  // The quotient stays exact until Format rounds it, so rounding happens once.
  const orders::Exact share = orders::Exact(cents) / orders::Exact(std::int64_t{count} * 100);
  TY_ASSIGN_OR_RETURN(const std::string rounded, orders::Format(share, 2));
  installmentSplit out;
  TY_ASSIGN_OR_RETURN(out.Share, tessaly::decimal::Parse(rounded, 2));
  std::int64_t before = 0;
  if (__builtin_mul_overflow(out.Share, std::int64_t{count - 1}, &before)) {
    return std::unexpected(Error(orders::ErrMoneyRange));
  }
  TY_ASSIGN_OR_RETURN(out.Last, orders::MoneyNet({cents}, {before}));
  return out;
}

}  // namespace

// Reads the text with one decimal and returns tenths, so "0.5" gives 5. Unreadable and unlisted
// values both come back as nullopt.
std::optional<std::int64_t> FrequencyCode(std::string_view frequency) {
  const Result<std::int64_t> code = tessaly::decimal::Parse(frequency, 1);
  if (!code || std::find(kFrequencyCodes.begin(), kFrequencyCodes.end(), *code) ==
                   kFrequencyCodes.end()) {
    return std::nullopt;
  }
  return *code;
}

Result<Plan> Dates(std::string_view start_text, std::string_view end_text, int months,
                   const std::vector<Rule>& rules) {
  TY_ASSIGN_OR_RETURN(const Day start, date(start_text));
  TY_ASSIGN_OR_RETURN(const Day end, date(end_text));
  if (months < 0 || months > kMaxMonths || rules.size() > kMaxRules) {
    return std::unexpected(Error::New("invalid contract duration or service count"));
  }
  // The limit day itself is still allowed: a window from 2014-03-15 may end on 2024-03-15.
  if (end.Number > windowLimit(start)) {
    return std::unexpected(Error::New("contract range exceeds the duration picture"));
  }
  // Ordered by offset and then by line, so days come out in date order, and a line that hits a day
  // twice is listed once.
  std::map<std::int64_t, std::set<int>> found;
  Plan plan;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    const std::optional<std::int64_t> code = FrequencyCode(rules[i].Frequency);
    if (!code) {
      // An unknown frequency costs only its own line, which keeps its number; a fault found by
      // scanRule ends the whole call.
      plan.Warnings.push_back(Warning{line, fmt::format("Invalid Frequency in line {}", line)});
      continue;
    }
    // An end before the start gives no days, yet the loop goes on so that later lines can still
    // add their warnings.
    if (end.Number < start.Number) continue;
    const Scan scan{start, end.Number - start.Number,
                    [&found, line](std::int64_t offset) { found[offset].insert(line); }};
    TY_TRY(scanRule(scan, line, *code, months, rules[i]));
  }
  for (const auto& [offset, lines] : found) {
    plan.Days.push_back(
        ServiceDay{dateText(dayOf(start.Number + offset)), {lines.begin(), lines.end()}});
  }
  return plan;
}

Result<std::string> AddMonths(std::string_view start_text, int months) {
  const Result<Day> start = date(start_text);
  if (!start || months < 0 || months > kMaxMonthOffset) {
    return std::unexpected(Error::New("invalid contract month offset"));
  }
  const std::int64_t total = std::int64_t{start->Year} * 12 + (start->Month - 1) + months;
  const std::int64_t year = total / 12;
  const int month = static_cast<int>(total % 12) + 1;
  if (year > kMaxYear) {
    return std::unexpected(Error::New("contract date exceeds supported year"));
  }
  // Shortens the day to the target month: 2024-01-31 plus 1 month is 2024-02-29.
  const int day = std::min(start->Date, daysInMonth(year, month));
  return dateText(Day{static_cast<int>(year), month, day, 0});
}

Result<std::vector<BillingAmounts>> BillingInstallments(std::string_view total,
                                                        std::string_view tax,
                                                        std::string_view second_tax, int count) {
  if (count < 0 || count > kMaxInstallments) {
    return std::unexpected(Error::New("installments must be between 0 and 99"));
  }
  // Must come before the splits, which divide by the count.
  if (count == 0) return std::vector<BillingAmounts>{};
  TY_ASSIGN_OR_RETURN(const installmentSplit base, splitCents(total, count));
  TY_ASSIGN_OR_RETURN(const installmentSplit first, splitCents(tax, count));
  TY_ASSIGN_OR_RETURN(const installmentSplit second, splitCents(second_tax, count));
  std::vector<BillingAmounts> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    const std::int64_t b = last ? base.Last : base.Share;
    const std::int64_t t = last ? first.Last : first.Share;
    const std::int64_t o = last ? second.Last : second.Share;
    // Both taxes are contained in the base price. For 100.00 with 10.00 tax in 3 installments, the
    // base runs 33.33, 33.33, 33.34 and the tax 3.33, 3.33, 3.34, leaving 30.00 each time.
    TY_ASSIGN_OR_RETURN(const std::int64_t service, orders::MoneyNet({b}, {t, o}));
    out.push_back(BillingAmounts{.BasePrice = tessaly::decimal::Format(b, 2),
                                 .TaxTotal = tessaly::decimal::Format(t, 2),
                                 .OtherTax = tessaly::decimal::Format(o, 2),
                                 .ServicePrice = tessaly::decimal::Format(service, 2)});
  }
  return out;
}

Status Rule::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // A member that fails returns at once and leaves the object open, so the output is usable only
  // on success; the other writers below work alike.
  TY_TRY(json::WriteMember(out, "frequency", Frequency));
  TY_TRY(json::WriteMemberOmitEmpty(out, "weekdays", Weekdays));
  TY_TRY(json::WriteMemberOmitEmpty(out, "dates", Dates));
  out.EndObject();
  return {};
}

Result<Rule> Rule::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Rule rule;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Without an object the default value is returned and no error, as in the other readers below.
  if (!present) return rule;
  // The frequency is not checked here; Dates reports an unknown one as a warning.
  TY_TRY(json::ReadMember(tree, "frequency", rule.Frequency));
  TY_TRY(json::ReadMember(tree, "weekdays", rule.Weekdays));
  TY_TRY(json::ReadMember(tree, "dates", rule.Dates));
  return rule;
}

Status ServiceDay::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "date", Date));
  TY_TRY(json::WriteMember(out, "lines", Lines));
  out.EndObject();
  return {};
}

Result<ServiceDay> ServiceDay::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  ServiceDay day;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return day;
  TY_TRY(json::ReadMember(tree, "date", day.Date));
  // The lines are taken as read, without the sorting and merging that Dates applies to its own.
  TY_TRY(json::ReadMember(tree, "lines", day.Lines));
  return day;
}

Status Warning::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "line", Line));
  TY_TRY(json::WriteMember(out, "message", Message));
  out.EndObject();
  return {};
}

Result<Warning> Warning::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Warning warning;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return warning;
  TY_TRY(json::ReadMember(tree, "line", warning.Line));
  TY_TRY(json::ReadMember(tree, "message", warning.Message));
  return warning;
}

Status Plan::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "days", Days));
  // Warnings are left out when there are none, while the days are written even when empty.
  TY_TRY(json::WriteMemberOmitEmpty(out, "warnings", Warnings));
  out.EndObject();
  return {};
}

Result<Plan> Plan::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Plan plan;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return plan;
  TY_TRY(json::ReadMember(tree, "days", plan.Days));
  TY_TRY(json::ReadMember(tree, "warnings", plan.Warnings));
  return plan;
}

Status BillingAmounts::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "base_price", BasePrice));
  TY_TRY(json::WriteMember(out, "tax_total", TaxTotal));
  TY_TRY(json::WriteMember(out, "other_tax", OtherTax));
  TY_TRY(json::WriteMember(out, "service_price", ServicePrice));
  out.EndObject();
  return {};
}

Result<BillingAmounts> BillingAmounts::ReadJSON(const nlohmann::json& tree,
                                                std::string_view where) {
  BillingAmounts amounts;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return amounts;
  TY_TRY(json::ReadMember(tree, "base_price", amounts.BasePrice));
  TY_TRY(json::ReadMember(tree, "tax_total", amounts.TaxTotal));
  TY_TRY(json::ReadMember(tree, "other_tax", amounts.OtherTax));
  // The four amounts are not checked against each other; only BillingInstallments ties the service
  // price to the rest.
  TY_TRY(json::ReadMember(tree, "service_price", amounts.ServicePrice));
  return amounts;
}

}  // namespace quillstone::contracts
