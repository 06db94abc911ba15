// The product's refusals as the web API answers them: what the record
// rules of the product refuse (a field's value, a record changed since it
// was read, a request the rules cannot take, a right missing) reaches the
// user with its reason, beside the field it names or on the whole record,
// wherever the framework meets it: a save, a delete or restore, a window.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_REFUSALS_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_REFUSALS_H_

#include <optional>
#include <string>

#include "tessaly/base/error.h"
#include "tessaly/web/server.h"

namespace quillstone::tessalyqs {

// Each field's message of a validation error beside its field (422); on
// the whole record, the kind's text of a record changed meanwhile (409),
// the reason of any other invalid record (422, the reason without its
// leading "invalid record: "), and the texts of a missing right (403) and
// a missing record (404). None for any other error.
std::optional<tessaly::web::Refusal> ProductRefusal(const tessaly::Error& err);

// A refusal of the record as a whole whose message is `reason`, the text
// the user is answered; it wraps the product's invalid-record error.
tessaly::Error Refused(std::string reason);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_REFUSALS_H_
