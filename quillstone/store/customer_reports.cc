/*
 * Fills in what the customer reports need beyond the stored fields: prompt defaults, a phone mask
 * and derived columns. The derived columns join fixed-width pieces into sort keys and reformat the
 * postal code for print only, so the key keeps the stored dashes.
 */
#include "quillstone/store/customer_reports.h"

#include <algorithm>

#include "quillstone/store/order_labels.h"
#include "quillstone/store/record.h"
#include "quillstone/store/register_report.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {

namespace {

namespace expression = tessaly::expression;

int widthOf(const std::map<std::string, int>& widths, const std::string& field) {
  const auto found = widths.find(field);
  return found == widths.end() ? 0 : found->second;
}

// A short code, or one whose seventh place is a blank, is printed with
// blanks for its dashes: 123-45 as "123 45".
std::string printedPostcode(std::string zip) {
  // The length test comes first because it guards zip[6]. 12345-6789 has a 6 in the seventh place
  // and keeps its dash; 12345- 678 has a blank there and prints as "12345  678".
  if (zip.size() < 7 || zip[6] == ' ') std::ranges::replace(zip, '-', ' ');
  return zip;
}

}  // namespace

void CustomerReportDefaults(tessaly::report::definition::Definition& report,
                            std::string_view first, std::string_view last,
                            std::string_view version, bool merged) {
  for (auto& parameter : report.Parameters) {
    // CUSTOMER_LIST fails only these two postal tests and still gets its version and MATCH
    // settings from the branches below.
    if (report.ID != "CUSTOMER_LIST" && parameter.Name == "ZIP_FROM") {
      parameter.Default = first;
    } else if (report.ID != "CUSTOMER_LIST" && parameter.Name == "ZIP_TO") {
      parameter.Default = last;
    } else if (parameter.Name == "MERGE_VERSION") {
      parameter.Default = version;
    } else if (parameter.Name == "MATCH" && !merged) {
      parameter.Hidden = true;
      parameter.Choices = {{.Value = "N", .Title = "No"}};
    }
  }
}

std::string CustomerPhonePicture(bool profile, std::string_view country) {
  if (!profile) return "@K!";
  // Only these exact spellings match after trimming, so "u.k." gets the plain picture and an empty
  // country the digit mask.
  const std::string upper = tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(country));
  if (upper == "U.K." || upper == "AUSTRALIA" || upper == "NEW ZEALAND") return "@K!";
  return "@K (999)999-9999";
}

std::map<std::string, expression::Value> CustomerReportDerived(
    const std::map<std::string, std::optional<std::string>>& values, std::string_view today,
    const std::map<std::string, int>& widths) {
  const Values& texts = values;
  // Fixed widths start the second piece at the same place in every key, so comparing keys compares
  // the last name, or the postal code, first.
  auto fitted = [&](const std::string& field) {
    return reportFixed(Text(texts, field), widthOf(widths, field));
  };
  std::map<std::string, expression::Value> out;
  out["R.CONTACT"] = expression::Text(reportContact(texts, false));
  out["R.NAME_KEY"] = expression::Text(fitted("L_NAME") + fitted("F_NAME"));
  out["R.ZIP_KEY"] = expression::Text(fitted("ZIP") + fitted("CITY"));
  out["R.POSTCODE"] = expression::Text(printedPostcode(Text(texts, "ZIP")));
  out["R.TODAY"] = expression::Date(std::string(today));
  return out;
}

}  // namespace quillstone::store
