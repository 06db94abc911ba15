/*
 * Builds the title and the two-column address block of a costing sheet from an order's field
 * texts. CostingHeader settles first whether the order is posted, because that picks the number
 * and date in the title and also whether the block has a phone line. The block is gathered as
 * pairs of left and right texts, then measured, then padded, so the widest left text sets one
 * column for the whole block.
 */
#include "quillstone/store/costing.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "tessaly/base/unicode.h"

namespace quillstone::store {

namespace {

constexpr std::string_view kIndent = "    ";

// The parts trimmed, the empty ones dropped, joined by `separator`.
std::string joined(std::initializer_list<std::string> parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    const std::string_view trimmed = tessaly::unicode::TrimSpace(part);
    if (trimmed.empty()) continue;
    // The separator goes in only after earlier text, so an empty part leaves no double gap: " Mr.
    // ", "" and "Stone " give "Mr. Stone".
    if (!out.empty()) out += separator;
    out += trimmed;
  }
  return out;
}

std::string name(const Values& order, std::string_view salutation, std::string_view first,
                 std::string_view last) {
  return joined({Text(order, salutation), Text(order, first), Text(order, last)}, " ");
}

std::string cityLine(const Values& order, std::string_view city, std::string_view state,
                     std::string_view zip) {
  return joined({Text(order, city), Text(order, state), costingPostal(Text(order, zip))}, "  ");
}

std::size_t characters(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é", two bytes long,
  // is one character.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string costingPostal(std::string_view code) {
  while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
  const std::size_t length = characters(code);
  // Six to nine characters with a hyphen in sixth place: "12345-67" has eight and is cut,
  // "12345-6789" has ten and stays. Requiring six characters in the first six bytes makes code[5]
  // the sixth character.
  if (length > 5 && length < 10 && characters(code.substr(0, 6)) == 6 && code[5] == '-') {
    return std::string(code.substr(0, 5));
  }
  return std::string(code);
}

std::string costingAddresses(const Values& order, bool phones) {
  std::vector<std::array<std::string, 2>> lines = {
      {"Bill To:", "Site:"},
      {std::string(kIndent) + Text(order, "BILL_TO"),
       std::string(kIndent) + Text(order, "COMPANY")},
      {std::string(kIndent) + name(order, "BILL_SALUT", "BILL_FNAME", "BILL_LNAME"),
       std::string(kIndent) + name(order, "SALUTATION", "F_NAME", "L_NAME")},
      {std::string(kIndent) + Text(order, "BILL_ST"), std::string(kIndent) + Text(order, "STREET")},
      {std::string(kIndent) + cityLine(order, "BILL_CITY", "BILL_STATE", "BILL_ZIP"),
       std::string(kIndent) + cityLine(order, "CITY", "STATE", "ZIP")},
  };
  if (phones) {
    // Trimming the pair moves a lone work phone to the front, and leaves just the indent when both
    // are empty.
    const std::string site =
        Text(order, "PHONE") + std::string(kIndent) + Text(order, "WORK_PHONE");
    lines.push_back({std::string(kIndent) + Text(order, "BILL_PHONE"),
                     std::string(kIndent) + std::string(tessaly::unicode::TrimSpace(site))});
  }
  std::size_t width = 39;
  // A left text of 45 characters widens the column to 47. The width is thus at least two above
  // each left text, and the unsigned subtraction that pads the lines cannot wrap.
  for (const auto& line : lines) width = std::max(width, characters(line[0]) + 2);
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line[0];
    out.append(width - characters(line[0]), ' ');
    out += line[1];
  }
  return out;
}

CostingHeading CostingHeader(const Values& order, bool current) {
  std::string kind = "Job # ";
  std::string number = Text(order, "WORK_ORDER");
  std::string date = Text(order, "ORDER_DATE");
  const bool posted = Text(order, "POSTED") == "true";
  // Posting outranks ESTIMATE: a posted estimate is titled as an invoice.
  if (posted) {
    kind = "Invoice # ";
    number = Text(order, "INVOICE_NO");
    date = Text(order, "WORK_DATE");
  } else if (current && Text(order, "ESTIMATE") == "true") {
    kind = "Estimate # ";
  }
  return {.Title = "Estimated Costing Sheet for " + kind + number + " - " + date,
          .Addresses = costingAddresses(order, !posted)};
}

}  // namespace quillstone::store
