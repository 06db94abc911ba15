// Helpers of the package's tests and benchmark: the DBF driver's legacy
// fixtures read in place, workspace copies, small tables with the legacy
// structures and tags, and a pinned clock. Free of GoogleTest.
#ifndef QUILLSTONE_LEGACY_TEST_UTIL_H_
#define QUILLSTONE_LEGACY_TEST_UTIL_H_

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/legacy/keys.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/base/fixed_clock.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "xbase/cdx/bag.h"
#include "xbase/order.h"
#include "xbase/session.h"
#include "xbase/table.h"

// The driver's loaders of its legacy fixtures, pointed at the driver's
// test data.
#pragma push_macro("TY_TESTDATA")
#undef TY_TESTDATA
#define TY_TESTDATA QS_DRIVER_TESTDATA
#include "tessaly/store/zarerid/legacy_test_util.h"
#pragma pop_macro("TY_TESTDATA")

namespace quillstone::legacy::testing {

namespace fs = std::filesystem;
using tessaly::Result;
using tessaly::Status;
using tessaly::store::zarerid::Driver;
using tessaly::store::zarerid::Index;

using tessaly::FixedClock;

// Noon on the day the tests call today, so that it is that day in every
// time zone from UTC-11 to UTC+11.
inline const FixedClock& TestClock() {
  using namespace std::chrono;
  static const FixedClock clock(tessaly::Instant(sys_days{2026y / 3 / 10} + 12h));
  return clock;
}
inline xbase::Date Today() { return xbase::DateFromCivil(2026, 3, 10); }

// Copies the legacy workspace into `dir`.
inline void CopyWorkspace(const std::string& dir) {
  fs::copy(std::string(QS_DRIVER_TESTDATA) + "/workspace", dir, fs::copy_options::recursive);
}

// The calendar's slot labels that the driver sends with every request.
inline std::vector<xbase::Value> TimeGroup() {
  const Driver driver = tessaly::store::zarerid::testing::legacyDriver();
  std::vector<xbase::Value> out;
  for (const std::string& label : driver.Variables.at("TIME_GROUP")) {
    out.push_back(xbase::Value::Character(label));
  }
  return out;
}

// The legacy dictionary and driver for `tables` only (all of them when
// empty), each entity named as its table, as maintenance names them.
inline std::pair<tessaly::dict::Dictionary, Driver> NamedAsTables(
    const std::set<std::string>& tables = {}) {
  tessaly::dict::Dictionary d = tessaly::store::zarerid::testing::legacyDictionary();
  Driver driver = tessaly::store::zarerid::testing::legacyDriver();
  std::map<std::string, tessaly::store::zarerid::Table> bound;
  std::erase_if(d.entities, [&](const tessaly::dict::Entity& e) {
    return !tables.empty() && !tables.contains(e.table);
  });
  for (tessaly::dict::Entity& e : d.entities) {
    if (auto found = driver.Tables.find(e.name); found != driver.Tables.end()) {
      bound[e.table] = std::move(found->second);
    }
    e.name = e.table;
  }
  driver.Tables = std::move(bound);
  return {std::move(d), std::move(driver)};
}

// The manifest tags of a legacy table as the driver plans them; none for
// a table the manifest does not have.
inline std::vector<Index> ManifestTags(const std::string& table) {
  std::vector<Index> out;
  const schema::Catalog catalog = schema::Load().value();
  const schema::Table* found = catalog.Table(table);
  if (found == nullptr) return out;
  for (const schema::Index& index : found->Indexes) {
    out.push_back({.Tag = index.Tag,
                   .Expression = index.Expression,
                   .Filter = index.Filter,
                   .Unique = index.Unique});
  }
  return out;
}

// Creates the manifest tags of `table` in the bag `bag` of `area`.
inline Status CreateManifestTags(xbase::WorkArea& area, const std::string& table,
                                 const std::string& bag) {
  for (const Index& index : ManifestTags(table)) {
    TY_TRY(area.OrdCreate({.bag = bag,
                           .tag = index.Tag,
                           .key = index.Expression,
                           .for_condition = index.Filter,
                           .unique = index.Unique}));
  }
  return {};
}

// A session whose expressions call the key functions and see TIME_GROUP.
inline std::unique_ptr<xbase::Session> KeySession() {
  xbase::Functions functions = xbase::Functions::Standard();
  AddKeyFunctions(functions);
  auto session = std::make_unique<xbase::Session>(xbase::Env::Default(), functions);
  session->variables().Set("TIME_GROUP", xbase::Value::Array(TimeGroup()));
  return session;
}

// One record of a generated table: values by field name, blank elsewhere.
struct Row {
  std::map<std::string, xbase::Value> values{};
  bool deleted = false;
};

// Writes the legacy table `table` into `dir` with its structure and its
// manifest tags, holding `rows`.
inline Status WriteLegacyTable(const std::string& dir, const std::string& table,
                               const std::vector<Row>& rows) {
  TY_ASSIGN_OR_RETURN(schema::Catalog catalog, schema::Load());
  const schema::Table* layout = catalog.Table(table);
  std::vector<xbase::Field> fields;
  for (const schema::Field& f : layout->Fields) {
    fields.push_back(
        {.name = f.Name, .type = f.Type[0], .length = f.Width, .decimals = f.Decimals});
  }
  const std::string base = dir + "/" + table;
  TY_TRY(xbase::Table::Create(xbase::Env::Default(), base + ".DBF", fields));
  std::unique_ptr<xbase::Session> session = KeySession();
  TY_TRY(session->UseArea(base + ".DBF", table, {.shared = false, .read_only = false}));
  xbase::WorkArea& area = *session->Current();
  for (const Row& row : rows) {
    TY_TRY(area.Append());
    for (const auto& [name, value] : row.values) TY_TRY(area.FieldPut(area.FieldPos(name), value));
    if (row.deleted) TY_TRY(area.Delete());
  }
  TY_TRY(CreateManifestTags(area, table, base + ".CDX"));
  return session->CloseAll();
}

// Every record of the table at `dbf`, its fields by name.
inline Result<std::vector<Row>> ReadTable(const std::string& dbf) {
  xbase::Session session;
  TY_TRY(session.UseArea(dbf, "READ", {.shared = true, .read_only = true}));
  xbase::WorkArea& area = *session.Current();
  TY_ASSIGN_OR_RETURN(std::uint32_t count, area.LastRec());
  std::vector<Row> out;
  for (std::uint32_t n = 1; n <= count; ++n) {
    TY_TRY(area.GoTo(n));
    Row row{.deleted = area.Deleted()};
    for (int pos = 1; pos <= static_cast<int>(area.fields().size()); ++pos) {
      TY_ASSIGN_OR_RETURN(row.values[area.fields()[pos - 1].name], area.FieldGet(pos));
    }
    out.push_back(std::move(row));
  }
  TY_TRY(session.CloseAll());
  return out;
}

// The database of the workspace `dir`, opened with `access` and made ready.
inline Result<std::unique_ptr<tessaly::store::DB>> OpenWorkspace(const std::string& access,
                                                                 const std::string& dir,
                                                                 const tessaly::dict::Dictionary& d,
                                                                 Driver driver) {
  const tessaly::Context ctx = tessaly::Context::Background();
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::DB> db,
                      driver.Open(ctx, {{"access", access}, {"dir", dir}}, d, {}));
  TY_TRY(db->Migrator().Apply(ctx, {}));
  return db;
}

