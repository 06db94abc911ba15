// The technician rows of an Order made ready for the write: blank new
// lines dropped, at most nine kept, every stored row unchanged since it
// was read, every reviewed technician still the same Personnel record with
// the same availability, the order's stamps in each row, every value in
// its legacy stored form and the kept rows numbered.
//
// Runs in the caller's save, over its reader; writes nothing but the
// draft, and the draft only when everything passed.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_SAVE_H_
#define QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_SAVE_H_

#include "quillstone/editor/technician.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// Replaces the draft's "order_technicians" lines by the prepared ones, or
// fails and leaves the draft as it was.
tessaly::Status PrepareOrderTechnicianSave(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader,
                                           tessaly::record::Draft& draft);

// The product's technician draft of one line; the rule memory's facts only
// for a live named row that is not the over/short row, whose memory must
// be there ("review technician row before Save: …").
tessaly::Result<editor::OrderTechnicianDraft> technicianDraft(const tessaly::record::Line& line);

// The order's number, date, time and company (where TE_LINES has such a
// field) and an empty TE_TYPE into the row's values.
void stampOrderTechnician(tessaly::record::ValueMap& row, const tessaly::record::ValueMap& order,
                          const schema::Table& technicians);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_SAVE_H_
