// The customer file: the CUSTOMER reference entity of the order header
// turned into a file of its own, with sort orders by last name, postal
// code and street over seek columns, search GETs, labels, choices, the
// field-entry bindings of the customer form rules, their Help lists, the
// form "customer" and its behaviour (customerView), and the migration that
// adds and keeps the seek columns in SQL storage.
//
// Runs once while the application definition is assembled.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_FILE_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_FILE_H_

#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// Changes `entity` (CUSTOMER, with its sort orders by_phone and by_name)
// in place, replaces its reference-field picture behaviour in
// `application` by a customerView record and returns migration 13, "QS
// Customer sort orders". Fails with "missing CUSTOMER" or "missing
// CUSTOMER.<field>" when the legacy table lacks what the file needs, with a
// definition error when CUSTOMER has another behaviour, and with the errors
// of binding the new sort orders.
tessaly::Result<tessaly::store::Migration> customerFile(tessaly::dict::Entity& entity,
                                                        tessaly::app::Custom& application);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_FILE_H_
