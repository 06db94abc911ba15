/*
 * Builds the display from records it only reads, in three separate steps. ProjectContractDisplay
 * settles the screen total, then looks for the technician and passes the name to JobStatus, and
 * joins the address last. Unreadable money or a status error ends the call, so no half-filled
 * display comes back.
 */
#include "quillstone/store/contract_display.h"

#include "quillstone/orders/money.h"
#include "quillstone/store/order_status.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::store {
namespace {

constexpr std::size_t kServiceAddressLength = 70;

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The first `count` characters of UTF-8 text.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut falls just
  // before a lead byte and splits no character. With "éa" and a count of 1, the cut comes at byte
  // 2 and keeps "é".
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == count) return text.substr(0, i);
  }
  return text;
}

// Separators are written even around empty fields, so four blank fields give ", , ,". The second
// trim is needed because the cut can fall right after a separator's blank.
std::string serviceAddress(const Values& values) {
  std::string address;
  for (const std::string_view field : {"STREET", "CITY", "STATE", "ZIP"}) {
    if (field != "STREET") address += ", ";
    address += withoutTrailingBlanks(Text(values, field));
  }
  return std::string(withoutTrailingBlanks(firstCharacters(address, kServiceAddressLength)));
}

Result<std::string> screenTotal(const std::vector<Record>& lines, const Values& contract) {
  std::vector<std::int64_t> prices;
  for (const Record& line : lines) {
    if (line.Deleted) continue;
    TY_ASSIGN_OR_RETURN(const std::int64_t price, orders::Money(Text(line.Values, "PRICE")));
    prices.push_back(price);
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t line_sum, orders::MoneySum(prices));
  TY_ASSIGN_OR_RETURN(const std::int64_t base, orders::Money(Text(contract, "BASE_PRICE")));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax, orders::Money(Text(contract, "TAX_TOTAL")));
  TY_ASSIGN_OR_RETURN(const std::int64_t other, orders::Money(Text(contract, "OTHER_TAX")));
  // With 100.00, 7.00 and 3.00 the inclusive total is 110.00: lines of 60.00 and 50.00 show
  // 110.00, a single line of 100.00 shows the base.
  TY_ASSIGN_OR_RETURN(const std::int64_t inclusive, orders::MoneySum({base, tax, other}));
  return tessaly::decimal::Format(inclusive == line_sum ? inclusive : base, 2);
}

}  // namespace

Result<OrderDisplay> ProjectContractDisplay(const std::vector<Record>& lines,
                                            const std::vector<Record>& technicians,
                                            std::string_view today, const Record& contract) {
  OrderDisplay display;
  TY_ASSIGN_OR_RETURN(display.ScreenTotal, screenTotal(lines, contract.Values));
  std::string tech;
  // The first live row decides even when its TECH is blank; later rows are not tried.
  for (const Record& row : technicians) {
    if (row.Deleted) continue;
    tech = tessaly::unicode::TrimSpace(Text(row.Values, "TECH"));
    break;
  }
  // A contract is never posted: its status names no invoice date.
  TY_ASSIGN_OR_RETURN(display.Status, JobStatus(contract, tech, today, ""));
  display.ServiceAddress = serviceAddress(contract.Values);
  return display;
}

}  // namespace quillstone::store
