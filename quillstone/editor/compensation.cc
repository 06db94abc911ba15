/*
 * Carries compensation reviews between two sets of types, the entry model's and the commission
 * review's. A call turns the entry evaluation into a commission one, runs the commission
 * calculation on the caller's values, and turns the question it may raise back into an entry
 * question. No amount is worked out here, and nothing is kept between calls. A failure of the
 * calculation goes back to the caller as it is.
 */
#include "quillstone/editor/compensation.h"

#include <utility>

namespace quillstone::editor {

// `Input` is taken from the intent's values, not from the `values` that the two review functions
// pass on separately. `random` is moved in, so the result owns the generator.
commission::Evaluation commissionEvaluation(const entry::Evaluation& eval,
                                            commission::Random random) {
  commission::Evaluation out{.Field = eval.Field,
                             .Action = eval.Intent.Action,
                             .Input = eval.Intent.Values,
                             .Random = std::move(random)};
  // An evaluation may come without a state; the calling field, focus, approvals and details then
  // keep their defaults.
  if (eval.State) {
    out.CallingField = eval.State->CallingField;
    out.CallingFocus = eval.State->CallingFocus;
    out.Focus = eval.State->FocusSerial;
    out.Approved = eval.State->Approved;
    out.Details = eval.State->Details;
  }
  return out;
}

tessaly::Result<std::optional<entry::Question>> percentageCompensation(
    const entry::Evaluation& eval, entry::Values& values, std::string_view percentage_field,
    std::string_view amount_field, std::string_view target, std::string_view minimum_code,
    std::string_view excess_code, std::string_view pin, const commission::Exact& minimum,
    const commission::Exact& base, commission::Random random) {
  // `values` goes on by non-const reference, so whatever the review changes there is changed for
  // the caller. On an error the macro returns before any question is converted.
  TY_ASSIGN_OR_RETURN(auto question,
                      commission::Percentage(commissionEvaluation(eval, std::move(random)), values,
                                             percentage_field, amount_field, target, minimum_code,
                                             excess_code, pin, minimum, base));
  return commissionQuestion(question);
}

tessaly::Result<CompensationReviewed> calcCompensation(
    const entry::Evaluation& eval, entry::Values& values, std::string_view target,
    std::string_view minimum_code, std::string_view excess_code, std::string_view pin,
    const commission::Exact& amount, const commission::Exact& minimum,
    const commission::Exact& base, commission::Random random) {
  TY_ASSIGN_OR_RETURN(
      commission::Reviewed reviewed,
      commission::Calculate(commissionEvaluation(eval, std::move(random)), values, target,
                            minimum_code, excess_code, pin, amount, minimum, base));
  // The amount is returned whether or not there is a question, so a caller has to look at
  // `Question` before taking the amount as settled.
  return CompensationReviewed{.Amount = reviewed.Amount,
                              .Question = commissionQuestion(reviewed.Question)};
}

std::optional<entry::Question> commissionQuestion(
    const std::optional<commission::Question>& question) {
  if (!question) return std::nullopt;
  // Designated initializers have to follow the order in which entry::Question declares its
  // members. Options and inputs are left out here and appended below, as their element types
  // differ and need converting one by one.
  entry::Question out{.CancelChoice = question->CancelChoice,
                      .Title = question->Title,
                      .Default = question->Default,
                      .Code = question->Code,
                      .Message = question->Message,
                      .Key = question->Key};
  // Appending keeps the review's order of the choices.
  for (const commission::Choice& option : question->Options) {
    out.Options.push_back({.Value = option.Value, .Label = option.Label});
  }
  for (const commission::Input& input : question->Inputs) {
    out.Inputs.push_back({.MaxAbs = input.MaxAbs,
                          .Name = input.Name,
                          .Label = input.Label,
                          .Type = input.Type,
                          .Value = input.Value});
  }
  return out;
}

}  // namespace quillstone::editor
