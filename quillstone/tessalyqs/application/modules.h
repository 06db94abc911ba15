// The product's storage-neutral application definition: its dictionary of
// the legacy tables, with the hooks and named statements of its modules.
//
// For now every table enters as its plain storage entity with the link
// columns and keys of its chains, in a Custom application that has no
// hooks, no statements and no migrations; the options and the contracts
// flag do not yet change it. The files menu lists every table, although
// none is yet exposed with a form, so the framework's checks refuse it.
#ifndef QUILLSTONE_TESSALYQS_APPLICATION_MODULES_H_
#define QUILLSTONE_TESSALYQS_APPLICATION_MODULES_H_

#include "quillstone/catalog/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/definition.h"

namespace quillstone::tessalyqs {

// A fresh definition at every call; the errors are those of loading the
// legacy table catalog.
tessaly::Result<tessaly::Definition> DefinitionForModules(const catalog::Options& options,
                                                          bool contracts);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_APPLICATION_MODULES_H_
