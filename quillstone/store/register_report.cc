/*
 * Chooses and marks the orders of an invoice register and builds the text bands printed with
 * reports. InvoiceRegister sorts the orders by a key that depends on the mode, picks the
 * candidates by range, then walks them once, carrying the next expected invoice number and, in
 * mode "W", the latest work date. The band functions are independent of it and of each other; they
 * join record values into lines and share the helpers for trimming, city lines and letterheads.
 * Nothing is kept between calls.
 */
#include "quillstone/store/register_report.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/store/names.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {

namespace {

using tessaly::unicode::TrimSpace;

bool blank(std::string_view text) { return TrimSpace(text).empty(); }

std::string trimmedRight(const Values& values, std::string_view field) {
  return std::string(TrimTrailingBlanks(Text(values, field)));
}

// The integer a company code holds, 0 when it holds none.
int companyNumber(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  int number = 0;
  const auto [end, failure] =
      std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
  // Trailing text or a number too large gives 0, so "7A" is no company rather than company 7.
  if (failure != std::errc() || end != trimmed.data() + trimmed.size()) return 0;
  return number;
}

// Newlines and blanks removed from both ends of a block of lines.
std::string trimmedBlock(std::string_view block) {
  // Just the ends are cut. An address with an empty name line starts at its next line, while an
  // empty line in the middle stays.
  const std::size_t begin = block.find_first_not_of(" \n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = block.find_last_not_of(" \n");
  return std::string(block.substr(begin, end - begin + 1));
}

// One blank stands before the state and two before the ZIP, as in "SPRINGFIELD IL  62701". With no
// values at all three blanks remain, which trimmedBlock removes when the line ends a block.
std::string cityLine(const Values& values, std::string_view city, std::string_view state,
                     std::string_view zip) {
  return trimmedRight(values, city) + " " + Text(values, state) + "  " + Text(values, zip);
}

// Goes by letterheadCode, so a company without a number uses the letterhead of "01". A code that
// has none gives an empty text.
std::string letterhead(std::string_view company,
                       const std::map<std::string, std::string>& letterheads) {
  const auto found = letterheads.find(letterheadCode(company));
  return found == letterheads.end() ? std::string() : found->second;
}

// Both ends count. The comparison is by text and not by number, so "9" lies after "10"; numeric
// ranges need bounds of the same width as the values.
bool within(std::string_view text, std::string_view from, std::string_view to) {
  return from <= text && text <= to;
}

// The place of the field `name` among kRegisterFields.
consteval std::size_t registerField(std::string_view name) {
  const auto found = std::ranges::find(kRegisterFields, name);
  // In a consteval function reaching this throw stops the compilation, so a misspelt field cannot
  // survive to run time.
  if (found == kRegisterFields.end()) throw "not a field the register reads";
  return static_cast<std::size_t>(found - kRegisterFields.begin());
}

// These positions follow kRegisterFields by themselves if its order changes.
constexpr std::size_t kInvDate = registerField("INV_DATE");
constexpr std::size_t kInvoiceNo = registerField("INVOICE_NO");
constexpr std::size_t kWorkDate = registerField("WORK_DATE");
constexpr std::size_t kWorkTime = registerField("WORK_TIME");
constexpr std::size_t kScheduler = registerField("SCHEDULER");
constexpr std::size_t kPosted = registerField("POSTED");
constexpr std::size_t kVoided = registerField("VOIDED");
constexpr std::size_t kWorkTotal = registerField("WORK_TOTAL");
constexpr std::size_t kCancelRes = registerField("CANCEL_RES");
constexpr std::size_t kCompanyID = registerField("COMPANY_ID");

// One order of a register's orders, read by field.
struct registerOrder {
  // Borrowed, so the RegisterOrders must outlive each registerOrder made from it.
  const RegisterOrders* orders;
  std::size_t at;

  std::string_view operator[](std::size_t field) const { return orders->Text(at, field); }
  std::int64_t ID() const { return orders->ID(at); }
};

// The schedule order of mode "N": the slot as one character, "*" for ten
// and above so that it sorts before every digit.
char slotCharacter(registerOrder order, const std::optional<std::map<std::string, int>>& slots) {
  // Without a slot table, or with a time it does not list, the order sorts as slot 0, and so does
  // a negative slot below. Slots 10 and 12 both become "*" and are then ordered by scheduler.
  int slot = 0;
  if (slots) {
    const auto found = slots->find(std::string(order[kWorkTime]));
    if (found != slots->end()) slot = found->second;
  }
  if (slot >= 10) return '*';
  if (slot < 0) slot = 0;
  return static_cast<char>('0' + slot);
}

std::string registerKey(registerOrder order, std::string_view mode,
                        const std::optional<std::map<std::string, int>>& slots) {
  // "E" sorts by invoice date and "W" by invoice number. Any other mode gets the schedule key,
  // though InvoiceRegister picks candidates just for "E", "N" and "W".
  if (mode == "E") return std::string(order[kInvDate]);
  if (mode == "W") return std::string(order[kInvoiceNo]);
  std::string key(order[kWorkDate]);
  key += slotCharacter(order, slots);
  key += order[kScheduler];
  return key;
}

bool posted(registerOrder order) { return order[kPosted] == "true" && order[kVoided] != "true"; }

// The smallest and largest invoice number of the posted orders of
// positive total worked in the period; the smallest stays 100000 when
// there is none.
Result<std::pair<std::int64_t, std::int64_t>> invoiceRange(std::span<const registerOrder> sorted,
                                                           std::string_view from,
                                                           std::string_view to) {
  std::int64_t smallest = 100000;
  std::int64_t largest = -1;
  for (const registerOrder order : sorted) {
    if (!within(order[kWorkDate], from, to) || !posted(order)) continue;
    auto total = orders::Money(order[kWorkTotal]);
    // A total that cannot be read fails the whole register. It is read just for posted orders
    // worked in the period, so one outside them does not matter.
    if (!total) return std::unexpected(total.error());
    if (*total <= 0) continue;
    const std::int64_t number = registerInvoiceNumber(order[kInvoiceNo]);
    smallest = std::min(smallest, number);
    largest = std::max(largest, number);
  }
  return std::pair{smallest, largest};
}

// A parameter not given reads as empty; with an empty MODE the register has no marks.
std::string parameter(const std::map<std::string, std::string>& params, const std::string& name) {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

}  // namespace

std::int64_t registerInvoiceNumber(std::string_view text) {
  // Reads the number at the start and ignores what follows it, so "123A" gives 123, where
  // companyNumber would give 0. Text without a leading number gives 0.
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  // The sign is already gone and an unsigned read accepts no other, so "--5" gives 0.
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (failure != std::errc()) return 0;  // no digits, or more than 64 bits hold
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) return magnitude > kMax ? 0 : static_cast<std::int64_t>(magnitude);
  // The negative side reaches one further than the positive. That one magnitude does not fit the
  // signed type, so its value is returned directly instead of being negated.
  if (magnitude > kMax + 1) return 0;
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
}

Result<std::map<std::int64_t, RegisterMark>> InvoiceRegister(
    const RegisterOrders& orders, const std::map<std::string, std::string>& params,
    const std::optional<std::map<std::string, int>>& slots) {
  const std::string mode = parameter(params, "MODE");
  const std::string from = parameter(params, "FROM");
  const std::string to = parameter(params, "TO");

  std::vector<std::pair<std::string, registerOrder>> keyed;
  keyed.reserve(orders.size());
  for (std::size_t at = 0; at < orders.size(); ++at) {
    const registerOrder order{&orders, at};
    keyed.emplace_back(registerKey(order, mode, slots), order);
  }
  // Equal keys keep the order in which the orders came in.
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, registerOrder>::first);
  std::vector<registerOrder> sorted;
  sorted.reserve(keyed.size());
  for (const auto& entry : keyed) sorted.push_back(entry.second);
  keyed = {};

