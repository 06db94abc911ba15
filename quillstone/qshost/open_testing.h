// The framework opened on a workspace copy the way the program opens it,
// through the product host's driver, for the host's tests, its browser
// tests' program and its benchmark. Header only.
#ifndef QUILLSTONE_QSHOST_OPEN_TESTING_H_
#define QUILLSTONE_QSHOST_OPEN_TESTING_H_

#include <memory>
#include <string>

#include "quillstone/legacy/register.h"
#include "quillstone/qshost/host.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/runtime.h"

namespace quillstone::qshost::testing {

// Opens the framework on the host's folder through the host's driver,
// with the contract file unless `contracts` is false, and keeping the
// catalog's stock as the program does with -inventory when `inventory`.
inline tessaly::Result<std::unique_ptr<tessaly::Runtime>> openRuntime(ZareridHost& host,
                                                                      bool remote,
                                                                      bool contracts = true,
                                                                      bool inventory = false) {
  legacy::Register();
  TY_ASSIGN_OR_RETURN(tessalyqs::WorkspaceDefinition built,
                      tessalyqs::ZareridDefinition(
                          host.Dir, {.Inventory = inventory, .Currency = "$"}, contracts, remote));
  return tessaly::Open(tessaly::Context::Background(), std::move(built.Definition),
                       tessalyqs::workspaceConfig(host.Driver(std::move(built.Driver)), host.Dir,
                                                  "shared-workspace"));
}

}  // namespace quillstone::qshost::testing

#endif  // QUILLSTONE_QSHOST_OPEN_TESTING_H_
