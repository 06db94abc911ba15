/*
 * Works out the pay that technician rows of an order still lack when it is posted, and puts it
 * into the draft. For every live row it looks up the technician, lets editor::unpricedPay compute
 * the missing wages and commission, and sends each amount through payUnderReview, which may ask
 * about a minimum and an excess. The answers come from the unit of work, and an error from it,
 * such as a question still open, ends the pass at that row. Reviewed amounts are written as
 * two-decimal money.
 */
#include "quillstone/tessalyqs/posting/technician_pay.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "quillstone/commission/percentage.h"
#include "quillstone/commission/review.h"
#include "quillstone/editor/technician.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/record.h"
#include "quillstone/tessalyqs/orders/commission_review.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/unicode.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using commission::rational;
using editor::PayFigure;
using editor::PayLimit;
using orders::Exact;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kDecisionPrefix = "qs.order.technician.";

// One amount of one row under review: whose it is and what it is held
// against.
struct payUnderReview {
  std::string row;   // "T001"
  std::string tech;  // the technician's name
  PayFigure figure = PayFigure::Wages;
  Exact minimum{};
  Exact base{};

  // The code tells apart limit, figure and row, so one row can have up to four questions open to
  // separate answers. The minimum on the wages of row T001 gives "tech_post_min_wages_T001".
  std::string code(std::string_view limit) const {
    return fmt::format("tech_post_{}_{}_{}", limit,
                       figure == PayFigure::Wages ? "wages" : "commission", row);
  }
  // The facts a question is pinned to: another amount, limit or
  // technician is another question.
  std::string key(const Exact& amount, const Exact& bound) const {
    return fmt::format("{}/{}/{}", tech, amount.Text(), bound.Text());
  }

  Result<tessaly::work::Answer> ask(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                    commission::Question question, PayLimit limit,
                                    const Exact& amount, const Exact& bound) const {
    // The question arrives with its code, key and choices; its message is replaced here with the
    // wording for this technician, figure and limit.
    question.Message = editor::TechnicianPayMessage(figure, limit, tech, amount, bound);
    TY_ASSIGN_OR_RETURN(const tessaly::work::Decision decision,
                        CompensationDecision(kDecisionPrefix, question));
    return unit.Require(ctx, decision);
  }

  // The minimum question, then the excess question, as the review of a
  // looked-up technician's pay asks them.
  Result<Exact> review(const tessaly::Context& ctx, tessaly::work::Unit& unit, Exact amount) const {
    if ((amount - minimum).Sign() < 0) {
      TY_ASSIGN_OR_RETURN(
          const tessaly::work::Answer answer,
          ask(ctx, unit, commission::MinimumQuestion(code("min"), key(amount, minimum)),
              PayLimit::Minimum, amount, minimum));
      // Cancelling, or pressing another button, keeps the amount below the minimum.
      if (!answer.Cancelled && answer.Button == "increase") amount = minimum;
    }
    // Tests the amount as the first question left it. With a minimum of 50 and a base of 30, wages
    // of 40 raised to 50 are then asked about as an excess of 50 over 30. An amount equal to a
    // limit raises no question.
    if ((amount - base).Sign() > 0) {
      TY_ASSIGN_OR_RETURN(const std::string rounded, orders::Format(amount, 2));
      TY_ASSIGN_OR_RETURN(
          const tessaly::work::Answer answer,
          ask(ctx, unit, commission::ExcessQuestion(code("excess"), key(amount, base), rounded),
              PayLimit::Commissionable, amount, base));
      if (!answer.Cancelled) {
        const auto entered = answer.Values.find("COMPENSATION");
        // An answer that was not cancelled must carry a decimal amount. A missing or null one is
        // an error, so it cannot pass for the computed pay or for no pay.
        if (entered == answer.Values.end() || entered->second.IsNull() ||
            entered->second.Kind() != value::Decimal) {
          return std::unexpected(Error::New("compensation amount missing"));
        }
        amount = rational(entered->second.String());
      }
    }
    return amount;
  }
};

// Goes through text with two decimals, so the draft holds the rounded amount and not the exact
// fraction. The line must have its values present.
Status putMoney(tessaly::record::Line& line, const char* field, const Exact& amount) {
  TY_ASSIGN_OR_RETURN(const std::string text, orders::Format(amount, 2));
  TY_ASSIGN_OR_RETURN((*line.Values)[field], value::ParseDecimal(text, 2));
  return {};
}

}  // namespace

Status PriceTechniciansAtPost(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                              tessaly::record::Draft& draft, const orders::Totals& totals) {
  std::vector<tessaly::record::Line>* lines = technicianLines(draft);
  if (lines == nullptr) return {};
  CanonicalTechnicianBackend backend(unit.W());
  // Every amount is held against the commissionable total of the whole order on its own; the pay
  // of several technicians is not added up.
  const Exact base = rational(totals.Commissionable);
  for (const std::size_t index : liveTechnicianIndices(draft)) {
    tessaly::record::Line& line = (*lines)[index];
    // The texts are taken before anything is written to the row, so wages put in below do not
    // alter how its commission was computed.
    const store::Values row = legacyTexts(line.Values);
    const std::string tech(tessaly::unicode::TrimSpace(store::Text(row, "TECH")));
    // Rows without a technician and over/short rows are passed over and get neither pay nor
    // questions.
    if (tech.empty() || overShortLine(line)) continue;
    TY_ASSIGN_OR_RETURN(const editor::PersonFound person, backend.OpeningOrderPerson(ctx, tech));
    // A technician who is not found gets a default figure for the rate and for both minimums, so
    // the lookup failing to match is not an error here.
    const auto rate = [&](const char* field) {
      return person.Found ? rational(store::Text(person.Record.Values, field)) : Exact();
    };
    const editor::UnpricedPay pay = editor::unpricedPay(row, rate("LABOR_RATE"), base);
    // The key comes from the row's index in the full list, not from its place among the live rows,
    // so question codes follow the list.
    const std::string key = technicianRowKey(index);
    if (pay.Wages) {
      const payUnderReview wages{
          .row = key, .tech = tech, .minimum = rate("MIN_LABOR"), .base = base};
      TY_ASSIGN_OR_RETURN(const Exact paid, wages.review(ctx, unit, *pay.Wages));
      TY_TRY(putMoney(line, "LABOR", paid));
    }
    if (pay.Commission) {
      const payUnderReview commission{.row = key,
                                      .tech = tech,
                                      .figure = PayFigure::Commission,
                                      .minimum = rate("MIN_COMM"),
                                      .base = base};
      TY_ASSIGN_OR_RETURN(const Exact paid, commission.review(ctx, unit, *pay.Commission));
      TY_TRY(putMoney(line, "TECH_COM", paid));
    }
  }
  return {};
}

}  // namespace quillstone::tessalyqs
