// The dictionary validator, shared by the files that hold its checks:
// validate.cc (the order of all checks; entities, fields, keys, record
// order, virtual keys, search GETs), validate_links.cc (relations, forms,
// files menu, lookups, dialogs, scroll windows) and validate_calculated.cc
// (nonstored and calculated fields). Private to the package.
#ifndef TESSALY_DICT_VALIDATOR_H_
#define TESSALY_DICT_VALIDATOR_H_

#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"

namespace tessaly::dict::dict_internal {

bool contains(const std::vector<std::string>& names, std::string_view name);

// The field of `entity` named `name`, the last one when two share it; null
// when there is none.
const Field* fieldNamed(const Entity& entity, std::string_view name);
const SearchKey* searchKeyNamed(const Entity& entity, std::string_view name);

class validator {
 public:
  explicit validator(const Dictionary& dictionary) : dictionary_(dictionary) {}

  // Runs every check in order and gives the problems found.
  std::vector<Error> Run() &&;
  // Checks one dialog against `entities` alone.
  std::vector<Error> RunDialog(const std::vector<Entity>& entities, const Dialog& dialog) &&;

 private:
  // Appends "dict: " and the formatted message.
  template <class... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    problems_.push_back(Error::New("dict: " + fmt::format(format, std::forward<Args>(args)...)));
  }
  // Reports an empty name, or a name met before in the same scope.
  void unique(std::string_view what, std::string_view name, bool seen);

  // The entity filed under `name` (the later of two that share it).
  const Entity* entity(std::string_view name) const;
  const Relation* relation(std::string_view name) const;
  // True when `name` is a field of the entity or a virtual field of one of
  // its one-to-one relations.
  bool fieldOrVirtual(const Entity& entity, std::string_view name) const;

  // validate.cc
  void checkEntities();
  void checkEntity(const Entity& entity);
  void checkField(const std::string& context, const Field& field);
  void checkChoices(const std::string& context, const Field& field);
  void checkSearchKey(const Entity& entity, const SearchKey& key);
  void checkRecordOrder(const Entity& entity);
  void checkVirtualKeys(const Entity& entity);
  void checkSearchGets(const Entity& entity);

  // validate_links.cc
  void checkRelations();
  void checkRelation(const Relation& relation);
  void checkOneToOneVirtualFields();
  void checkForms(const Entity& entity);
  void checkRegion(const std::string& context, const Entity& entity, const Region& region,
                   std::set<std::string>& placed);
  void checkLines(const std::string& context, const Entity& entity, const Lines& lines);
  void checkFilesMenu();
  void checkNotes(const File& file);
  void checkLookup(const std::string& context, const Field& owner, const Lookup& lookup);
  void checkDialogs();
  void checkDialog(const Dialog& dialog);
  void checkScrollWindows(const Entity& entity, const Form& form);

  // validate_calculated.cc
  void checkCalculated();
  void checkNonstoredField(const Entity& entity, const Field& field);
  void compileCalculations(const Entity& entity);
  void checkLookupSources();

  const Dictionary& dictionary_;
  std::vector<Error> problems_;
  // Names filed as the checks meet them; a later entry of a name wins.
  std::map<std::string, const Entity*, std::less<>> entities_;
  std::map<std::string, const Relation*, std::less<>> relations_;
  // Entity name -> the virtual fields of its one-to-one relations.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> virtual_fields_;
};

}  // namespace tessaly::dict::dict_internal

#endif  // TESSALY_DICT_VALIDATOR_H_
