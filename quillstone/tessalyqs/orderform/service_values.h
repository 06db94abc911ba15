// The check of one service detail field of a line (AREA, ROOM_LEN,
// ROOM_WID, I_UNIT, QUANTITY, I_TIME, I_TAX, PRICE, and FREQUENCY on a
// Contract) against the line's pricing memory, with the recalculation of
// the fields that follow from it.
//
// Works on the line draft handed in (a copy of one line); any thread may
// run it on distinct drafts.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_VALUES_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_VALUES_H_

#include "quillstone/schema/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

// Checks the line field `eval.Field` of `line` (its value already merged
// in) and recalculates the line from its pricing memory. An accepted
// result patches the line fields it changed with typed values and the
// line's memory is updated; a refusal is a Message, and the line and its
// memory stay as they were. Errors are broken state only: an unknown
// field, a missing or invalid memory, a value that cannot be typed.
tessaly::Result<tessaly::entry::Result> ValidateServiceDetail(tessaly::record::Draft& line,
                                                              const schema::Table& lines,
                                                              const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_VALUES_H_
