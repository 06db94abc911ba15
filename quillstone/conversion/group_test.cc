/*
 * Checks how groups are built and how their steps run, using conversions made of bare names and
 * placeholder SQL that is never executed. Small helpers make a member, a valid group and a step
 * that writes its name to a log; the tests then compare error texts, the order of the merged parts
 * and the log. Steps that share a log append to the same vector, which is how the tests see which
 * of them ran and where a run stopped.
 */
#include "quillstone/conversion/group.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "tessaly/base/context.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
using tessaly::Status;

// A step that notes its name in `log` and fails when `fails` is set.
store::Migration stepNoting(std::vector<std::string>& log, std::string name, bool fails = false) {
  // The log is captured by reference and must outlive the migration; name and fails are copied.
  // The name is noted before the failure is returned, so a failing step shows up in the log as
  // well.
  return store::Migration{
      .Up = [&log, name, fails](const tessaly::Context&, store::Writer&) -> Status {
        log.push_back(name);
        if (fails) return std::unexpected(tessaly::Error::New(name + " failed"));
        return {};
      }};
}

TableConversion member(std::string name, std::string table, std::string sql,
                       std::vector<std::string> statements = {}) {
  TableConversion out{.Entity = dict::Entity{.name = std::move(name), .table = std::move(table)}};
  // An empty text adds no entry at all, so a member without SQL and without a step counts as
  // having no migration.
  if (!sql.empty()) out.Migration.SQL["sqlite"] = std::move(sql);
  for (std::string& statement : statements) out.Statements.push_back({.Name = statement});
  return out;
}

// Builds a group that must be valid, then adds relations by hand. They bypass the builder's
// checks, which lets a test hand an unnamed or repeated relation to combineConversionGroups.
ConversionGroup grouped(std::int64_t version, std::vector<TableConversion> parts,
                        std::vector<std::string> relations = {}) {
  auto group = groupTableConversions(version, "g", parts);
  EXPECT_TRUE(group) << group.error().message();
  for (std::string& relation : relations) group->Relations.push_back({.name = relation});
  return *group;
}

// Any writer will do: the steps here never use it.
std::unique_ptr<store::Writer> anyWriter() {
  // The static database is opened once and stays open until the program ends, so it outlives the
  // writers handed out here.
  static auto db = sqlitetest::Database::Open();
  return (*db)->Writer({});
}

