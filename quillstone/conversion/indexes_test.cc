/*
 * Checks the CREATE INDEX text that conversionSearchIndexes builds from an entity's search keys.
 * Each test makes a storage entity for one small table, binds it with keycodec::Bind and compares
 * the whole SQL string, so term order, quoting and spacing all count. No database is opened: the
 * tests fix what the text is, not how SQLite uses it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace keycodec = tessaly::store::keycodec;

const schema::Table kParts{.Name = "PARTS",
                           .Fields = {{.Name = "NAME", .Type = "C", .Width = 10},
                                      {.Name = "QTY", .Type = "N", .Width = 4}}};

// The storage entity of PARTS with its tie and the given keys.
dict::Entity partsWith(std::vector<dict::SearchKey> keys) {
  // compositionStorageEntity leaves the tie out, since tableConversion appends it later. It is
  // added by hand here so that a key can name it in its tie breaker.
  dict::Entity entity = compositionStorageEntity(kParts, "qs_ty_parts");
  entity.fields.push_back(dict::Field{.name = "qs_physical_tie",
                                      .column = "qs_physical_tie",
                                      .type = tessaly::value::Integer,
                                      .blank = "null"});
  entity.search_keys = std::move(keys);
  return entity;
}

tessaly::Result<std::string> indexesOf(const dict::Entity& entity, bool nullable_text) {
  TY_ASSIGN_OR_RETURN(keycodec::Model binding,
                      keycodec::Bind(dict::Dictionary{.entities = {entity}}, {}));
  return conversionSearchIndexes(kParts, entity, binding, nullable_text);
}

dict::SearchKey key(std::string name, std::string field, bool descending, std::string nulls,
                    std::vector<std::string> tie = {"id"}) {
  return dict::SearchKey{.name = std::move(name),
                         .parts = {{.field = std::move(field), .descending = descending}},
                         .nulls = std::move(nulls),
                         .tie_breaker = std::move(tie),
                         .indexed = true};
}

// A nullable column whose direction would put nulls at the wrong end of
// SQLite's order gets a null test before it; nothing else does.
TEST(SearchIndexesTest, NullTermsFollowTheNullOrderAndTheDirection) {
  struct Case {
    const char* name;
    dict::SearchKey key;
    bool nullable_text;
    const char* terms;
  };
  // SQLite sorts a null below every other value, so ascending order puts nulls first and
  // descending order puts them last. "first" with ASC and "last" with DESC therefore need no extra
  // term. For "first" with DESC, ("QTY" IS NULL) DESC puts the nulls, which test as 1, ahead of
  // the rest, which test as 0. Where the key's own field is id, the tie breaker does not repeat
  // it.
  const Case cases[] = {
      {"first desc nullable", key("k", "QTY", true, "first"), false,
       R"(("QTY" IS NULL) DESC,"QTY" DESC,"id" ASC)"},
      {"last asc nullable", key("k", "QTY", false, "last"), false,
       R"(("QTY" IS NULL) ASC,"QTY" ASC,"id" ASC)"},
      {"first asc nullable", key("k", "QTY", false, "first"), false, R"("QTY" ASC,"id" ASC)"},
      {"last desc nullable", key("k", "QTY", true, "last"), false, R"("QTY" DESC,"id" ASC)"},
      {"text not null", key("k", "NAME", true, "first"), false,
       R"("NAME" COLLATE BINARY DESC,"id" ASC)"},
      {"text nullable", key("k", "NAME", true, "first"), true,
       R"(("NAME" IS NULL) DESC,"NAME" COLLATE BINARY DESC,"id" ASC)"},
      {"id never", key("k", "id", true, "first"), true, R"("id" DESC)"},
      {"tie of record order", key("k", "NAME", false, "last", {"qs_physical_tie", "id"}), false,
       R"("NAME" COLLATE BINARY ASC,("qs_physical_tie" IS NULL) ASC,"qs_physical_tie" ASC,)"
       R"("id" ASC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT_TRUE leaves the whole test, so a case that yields no text stops the cases after it,
    // while a mere difference in the text lets them run.
    auto got = indexesOf(partsWith({c.key}), c.nullable_text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, std::string(R"(CREATE INDEX IF NOT EXISTS "qs_ty_parts_k" ON "qs_ty_parts"()") +
                        c.terms + ");");
  }
}

TEST(SearchIndexesTest, DerivedColumnsAreAlwaysNullable) {
  dict::SearchKey folded = key("k", "NAME", false, "last");
  // normalize has to be set before the entity is bound, because it is what gives the binding a
  // derived column for this key. canonicalColumns declares such columns without NOT NULL, so the
  // null test appears even though nullable_text is false.
  folded.parts[0].normalize = "fold";
  dict::Entity entity = partsWith({folded});
  auto binding = keycodec::Bind(dict::Dictionary{.entities = {entity}}, {});
  ASSERT_TRUE(binding) << binding.error().message();
  std::string derived = binding->Columns("PARTS").at(0).name;
  auto got = conversionSearchIndexes(kParts, entity, *binding, false);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, R"(CREATE INDEX IF NOT EXISTS "qs_ty_parts_k" ON "qs_ty_parts"((")" + derived +
                      R"(" IS NULL) ASC,")" + derived + R"(" COLLATE BINARY ASC,"id" ASC);)");
}

TEST(SearchIndexesTest, OnlyIndexedKeysOneStatementAfterAnother) {
  dict::SearchKey plain = key("plain", "NAME", false, "first");
  plain.indexed = false;
  // The unindexed key stands between the two indexed ones, so a gap or stray separator left in its
  // place would show.
  auto got = indexesOf(
      partsWith({key("a", "QTY", false, "first"), plain, key("b", "NAME", false, "first")}), false);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got,
            R"(CREATE INDEX IF NOT EXISTS "qs_ty_parts_a" ON "qs_ty_parts"("QTY" ASC,"id" ASC);)"
            R"(CREATE INDEX IF NOT EXISTS "qs_ty_parts_b" ON "qs_ty_parts"("NAME" COLLATE BINARY )"
            R"(ASC,"id" ASC);)");

  // With no indexed key the text is empty, and tableConversion can append it to its script
  // unchanged.
  auto none = indexesOf(partsWith({plain}), false);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, "");
}

}  // namespace
}  // namespace quillstone::conversion
