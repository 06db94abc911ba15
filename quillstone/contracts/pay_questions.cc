/*
 * Turns recorded answers into settled pay by asking the review about one row at a time. The walk
 * settles a row with the choice built so far; if a question comes back, it looks for an approval
 * under that question's code and key. A match is folded into the row's choice and the row is
 * settled again, while anything else hands the question out. A row is left once nothing in it is
 * open, and after the last row the choices are resolved together into the policy.
 */
#include "quillstone/contracts/pay_questions.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "quillstone/store/errors.h"

namespace quillstone::contracts {
namespace {

using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The largest compensation the dialog takes, in cents.
constexpr std::int64_t kCompensationMaxAbs = 9999999;

Error invalid() { return Error(store::ErrInvalid); }

bool isMinimum(std::string_view kind) {
  return kind == kPayMinimumWages || kind == kPayMinimumCommission;
}
bool isExcess(std::string_view kind) {
  return kind == kPayExcessWages || kind == kPayExcessCommission;
}
// Meant for the four amount kinds; any other kind would read as "commission", so callers test
// isMinimum or isExcess first.
std::string_view figure(std::string_view kind) {
  return kind == kPayMinimumWages || kind == kPayExcessWages ? "wages" : "commission";
}

// Instance counts from zero and the title from one, so Instance 0 reads "Generated job 1".
entry::Question entryQuestion(const ContractGeneratedPayQuestion& asked, std::string code) {
  entry::Question out{.Title = fmt::format("Generated job {} · {} · {}", asked.Instance + 1,
                                           asked.Date, asked.Name),
                      .Code = std::move(code),
                      .Key = asked.Key};
  if (isMinimum(asked.Kind)) {
    out.Message = fmt::format(
        "Calculated {} {} is below the Personnel minimum {} for this job's actual services. "
        "Increase it?",
        figure(asked.Kind), asked.Amount, asked.Minimum);
    out.Options = {{"increase", "Increase to minimum"}, {"keep", "Keep calculated amount"}};
    out.Default = "increase";
    // Cancelling gives the answer that leaves the calculated pay alone, although the default
    // button raises it.
    out.CancelChoice = "keep";
  } else if (isExcess(asked.Kind)) {
    out.Message = fmt::format(
        "Calculated {} {} exceeds this job's commissionable service total {}. Enter the amount "
        "to use; Cancel keeps the calculation.",
        figure(asked.Kind), asked.Amount, asked.Base);
    out.Options = {{"apply", "Use compensation"}, {"keep", "Keep calculated amount"}};
    // The limit is in cents, so 9999999 admits 99999.99. The field starts at the calculated
    // amount.
    out.Inputs = {entry::QuestionInput{.MaxAbs = kCompensationMaxAbs,
                                       .Name = std::string(kPayCompensationInput),
                                       .Label = "Compensation",
                                       .Type = "decimal",
                                       .Value = asked.Amount}};
    out.Default = "apply";
    out.CancelChoice = "keep";
  } else {
    // Missing-personnel and conflicts questions arrive with their whole text. Cancelling leads to
    // the technician, so neither is accepted by closing the dialog.
    out.Message = asked.Message;
    out.Options = {{"continue", "Continue"}, {"review", "Review technician"}};
    out.Default = "continue";
    out.CancelChoice = "review";
  }
  return out;
}

// Finds the row's choice or appends a blank one, which keeps choices in the order rows were first
// answered. Appending may move the vector, so the reference holds only until the next append.
ContractGeneratedPayChoice& choiceOf(std::vector<ContractGeneratedPayChoice>& choices,
                                     const ContractGeneratedPayQuestion& asked) {
  const auto found = std::find_if(choices.begin(), choices.end(), [&](const auto& choice) {
    return choice.Instance == asked.Instance && choice.TemplateRow == asked.TemplateRow;
  });
  if (found != choices.end()) return *found;
  return choices.emplace_back(
      ContractGeneratedPayChoice{.Instance = asked.Instance, .TemplateRow = asked.TemplateRow});
}

// The entered compensation of `code`, empty when none was entered.
std::string entered(const editor::ContractAnswers& answers, const std::string& code) {
  const auto details = answers.Details.find(code);
  if (details == answers.Details.end()) return "";
  const auto amount = details->second.find(std::string(kPayCompensationInput));
  if (amount == details->second.end() || !amount->second) return "";
  return *amount->second;
}

// Records one answer in the part of the choice its kind owns. Compensation is stored as text
// without being parsed here; an amount that does not fit is refused by the review.
Status apply(ContractGeneratedPayChoice& choice, std::string_view kind, std::string_view answer,
             const std::string& compensation) {
  const auto either = [&](std::string_view yes, std::string_view no,
                          std::optional<bool>& field) -> Status {
    if (answer != yes && answer != no) return std::unexpected(invalid());
    // A refusal is stored as false, not left absent, because an absent value would open the same
    // question again.
    field = answer == yes;
    return {};
  };
  const auto amount = [&](std::optional<std::string>& field) -> Status {
    if (answer != "apply" && answer != "keep") return std::unexpected(invalid());
    // Keeping the calculation is stored as empty text, which still counts as answered. Applying
    // with nothing entered therefore has the same effect.
    field = answer == "apply" ? compensation : "";
    return {};
  };
  if (kind == kPayConflicts || kind == kPayMissingPersonnel) {
    if (answer != "continue") return std::unexpected(invalid());
    (kind == kPayConflicts ? choice.Conflicts : choice.MissingPersonnel) = true;
    return {};
  }
  if (kind == kPayMinimumWages) return either("increase", "keep", choice.IncreaseWages);
  if (kind == kPayMinimumCommission) return either("increase", "keep", choice.IncreaseCommission);
  if (kind == kPayExcessWages) return amount(choice.Wages);
  if (kind == kPayExcessCommission) return amount(choice.Commission);
  return std::unexpected(invalid());
}

}  // namespace

// The code holds no amounts, so it stays the same when they change; the key tells such questions
// apart.
std::string contractPayCode(const ContractGeneratedPayQuestion& question) {
  return fmt::format("contract_pay_{}_{}_{}", question.Instance, question.TemplateRow,
                     question.Kind);
}

Result<ContractPayStep> ReviewContractPay(const contractAssignmentReview& review,
                                          editor::ContractAnswers& answers) {
  return ContractPayWalk(review).Advance(answers);
}

Result<ContractPayStep> ContractPayWalk::Advance(editor::ContractAnswers& answers) {
  const std::vector<contractGeneratedTechnicianReview>& rows = review_->Rows;
  // A review whose answers never settle it ends as invalid.
  const std::size_t limit = 6 * rows.size() + 1;
  const ContractGeneratedPayChoice unanswered;
  for (; row_ < rows.size(); ++row_) {
    // One answer can open another question on the same row: wages of 30.00 raised to a minimum of
    // 40.00 may then exceed a total of 35.00.
    for (;;) {
      const auto own = std::find_if(choices_.begin(), choices_.end(), [&](const auto& choice) {
        return choice.Instance == rows[row_].Instance &&
               choice.TemplateRow == rows[row_].TemplateRow;
      });
      TY_ASSIGN_OR_RETURN(const std::optional<ContractGeneratedPayQuestion> open,
                          review_->Settle(row_, own == choices_.end() ? unanswered : *own));
      if (!open) break;
      const ContractGeneratedPayQuestion& asked = *open;
      std::string code = contractPayCode(asked);
      const auto approved = answers.Approved.find(code);
      // An approval given for another key counts as unanswered, so changed amounts are asked about
      // again.
      if (approved == answers.Approved.end() || approved->second != asked.Key) {
        return ContractPayStep{.Question = entryQuestion(asked, std::move(code))};
      }
      const auto chosen = answers.Approved.find(code + "_choice");
      const std::string answer = chosen == answers.Approved.end() ? "" : chosen->second;
      // Handled before apply, so the choices and the current row stay as they were and the next
      // Advance meets the same question.
      if (answer == "review") {
        answers.Approved.erase(code);
        answers.Approved.erase(code + "_choice");
        return ContractPayStep{.ReviewRow = asked.TemplateRow + 1};
      }
      TY_TRY(apply(choiceOf(choices_, asked), asked.Kind, answer, entered(answers, code)));
      // Six kinds for each row set the bound: with one row the limit is 7, so six answers pass and
      // a seventh is refused.
      if (++applied_ >= limit) return std::unexpected(invalid());
    }
  }
  // Rows were settled singly until here; this checks the whole set of choices and yields the
  // fingerprint that the policy carries.
  TY_ASSIGN_OR_RETURN(const ContractGeneratedPayResolution resolution, review_->Resolve(choices_));
  if (resolution.Question) return std::unexpected(invalid());
  return ContractPayStep{.Policy = ContractGeneratedPayPolicy{.Review = review_->Fingerprint,
                                                              .Fingerprint = resolution.Fingerprint,
                                                              .Choices = choices_}};
}

}  // namespace quillstone::contracts
