/*
 * Builds the storage-neutral definition by handing both arguments to the layers' builder, whose
 * result or error passes through unchanged.
 */
#include "quillstone/tessalyqs/application/modules.h"

#include "quillstone/tessalyqs/application/layers.h"

namespace quillstone::tessalyqs {

tessaly::Result<tessaly::Definition> DefinitionForModules(const catalog::Options& options,
                                                          bool contracts) {
  return layeredDefinition(options, contracts);
}

}  // namespace quillstone::tessalyqs