  std::map<std::int64_t, RegisterMark> marks;
  std::string lowest, highest;
  std::optional<std::int64_t> expected;  // the number that continues the sequence
  // In mode "W" the period does not select orders directly. It gives the smallest and largest
  // number posted in it, and the orders between those numbers are then candidates, even when
  // worked on other dates.
  if (mode == "W") {
    auto range = invoiceRange(sorted, from, to);
    if (!range) return std::unexpected(range.error());
    if (range->first == 100000) return marks;
    // Padded to five digits, 42 becoming "00042", because the range below is compared as text.
    lowest = fmt::format("{:05}", range->first);
    highest = fmt::format("{:05}", range->second);
    expected = range->first;
  }

  std::vector<registerOrder> candidates;
  if (mode == "E" || mode == "N" || mode == "W") {
    for (const registerOrder order : sorted) {
      const bool picked = mode == "E"   ? within(order[kInvDate], from, to)
                          : mode == "N" ? within(order[kWorkDate], from, to)
                                        : within(order[kInvoiceNo], lowest, highest);
      if (picked) candidates.push_back(order);
    }
  }
  // Past this point there is a first candidate, which the next lines read.
  if (candidates.empty()) return marks;

  // The sequence starts at the first candidate even if that order is skipped below. With an
  // unposted 100 first and a posted 101 next, 101 is starred.
  if (mode != "W") expected = registerInvoiceNumber(candidates.front()[kInvoiceNo]);
  std::string high(candidates.front()[kWorkDate]);
  const auto company = params.find("COMPANY");
  // An empty COMPANY or "00" stands for no filter. Otherwise it is compared with a two-digit code
  // such as "01".
  const bool oneCompany =
      company != params.end() && !company->second.empty() && company->second != "00";

  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const registerOrder order = candidates[position];
    // A skipped order moves neither the expected number nor the latest date. After 101, a voided
    // 102 leaves 102 expected, so 103 is starred.
    if (!posted(order) || !blank(order[kCancelRes])) continue;
    if (oneCompany && reportCompanyCode(order[kCompanyID]) != company->second) continue;
    const std::int64_t number = registerInvoiceNumber(order[kInvoiceNo]);
    std::string group(order[kWorkDate]);
    if (mode == "W") {
      // The orders come by invoice number here, so an earlier work date than the latest seen is
      // out of step. With work dates of the 5th, 7th and 6th the third is "Back Dated", and the
      // latest date stays the 7th.
      if (group < high) {
        group = "Back Dated";
      } else {
        high = group;
      }
    }
    // The result is keyed by ID, so Position is what preserves the register's order. It counts
    // skipped candidates too and can have gaps. A blank before the invoice means the number was
    // expected, a star that it was not.
    marks[order.ID()] = RegisterMark{
        .Invoice = (expected == number ? " " : "*") + std::string(order[kInvoiceNo]),
        .DateGroup = std::move(group),
        .Position = static_cast<std::int64_t>(position),
    };
    // The largest number has no successor. The empty value equals no number, so a following order
    // is starred instead of the addition overflowing.
    expected = number == std::numeric_limits<std::int64_t>::max()
                   ? std::nullopt
                   : std::optional<std::int64_t>(number + 1);
  }
  return marks;
}

