// The definition of one legacy workspace folder: the product's
// storage-neutral definition made to open on the folder's DBF/CDX tables,
// and beside it the configuration of the DBF driver for that folder.
//
// Built afresh at every start, every live reopen after a restore and every
// restore's trial open, on the caller's task before the framework opens;
// it reads the folder and writes nothing.
#ifndef QUILLSTONE_TESSALYQS_APPLICATION_WORKSPACE_DEFINITION_H_
#define QUILLSTONE_TESSALYQS_APPLICATION_WORKSPACE_DEFINITION_H_

#include <memory>
#include <string>
#include <string_view>

#include "quillstone/catalog/catalog.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/definition.h"
#include "tessaly/runtime.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"

namespace quillstone::tessalyqs {

// What the framework opens one workspace with: the definition and the
// driver configuration beside it.
struct WorkspaceDefinition {
  tessaly::Definition Definition{};
  tessaly::store::zarerid::Driver Driver{};
};

// The product's definition for the workspace folder `dir` (an absolute
// path) with the command line's catalog options and contracts flag, and
// the driver configuration that serves it. `remote` says the program
// serves the network, where a user without any password cannot choose one
// at a first sign-in. The key normalizers of the driver are left to the
// caller.
tessaly::Result<WorkspaceDefinition> ZareridDefinition(const std::string& dir,
                                                       const catalog::Options& options,
                                                       bool contracts, bool remote);

// The same over a storage-neutral `definition` already built: its
// application must be an app::Custom, whose dictionary is edited in place.
// An entity without a legacy table of its name wraps the store's
// ErrSchema ("unknown QS work area"), as does a search key no order can
// serve (named "entity.key").
tessaly::Result<WorkspaceDefinition> zareridDefinitionFor(tessaly::Definition definition,
                                                          const std::string& dir, bool contracts,
                                                          bool remote = false);

// How the framework is to run on the workspace folder `dir`: through
// `driver` with the storage `access` ("shared-workspace" or
// "exclusive-workspace"), the workspace rights and the product's report
// output. The caller adds what its own run needs, such as the host.
tessaly::Config workspaceConfig(std::shared_ptr<tessaly::store::Driver> driver,
                                const std::string& dir, std::string_view access);

// The trial open of a restore's staged copy: the framework opened
// exclusively on the stage's workspace definition (inventory and contracts
// off, "$") with the workspace rights and the product's report output, and
// closed again, after which the ".tessaly" folder the open made in the
// stage is removed.
tessaly::Status zareridTrialOpen(const tessaly::Context& ctx, const std::string& stage);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_APPLICATION_WORKSPACE_DEFINITION_H_
