// Links the product's code into the DBF driver's request module: the
// index-key functions (keys.h) and the maintenance routine
// (maintenance.h). Without them no record of ORDERS, CUSTOMER or CONTRACT
// can be written, since every write computes every tag's key first.
#ifndef QUILLSTONE_LEGACY_REGISTER_H_
#define QUILLSTONE_LEGACY_REGISTER_H_

#include "tessaly/base/time.h"

namespace quillstone::legacy {

// Registers both with the process's module, once per process: call it
// before the first request. The maintenance takes today's date from
// `clock`, which must live as long as the process; only the first call
// counts.
void Register(const tessaly::Clock& clock = tessaly::SystemClock());

}  // namespace quillstone::legacy

#endif  // QUILLSTONE_LEGACY_REGISTER_H_
