// The layers of the product's application definition, innermost first.
// Each layer calls the one inside it, stops with that layer's error, and
// otherwise adds its part to the definition it received: the catalog and
// the legacy adoption group; the help book, the reference files and the
// order layer; the order file; the postal and customer files; the
// calendars file; the contract storage; the contract module; and the
// notes, side tables, commands and final hook values of the order,
// customer, contract, line and notes entities. DefinitionForModules is the
// outermost layer.
//
// Builders only: they read no workspace files, open no storage and keep
// no state; each call makes a new application with its own lists, maps
// and records.
#ifndef QUILLSTONE_TESSALYQS_APPLICATION_LAYERS_H_
#define QUILLSTONE_TESSALYQS_APPLICATION_LAYERS_H_

#include "quillstone/catalog/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/definition.h"

namespace quillstone::tessalyqs {

// The Custom application with the catalog and the adoption group, the
// search normaliser and migration 1. "Catalog currency must be $ or £"
// for any currency but "$", "£" and empty (taken as "$").
tessaly::Result<tessaly::Definition> catalogAdoptionDefinition(const catalog::Options& options);
// The help book, the sources, routes and personnel files (migrations 2 to
// 4) and the order layer (migrations 5 to 11).
tessaly::Result<tessaly::Definition> preOrderDefinition(const catalog::Options& options);
// The order file and its search (migration 12).
tessaly::Result<tessaly::Definition> preCustomerDefinition(const catalog::Options& options);
// The postal-code and customer files (migration 13).
tessaly::Result<tessaly::Definition> preScheduleDefinition(const catalog::Options& options);
// The calendars file (migration 14).
tessaly::Result<tessaly::Definition> preContractDefinition(const catalog::Options& options);
// The contract storage (migration 15).
tessaly::Result<tessaly::Definition> contractStorageDefinition(const catalog::Options& options);
// The contract file, and with `contracts` its dialogs, statement, reports
// and menu entry (migration 16).
tessaly::Result<tessaly::Definition> contractModuleDefinition(const catalog::Options& options,
                                                              bool contracts);
// The notes, the side tables, the deletion marks, the commands and the
// final hook values (migrations 17 to 25).
tessaly::Result<tessaly::Definition> preOrderSortDefinition(const catalog::Options& options,
                                                            bool contracts);

// The outermost layer: the free-slot statements, the calendar dialogs,
// statements and windows, the order sort orders (migrations 26 and 27)
// and the frozen-marks migrations 28 and 29. The error of the order sort
// declaration comes without a definition.
tessaly::Result<tessaly::Definition> layeredDefinition(const catalog::Options& options,
                                                       bool contracts);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_APPLICATION_LAYERS_H_
