// The product's storage-neutral application definition: its dictionary of
// the legacy tables, with the hooks, dialogs, named statements, windows
// and migrations of its modules, built by the definition's layers.
#ifndef QUILLSTONE_TESSALYQS_APPLICATION_MODULES_H_
#define QUILLSTONE_TESSALYQS_APPLICATION_MODULES_H_

#include "quillstone/catalog/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/definition.h"

namespace quillstone::tessalyqs {

// A fresh definition at every call, the outermost of the layers; the
// first error of a layer ends the build.
tessaly::Result<tessaly::Definition> DefinitionForModules(const catalog::Options& options,
                                                          bool contracts);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_APPLICATION_MODULES_H_