// The request "maintenance" as the driver sends it over the tables `files`
// of the stage directory `dir`, each with its manifest tags.
inline nlohmann::json MaintenanceRequest(const std::string& dir,
                                         const std::vector<std::string>& files,
                                         const nlohmann::json& options,
                                         const std::string& progress) {
  nlohmann::json tags = nlohmann::json::object();
  for (const std::string& table : files) {
    tags[table] = nlohmann::json::array();
    for (const Index& index : ManifestTags(table)) {
      tags[table].push_back({{"Tag", index.Tag},
                             {"Expression", index.Expression},
                             {"Filter", index.Filter},
                             {"Unique", index.Unique}});
    }
  }
  nlohmann::json labels = nlohmann::json::array();
  for (const xbase::Value& label : TimeGroup()) labels.push_back(label.bytes());
  return {{"op", "maintenance"}, {"alias", "TY1"},      {"variables", {{"TIME_GROUP", labels}}},
          {"dir", dir},          {"files", files},      {"tags", tags},
          {"options", options},  {"progress", progress}};
}

// Every tag of the CDX file `bytes`, by tag name, with its entries in
// its order.
using TagEntries = std::map<std::string, std::vector<xbase::cdx::Entry>>;
inline Result<TagEntries> CdxEntries(const std::string& bytes) {
  TY_ASSIGN_OR_RETURN(auto bag,
                      xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(bytes), {}));
  TagEntries out;
  for (std::size_t i = 0; i < bag->tag_count(); ++i) {
    xbase::cdx::Tag& tag = bag->tag(i);
    std::vector<xbase::cdx::Entry>& entries = out[tag.name()];
    std::unique_ptr<xbase::cdx::Cursor> cursor = tag.NewCursor();
    TY_TRY(cursor->Top());
    while (cursor->Valid()) {
      entries.push_back({std::string(cursor->key()), cursor->recno()});
      TY_TRY(cursor->Next());
    }
  }
  return out;
}

// The manifest tags of `table`, built afresh over a copy of the DBF file
// `dbf` in `scratch`.
inline Result<TagEntries> FreshTags(const std::string& dbf, const std::string& table,
                                    const std::string& scratch) {
  const std::string copy = scratch + "/" + table + ".DBF";
  fs::copy_file(dbf, copy, fs::copy_options::overwrite_existing);
  fs::remove(scratch + "/" + table + ".CDX");
  std::unique_ptr<xbase::Session> session = KeySession();
  TY_TRY(session->UseArea(copy, table, {.shared = false, .read_only = false}));
  TY_TRY(CreateManifestTags(*session->Current(), table, scratch + "/" + table + ".CDX"));
  TY_TRY(session->CloseAll());
  return CdxEntries(tessaly::store::zarerid::testing::ReadBytes(scratch + "/" + table + ".CDX"));
}

}  // namespace quillstone::legacy::testing

#endif  // QUILLSTONE_LEGACY_TEST_UTIL_H_
