// Helpers of the workspace tests: copies of the DBF driver's legacy
// workspace in folders of their own, and the driver opened on them.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_TEST_UTIL_H_

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/app/application.h"
#include "tessaly/app/contract.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/definition.h"
#include "tessaly/engine/engine.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs::testing {

// A folder of the test's own, removed with everything in it.
class Folder : public tessaly::TempDir {
 public:
  Folder() : tessaly::TempDir("tessalyqs") {}

  // Writes `bytes` as the file `name` of the folder.
  void Write(std::string_view name, std::string_view bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  void Remove(std::string_view name) const { std::filesystem::remove_all(File(name)); }
};

// A copy of the legacy workspace: 19 tables with their CDX files, the slot
// file, the schedule settings and the company logo.
class WorkspaceCopy : public Folder {
 public:
  WorkspaceCopy() {
    std::filesystem::copy(QS_WORKSPACE, path(), std::filesystem::copy_options::recursive);
  }
};

// The dictionary of a definition's Custom application.
inline tessaly::dict::Dictionary& dictionaryOf(tessaly::Definition& definition) {
  return std::dynamic_pointer_cast<tessaly::app::Custom>(definition.App)->Definition;
}

// The database of the folder `dir` opened by `driver` for `dictionary`
// and its `statements` as the framework would, with the product's key
// normalizer, writable, made ready.
inline tessaly::Result<std::unique_ptr<tessaly::store::DB>> openWorkspace(
    tessaly::store::Driver& driver, const std::string& dir,
    const tessaly::dict::Dictionary& dictionary,
    std::span<const tessaly::store::Statement> statements) {
  tessaly::Context ctx = tessaly::Context::Background();
  std::unique_ptr<tessaly::store::Driver> normalized;
  if (const auto* capable = dynamic_cast<const tessaly::store::NormalizedDriver*>(&driver)) {
    normalized = capable->WithKeyNormalizers({std::make_shared<const SearchUpper>()});
  }
  tessaly::store::Driver& opener = normalized ? *normalized : driver;
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<tessaly::store::DB> db,
      opener.Open(ctx, {{"access", "exclusive-workspace"}, {"dir", dir}}, dictionary, statements));
  TY_TRY(db->Migrator().Apply(ctx, {}));
  return db;
}

// The rows a read statement gives in `tx`.
inline tessaly::Result<std::vector<std::vector<tessaly::value::Value>>> queryRows(
    tessaly::store::Tx& tx, std::string_view name, const std::vector<tessaly::value::Value>& args) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      tx.Query(tessaly::Context::Background(), name, args));
  std::vector<std::vector<tessaly::value::Value>> out;
  while (rows->Next()) out.push_back(rows->Values());
  TY_TRY(rows->Err());
  TY_TRY(rows->Close());
  return out;
}

// The engine over `db` for the application `custom`, as the program
// builds it: every entity hook and dialog of the application, the
// product's file rights and the time of `clock`.
inline tessaly::Result<std::unique_ptr<tessaly::engine::Engine>> applicationEngine(
    tessaly::store::DB* db, const std::shared_ptr<tessaly::app::Custom>& custom,
    const tessaly::Clock* clock) {
  namespace engine = tessaly::engine;
  const auto resolve = [custom](std::string_view owner) { return custom->Entity(owner); };
  tessaly::dict::Dictionary dictionary = custom->Definition;
  dictionary.files.clear();
  return engine::New(
      db, dictionary, std::make_shared<const FileRights>(), clock,
      {engine::WithDefaults(resolve), engine::WithSaveHooks(resolve),
       engine::WithEditGuards(resolve), engine::WithDisplays(resolve), engine::WithLookups(resolve),
       engine::WithDialogs([custom](std::string_view dialog) { return custom->Dialog(dialog); }),
       engine::WithDeletionPolicies([custom](std::string_view entity) {
         return tessaly::app::EntityOverridesFor(custom->Entity(entity));
       })});
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_TEST_UTIL_H_
