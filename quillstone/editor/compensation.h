// The compensation review spoken in the entry model, for the rules of the
// technician rows: the entry-model evaluation becomes the review's, and the
// review's question becomes an entry-model question.
#ifndef QUILLSTONE_EDITOR_COMPENSATION_H_
#define QUILLSTONE_EDITOR_COMPENSATION_H_

#include <optional>
#include <string_view>

#include "quillstone/commission/review.h"
#include "quillstone/entry/entry.h"

namespace quillstone::editor {

// The review's view of an entry-model evaluation, drawing from `random`.
commission::Evaluation commissionEvaluation(const entry::Evaluation& eval,
                                            commission::Random random = {});

// commission::Percentage over the entry model's values.
tessaly::Result<std::optional<entry::Question>> percentageCompensation(
    const entry::Evaluation& eval, entry::Values& values, std::string_view percentage_field,
    std::string_view amount_field, std::string_view target, std::string_view minimum_code,
    std::string_view excess_code, std::string_view pin, const commission::Exact& minimum,
    const commission::Exact& base, commission::Random random = {});

struct CompensationReviewed {
  commission::Exact Amount{};
  std::optional<entry::Question> Question{};
};

// commission::Calculate over the entry model's values.
tessaly::Result<CompensationReviewed> calcCompensation(
    const entry::Evaluation& eval, entry::Values& values, std::string_view target,
    std::string_view minimum_code, std::string_view excess_code, std::string_view pin,
    const commission::Exact& amount, const commission::Exact& minimum,
    const commission::Exact& base, commission::Random random = {});

// The entry-model form of a review question; nothing stays nothing.
std::optional<entry::Question> commissionQuestion(
    const std::optional<commission::Question>& question);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_COMPENSATION_H_
