// The window of a recurring contract: its first and last date, the
// duration and billing settings the user gave in the duration dialog, and
// with monthly billing the dates of the installments.
//
// Pure functions over text values; any thread may call them.
#ifndef QUILLSTONE_EDITOR_CONTRACT_WINDOW_H_
#define QUILLSTONE_EDITOR_CONTRACT_WINDOW_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::editor {

// The answer of the duration dialog.
struct contractDurationResult {
  std::int64_t Months = 0;
  bool Monthly = false;
  std::string FirstBillDate{};     // may be empty
  std::int64_t BillFrequency = 0;  // months between two billing dates
  std::int64_t Installments = 0;   // the number of billing dates

  friend bool operator==(const contractDurationResult&, const contractDurationResult&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<contractDurationResult> ReadJSON(const nlohmann::json& tree,
                                                          std::string_view where = "Duration");
};

// The duration dialog's texts and how it ended.
struct contractDuration {
  entry::Values Values{};
  bool Closed = false;
  bool Accepted = false;

  // The answer: MONTHLY "true" or "false", the counts whole numbers (absent
  // or empty is 0). Anything else, or a dialog still open, is
  // entry::ErrInvalidFormTransition.
  tessaly::Result<contractDurationResult> result() const;
};

// The contract window. JSON members "Start", "End", "Duration",
// "BillingDates".
struct contractResolvedWindow {
  std::string Start{};
  std::string End{};
  contractDurationResult Duration{};
  std::vector<std::string> BillingDates{};  // empty unless billed monthly

  friend bool operator==(const contractResolvedWindow&, const contractResolvedWindow&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<contractResolvedWindow> ReadJSON(const nlohmann::json& tree,
                                                          std::string_view where = "Window");
};

// The window of the dialog's texts for a contract starting on `first`. A
// cancelled dialog is a contract of 0 months without monthly billing, so
// that Escape generates no job at all.
tessaly::Result<contractResolvedWindow> ContractWindowFromGETs(std::string_view first,
                                                               const entry::Values& texts,
                                                               bool cancelled);

// The window of an answer: it ends two days before the first date's
// anniversary `Months` months on; billing date n is the first bill date
// plus BillFrequency x n months. Counts out of range (months and
// installments 0 to 99, frequency 0 to 9) and dates that cannot be
// computed are "invalid record".
tessaly::Result<contractResolvedWindow> resolveContractWindow(
    std::string_view first, const contractDurationResult& duration);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_CONTRACT_WINDOW_H_
