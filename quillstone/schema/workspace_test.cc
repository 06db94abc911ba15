// The catalog against the files of a real legacy workspace: every table's
// DBF field descriptors and CDX tags as the earlier release wrote them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "xbase/cdx/bag.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace quillstone::schema {
namespace {

// The folder with the legacy files, given by the macro QS_WORKSPACE as a text without a closing
// slash.
const std::string kWorkspace = QS_WORKSPACE;

// Turns the descriptors of one DBF file into the catalog's own field type, in file order, so the
// two lists can be compared directly. A file that cannot be opened is recorded as a failure and
// gives an empty list; the fatal ASSERT macros cannot be used in a function that returns a value.
std::vector<Field> descriptors(const std::string& name) {
  const std::string path = kWorkspace + "/" + name + ".DBF";
  auto table = xbase::Table::Open(xbase::Env::Default(), path, {.shared = true, .read_only = true});
  if (!table) {
    ADD_FAILURE() << path << ": " << table.error().message();
    return {};
  }
  std::vector<Field> fields;
  for (const xbase::Field& field : (*table)->fields()) {
    // The type is a single character in the file but a text in the catalog. Conversion is left
    // empty, as a descriptor supplies no value for it.
    fields.push_back({.Name = field.name,
                      .Type = std::string(1, field.type),
                      .Width = field.length,
                      .Decimals = field.decimals});
  }
  return fields;
}

// Reads the tags in the order of the bag. That order is part of the check, because the lists are
// compared element by element.
std::vector<Index> tags(const std::string& path) {
  auto file = xbase::Env::Default().OpenFile(path, {.writable = false});
  if (!file) {
    ADD_FAILURE() << path << ": " << file.error().message();
    return {};
  }
  // The bag takes over the opened file, which must not be used here afterwards.
  auto bag = xbase::cdx::Bag::Open(std::move(*file), {});
  if (!bag) {
    ADD_FAILURE() << path << ": " << bag.error().message();
    return {};
  }
  std::vector<Index> indexes;
  for (std::size_t i = 0; i < (*bag)->tag_count(); ++i) {
    const xbase::cdx::TagSpec& spec = (*bag)->tag(i).spec();
    indexes.push_back({.Tag = spec.name,
                       .Expression = spec.key_expression,
                       .Filter = spec.for_expression,
                       .Unique = spec.unique});
  }
  return indexes;
}

TEST(WorkspaceTest, CatalogMatchesTheFiles) {
  const Result<Catalog> catalog = Load();
  ASSERT_TRUE(catalog) << catalog.error().message();
  for (const Table& table : catalog->Tables) {
    // Adds the table's name to each failure in this round, including those raised inside the
    // helpers.
    SCOPED_TRACE(table.Name);
    std::vector<Field> want = table.Fields;
    // The conversion is the catalog's own addition, so it is removed from a copy before the
    // comparison.
    for (Field& field : want) field.Conversion.clear();
    EXPECT_EQ(descriptors(table.Name), want);

    const std::string cdx = kWorkspace + "/" + table.Name + ".CDX";
    // A table without indexes must have no CDX file at all; an empty one would fail too.
    if (table.Indexes.empty()) {
      EXPECT_FALSE(xbase::Env::Default().FileExists(cdx));
    } else {
      EXPECT_EQ(tags(cdx), table.Indexes);
    }
  }
}

}  // namespace
}  // namespace quillstone::schema
