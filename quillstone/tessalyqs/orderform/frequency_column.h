// The frequencies a workspace can store. A service line's FREQUENCY is
// worked with at one decimal up to 999.9, but the workspace's own column
// may be narrower: the legacy CO_LINES.FREQUENCY is N 2.0, which holds 1
// to 52 visits a year and none of 0.3, 0.5, 104, 165, 208, 260, 312 or
// 365. Such a frequency is refused where it is typed, and again at the
// save, with the codes this workspace can store, rather than failing the
// write of the contract.
//
// The column is asked of the store through the read statement
// "qs.contract.frequency_column" (its width and decimals), which the DBF
// workspace answers from the column it binds.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_FREQUENCY_COLUMN_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_FREQUENCY_COLUMN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kFrequencyColumnStatement = "qs.contract.frequency_column";

// The numeric column a workspace keeps FREQUENCY in.
struct frequencyColumn {
  std::int64_t Width = 5;
  std::int64_t Decimals = 1;
};

// The declaration of "qs.contract.frequency_column": no arguments, one
// row of the width and the decimals. The SQL store keeps N 5.1.
tessaly::store::Statement frequencyColumnStatement();

// Whether the column holds the frequency of `tenths` tenths of a visit a
// year: no more decimals than it has and its text within its width.
bool frequencyFits(const frequencyColumn& column, std::int64_t tenths);

// "" when the workspace's column holds the decimal `frequency` (a null or
// blank frequency is zero), else the refusal naming the listed
// frequencies it can store. The statement's errors are returned.
tessaly::Result<std::string> frequencyRefusal(const tessaly::Context& ctx,
                                              tessaly::store::Reader& reader,
                                              const tessaly::value::Value& frequency);

// The same check over the live service lines of a CONTRACT `draft`, as a
// validation error on FREQUENCY for the first line the column cannot hold.
tessaly::Status checkContractFrequencies(const tessaly::Context& ctx,
                                         tessaly::store::Reader& reader,
                                         const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_FREQUENCY_COLUMN_H_
