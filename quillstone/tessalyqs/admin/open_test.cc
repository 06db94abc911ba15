/*
 * Opens a copied legacy workspace in two ways, once through the framework with the workspace's own
 * definition and driver, once through the trial open, and checks that both succeed. Each test has
 * its own copy and registers the legacy pieces before opening.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/admin/workspace.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/runtime.h"

namespace quillstone::tessalyqs {
namespace {

const tessaly::Context kCtx = tessaly::Context::Background();

TEST(WorkspaceOpen, TheFrameworkOpensALegacyWorkspaceWithEveryStatementBound) {
  testing::WorkspaceCopy copy;
  legacy::Register();
  auto built = ZareridDefinition(copy.path(), {.Currency = "$"}, true, false);
  ASSERT_TRUE(built) << built.error().message();
  // Definition is moved and Driver copied from the same result; they are separate members, so the
  // order in which the arguments are evaluated does not matter.
  auto runtime = tessaly::Open(
      kCtx, std::move(built->Definition),
      workspaceConfig(std::make_shared<tessaly::store::zarerid::Driver>(built->Driver), copy.path(),
                      "shared-workspace"));
  ASSERT_TRUE(runtime) << runtime.error().message();
  EXPECT_TRUE((*runtime)->Close());
}

TEST(WorkspaceOpen, TheTrialOpenOfAStagedCopyLeavesNoPrivateFolder) {
  testing::WorkspaceCopy copy;
  legacy::Register();
  auto opened = zareridTrialOpen(kCtx, copy.path());
  EXPECT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(std::filesystem::exists(copy.File(".tessaly")));
}

}  // namespace
}  // namespace quillstone::tessalyqs