std::string reportContact(const Values& values, bool billing) {
  const std::string salutation = Text(values, billing ? "BILL_SALUT" : "SALUTATION");
  const std::string first = Text(values, billing ? "BILL_FNAME" : "F_NAME");
  const std::string last = Text(values, billing ? "BILL_LNAME" : "L_NAME");
  std::string contact;
  // The salutation appears just with a name. A blank one still adds its separator, so the contact
  // then starts with a blank; likewise a blank last name leaves one at the end.
  if (!blank(first + last)) {
    contact += TrimTrailingBlanks(salutation);
    contact += ' ';
  }
  if (!blank(first)) {
    contact += TrimTrailingBlanks(first);
    contact += ' ';
  }
  if (!blank(last)) contact += TrimTrailingBlanks(last);
  return contact;
}

std::string reportCompanyCode(std::string_view company) {
  // A company without a number gives "00" here, while letterheadCode below turns it into "01".
  return fmt::format("{:02}", companyNumber(company));
}

std::string letterheadCode(std::string_view company) {
  const int number = companyNumber(company);
  return fmt::format("{:02}", number == 0 ? 1 : number);
}

std::map<std::string, std::string> HistoryBands(
    const Values& order, const Values* customer,
    const std::map<std::string, std::string>& letterheads) {
  std::string address;
  // A customer's account name is printed for commercial ones alone. For the others its line is
  // empty and trimmedBlock drops it, so the address begins with the contact.
  if (customer) {
    address = (Text(*customer, "COMMERCIAL") == "true" ? Text(*customer, "ACCT_NAME") : "") +
              "\n" + reportContact(*customer, false) + "\n" + Text(*customer, "STREET") + "\n" +
              cityLine(*customer, "CITY", "STATE", "ZIP");
  } else {
    address = Text(order, "BILL_TO") + "\n" + reportContact(order, true) + "\n" +
              Text(order, "BILL_ST") + "\n" + cityLine(order, "BILL_CITY", "BILL_STATE", "BILL_ZIP");
  }

  const Values none;
  // The list line takes its names and phone from the order but its place from the customer.
  // Without a customer the place parts are empty and their commas remain.
  const Values& place = customer ? *customer : none;
  const std::string list = trimmedRight(order, "BILL_TO") + " - " +
                           trimmedRight(order, "BILL_FNAME") + " " +
                           trimmedRight(order, "BILL_LNAME") + " " + Text(order, "BILL_PHONE") +
                           ", " + trimmedRight(place, "STREET") + ", " +
                           trimmedRight(place, "CITY") + ", " + Text(place, "STATE") + " " +
                           trimmedRight(place, "ZIP");
  return {
      {"H.LOGO", letterhead(Text(order, "COMPANY_ID"), letterheads)},
      {"H.ADDRESS", trimmedBlock(address)},
      {"H.LIST", list},
  };
}

std::string ReportCompanyHeader(const Values& header) {
  if (Text(header, "LUSEHEADER") != "true") return {};
  std::string text;
  for (const std::string_view field : {"COMPANY", "STREET", "STATEZIP", "LINE1", "LINE2", "SLOGAN"}) {
    const std::string line = Text(header, field);
    // Blank lines are left out and the newline is added between lines, so the header has no empty
    // lines of its own making.
    if (blank(line)) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

std::pair<std::string, std::string> CommissionBands(
    std::string_view company, const std::optional<Values>& party,
    const std::map<std::string, std::string>& letterheads) {
  std::string address;
  // Without a party the address stays empty, but the letterhead is still looked up and comes first
  // in the pair.
  if (party) {
    address = trimmedBlock(Text(*party, "ACCT_NAME") + "\n" + Text(*party, "STREET") + "\n" +
                           cityLine(*party, "CITY", "STATE", "ZIP"));
  }
  return {letterhead(company, letterheads), std::move(address)};
}

}  // namespace quillstone::store