TEST(ConversionGroupTest, RefusesEveryBrokenInvariant) {
  // The call under test is wrapped in a function so that it runs inside the loop, under the trace
  // that names its case.
  struct Case {
    const char* name;
    std::function<tessaly::Result<ConversionGroup>()> build;
    const char* error;
  };
  auto table_group = [](std::int64_t version, std::string name,
                        std::vector<TableConversion> parts) {
    // The arguments are captured by copy because the returned function runs after this call's
    // parameters are gone.
    return [=] { return groupTableConversions(version, name, parts); };
  };
  auto combined = [](std::int64_t version, std::vector<ConversionGroup> parts) {
    return [=] { return combineConversionGroups(version, "c", parts); };
  };
  // The "sqlite" text stays in place, so this member gets past the check for a missing migration
  // and is refused for its second driver.
  ConversionGroup other_driver = grouped(1, {member("A", "a", "X;")});
  other_driver.Migration.SQL["postgres"] = "X;";
  // Each case breaks one rule and satisfies those checked before it. The member without a
  // migration, for example, has version 1, as the version is compared first. In the cases across
  // members each group is valid by itself, and the clash appears only once they are combined:
  // entity A sits on table a in one group and on table b in the other.
  const Case cases[] = {
      {"version 0", table_group(0, "g", {member("A", "a", "X;")}),
       "conversion group requires version, name and tables"},
      {"no name", table_group(1, "", {member("A", "a", "X;")}),
       "conversion group requires version, name and tables"},
      {"no tables", table_group(1, "g", {}), "conversion group requires version, name and tables"},
      {"entity name twice", table_group(1, "g", {member("A", "a", "X;"), member("A", "b", "Y;")}),
       R"(duplicate/invalid conversion entity "A")"},
      {"table name twice", table_group(1, "g", {member("A", "a", "X;"), member("B", "a", "Y;")}),
       R"(duplicate/invalid conversion entity "B")"},
      {"no table name", table_group(1, "g", {member("A", "", "X;")}),
       R"(duplicate/invalid conversion entity "A")"},
      {"statement twice",
       table_group(1, "g", {member("A", "a", "X;", {"s"}), member("B", "b", "Y;", {"s"})}),
       R"(duplicate/invalid conversion statement "s")"},
      {"unnamed statement", table_group(1, "g", {member("A", "a", "X;", {""})}),
       R"(duplicate/invalid conversion statement "")"},
      {"no migration", table_group(1, "g", {member("A", "a", "")}),
       "conversion A has no migration"},
      {"no members", combined(1, {}), "conversion group requires version, name and members"},
      {"member of another version", combined(1, {grouped(2, {member("A", "a", "X;")})}),
       "conversion member version differs from owning group"},
      {"second driver name", combined(1, {other_driver}),
       R"(unsupported conversion driver "postgres")"},
      {"member without migration", combined(1, {ConversionGroup{.Migration = {.Version = 1}}}),
       "conversion member has no migration"},
      {"entity across members",
       combined(1, {grouped(1, {member("A", "a", "X;")}), grouped(1, {member("A", "b", "Y;")})}),
       R"(duplicate/invalid conversion entity "A")"},
      {"statement across members",
       combined(1, {grouped(1, {member("A", "a", "X;", {"s"})}),
                    grouped(1, {member("B", "b", "Y;", {"s"})})}),
       R"(duplicate/invalid conversion statement "s")"},
      {"relation twice",
       combined(1, {grouped(1, {member("A", "a", "X;")}, {"r"}),
                    grouped(1, {member("B", "b", "Y;")}, {"r"})}),
       R"(duplicate/invalid conversion relation "r")"},
      {"unnamed relation", combined(1, {grouped(1, {member("A", "a", "X;")}, {""})}),
       R"(duplicate/invalid conversion relation "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.build();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// A brings SQL and two statements, B a step and no SQL, C SQL along with a version and a name of
// its own. Together they cover members that lack one half of a migration.
TEST(ConversionGroupTest, JoinsMembersInOrderWithALineFeedEach) {
  std::vector<std::string> log;
  TableConversion a = member("A", "a", "X;", {"a.1", "a.2"});
  TableConversion b = member("B", "b", "", {"b.1"});
  b.Migration.Up = stepNoting(log, "B").Up;
  TableConversion c = member("C", "c", "Z;");
  // Version 7 differs from the group's 3 and is no error here; combineConversionGroups would
  // refuse such a difference.
  c.Migration.Version = 7;
  c.Migration.Name = "ignored";
  auto group = groupTableConversions(3, "g", {a, b, c});
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(group->Migration.Version, 3);
  EXPECT_EQ(group->Migration.Name, "g");
  // The empty text of B still takes its place in the join, which gives two line feeds between "X;"
  // and "Z;".
  EXPECT_EQ(group->Migration.SQL, (std::map<std::string, std::string>{{"sqlite", "X;\n\nZ;"}}));
  std::vector<std::string> names;
  // Entities and statements go into one list, entities first, so that a single comparison checks
  // the order of both.
  for (const dict::Entity& entity : group->Entities) names.push_back(entity.name);
  for (const store::Statement& statement : group->Statements) names.push_back(statement.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "a.1", "a.2", "b.1"}));
  EXPECT_TRUE(group->Relations.empty());

  ASSERT_TRUE(group->Migration.Up(tessaly::Context::Background(), *anyWriter()));
  // A and C have no step and are skipped without an error.
  EXPECT_EQ(log, std::vector<std::string>{"B"});
}

// A table group names the member whose step failed; a combined group
// passes what its member said on unchanged. Later steps never run.
TEST(ConversionGroupTest, StepsStopAtTheFirstFailure) {
  std::vector<std::string> log;
  // Each member gets a table named after it, so the groups can be combined without a clash of
  // names.
  auto with_step = [&log](std::string name, bool fails) {
    TableConversion part = member(name, "t_" + name, "");
    part.Migration.Up = stepNoting(log, name, fails).Up;
    return part;
  };
  // C stands behind the failing B and must never show up in the log.
  auto first = groupTableConversions(
      1, "g", {with_step("A", false), with_step("B", true), with_step("C", false)});
  ASSERT_TRUE(first) << first.error().message();
  // A group without entities whose step fails directly. As no table group wraps it, its message
  // carries no "conversion" prefix. It still needs version 1 to be accepted as a member.
  ConversionGroup raw{.Migration = stepNoting(log, "raw", true)};
  raw.Migration.Version = 1;
  auto second = groupTableConversions(1, "h", {with_step("D", false)});
  ASSERT_TRUE(second) << second.error().message();

  std::unique_ptr<store::Writer> writer = anyWriter();
  auto failed = first->Migration.Up(tessaly::Context::Background(), *writer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "conversion B: B failed");
  EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));

  struct Case {
    std::vector<ConversionGroup> members;
    const char* error;
    std::vector<std::string> ran;
  };
  // In the first case B fails inside the first member, so D of the second never runs; the prefix
  // appears once because combining adds none. In the second case D runs, raw fails, and A and B
  // are not reached.
  const Case cases[] = {
      {{*first, *second}, "conversion B: B failed", {"A", "B"}},
      {{*second, raw, *first}, "raw failed", {"D", "raw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The log still holds the names from the run before, as the copied groups write to the same
    // vector.
    log.clear();
    auto combined = combineConversionGroups(1, "c", c.members);
    ASSERT_TRUE(combined) << combined.error().message();
    auto done = combined->Migration.Up(tessaly::Context::Background(), *writer);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.error);
    EXPECT_EQ(log, c.ran);
  }
}

}  // namespace
}  // namespace quillstone::conversion
