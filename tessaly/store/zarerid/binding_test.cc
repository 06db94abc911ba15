/*
 * Binds small made-up entities to tables in a temporary workspace folder and checks the paths,
 * columns, tags and orders that come out, or the kind of error. Most cases are rows of a table:
 * runCases creates the files, lets the row alter a fresh driver, entity and chain list, calls
 * bindTable, and then compares the error kind or hands the binding to the row's check.
 * Regular-file checks, statement lookup and key normalizers have tests of their own, because they
 * need a directory or a link, no folder at all, or two drivers side by side.
 */
#include "tessaly/store/zarerid/binding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::KeyOver;

// The column name goes in exactly as given, so a caller can pass lower case or an invalid name and
// leave it to bindTable to accept, convert or refuse it.
dict::Field textField(std::string name, std::string column) {
  return dict::Field{.name = std::move(name), .column = std::move(column), .type = value::Text};
}

// Integer is the type that the key field and the link fields need in the cases below; the text
// variants of both are refused.
dict::Field intField(std::string name, std::string column) {
  return dict::Field{.name = std::move(name), .column = std::move(column), .type = value::Integer};
}

// The entity of most cases: a table PEOPLE keyed by record number.
dict::Entity people() {
  // The cases address these fields by position: 0 is id, 1 last, 2 first, 3 born, 4 row. Inserting
  // or reordering a field changes what those cases test. The column of "last" is in lower case on
  // purpose, and "note" is entry-only without a column, so it must not appear among the bound
  // fields.
  return dict::Entity{
      .name = "people",
      .table = "PEOPLE",
      .key = {"id"},
      .fields = {intField("id", "RECNO"), textField("last", "last"), textField("first", "FIRST"),
                 dict::Field{.name = "born", .column = "BORN", .type = value::Date},
                 intField("row", "ROW"),
                 dict::Field{.entry_only = true, .name = "note", .type = value::Text}},
      .exposure = "crud",
  };
}

// Filter, Unique, Normalizer and Prefix keep their defaults. Since Index equality compares all six
// fields, comparing a bound tag with the result of this helper also proves that binding left those
// four at their defaults.
Index tag(std::string name, std::string expression) {
  return Index{.Tag = std::move(name), .Expression = std::move(expression)};
}

// One row of a table test: an alteration, the files on disk and the expected outcome. A row with
// neither `change` nor `fails` binds the unaltered entity and must succeed.
struct Case {
  std::string name;
  // Runs before bindTable on objects made for this row alone, so nothing it sets reaches another
  // row.
  std::function<void(Driver&, dict::Entity&, std::vector<linkSpec>&)> change{};
  // Checks a binding; unused when `fails` is set.
  std::function<void(const binding&)> check{};
  // Null means that the bind must succeed. Otherwise it points to the error kind that the failure
  // must match through Is, not to a message text.
  const ErrorKind* fails = nullptr;
  // The files of the folder; "PEOPLE.DBF" and "PEOPLE.CDX" when empty.
  std::vector<std::string> files{};
};

// The ASSERT macros return from this function, not just from the loop pass, so a row with the
// wrong outcome also ends the rows after it. A failed EXPECT inside a check lets the loop go on.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Puts the row's name into the failure messages, including those raised inside its check;
    // without it they would show only a line shared by the rows.
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps the files of one row from satisfying the path lookup of the
    // next.
    Folder folder;
    std::vector<std::string> files = c.files;
    if (files.empty()) files = {"PEOPLE.DBF", "PEOPLE.CDX"};
    for (const std::string& file : files) folder.Touch(file);
    Driver driver;
    dict::Entity entity = people();
    std::vector<linkSpec> links;
    if (c.change) c.change(driver, entity, links);
    Result<binding> bound = driver.bindTable(folder.path(), entity, links);
    if (c.fails != nullptr) {
      ASSERT_FALSE(bound);
      EXPECT_TRUE(bound.error().Is(*c.fails)) << bound.error().message();
      // A failed bind holds no binding, so the row ends here and its check, if it has one, is not
      // run.
      continue;
    }
    ASSERT_TRUE(bound) << bound.error().message();
    if (c.check) c.check(*bound);
  }
}

TEST(BindTableTest, TableAndColumns) {
  runCases({
      {.name = "an entity without a table entry binds to its table name",
       .check =
           [](const binding& b) {
             EXPECT_TRUE(b.dbf.ends_with("/PEOPLE.DBF")) << b.dbf;
             EXPECT_TRUE(std::filesystem::path(b.dbf).is_absolute());
             // PEOPLE.CDX exists in the folder, yet the path stays empty: the entity has no search
             // key and no native order, so no tag calls for an index file.
             EXPECT_EQ(b.cdx, "");
             EXPECT_EQ(b.native, (std::map<std::string, std::string>{{"by_recno", ""}}));
             std::vector<std::string> names;
             for (const column& c : b.columns) names.push_back(c.Name);
             // Names come out in upper case and in declaration order. The key field id has no
             // column because the record number stands for it, and the entry-only note has none
             // either.
             EXPECT_EQ(names, (std::vector<std::string>{"LAST", "FIRST", "BORN", "ROW"}));
             EXPECT_EQ(b.projected.size(), 4u);
             // The four columns last, first, born and row, plus id.
             EXPECT_EQ(b.fields.size(), 5u);  // the key field too, without a column
           }},
      {.name = "a table file of its own",
       .change = [](Driver& d, dict::Entity&, auto&) { d.Tables["people"].File = "FOLK"; },
       .check = [](const binding& b) { EXPECT_TRUE(b.dbf.ends_with("/FOLK.DBF")) << b.dbf; },
       .files = {"FOLK.DBF"}},
      {.name = "a file name that is no xBase name",
       .change = [](Driver& d, dict::Entity&, auto&) { d.Tables["people"].File = "PEOPLE.X"; },
       .fails = &ErrSchema},
      {.name = "a key of two fields",
       .change =
           [](Driver&, dict::Entity& e, auto&) {
             // Both names are fields of the entity, so it is the number of key fields that is
             // refused.
             e.key = {"id", "last"};
           },
       .fails = &ErrSchema},
      {.name = "a computed column takes its width from the field",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             d.Tables["people"].Expressions = {{"row", "RECNO()"}};
             // A computed column has no stored width to read, so the field must supply it. Field 4
             // is "row", the field that the expression replaces.
             e.fields[4].width = 7;
           },
       .check =
           [](const binding& b) {
             // "row" is field 4 but column 3, because id takes no column. The comparison covers
             // the whole column: an integer field gives type "N", and the width of 7 comes from
             // the field.
             EXPECT_EQ(b.columns[3],
                       (column{.Expression = "RECNO()", .Name = "ROW", .Type = "N", .Width = 7}));
           }},
      {.name = "a blank expression",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             // A space and a tab together still count as blank, so a mere test for an empty string
             // would not be enough to catch this.
             d.Tables["people"].Expressions = {{"row", " \t"}};
           },
       .fails = &ErrSchema},
      {.name = "an expression for a field that is not bound",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             // "note" is entry-only and therefore not bound, so an expression for it has no column
             // to compute, even though the entity does declare the field.
             d.Tables["people"].Expressions = {{"note", "1"}};
           },
       .fails = &ErrSchema},
      {.name = "a computed date",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             // "born" binds without trouble as a stored date column in the first case; it is the
             // expression on a date field that is refused.
             d.Tables["people"].Expressions = {{"born", "DATE()"}};
           },
       .fails = &ErrSchema},
      {.name = "a column that is no xBase name",
       .change = [](Driver&, dict::Entity& e, auto&) { e.fields[1].column = "LAST-NAME"; },
       .fails = &ErrSchema},
      {.name = "a repeated field name",
       .change = [](Driver&, dict::Entity& e, auto&) { e.fields[2].name = "last"; },
       .fails = &ErrSchema},
      {.name = "a key field on recno written in lower case",
       .change = [](Driver&, dict::Entity& e, auto&) { e.fields[0].column = "recno"; },
       .check = [](const binding& b) { EXPECT_TRUE(b.fields.contains("id")); }},
      {.name = "a text key field",
       .change = [](Driver&, dict::Entity& e, auto&) { e.fields[0].type = value::Text; },
       .fails = &ErrSchema},
      {.name = "a key field on another column",
       .change = [](Driver&, dict::Entity& e, auto&) { e.fields[0].column = "NUMBER"; },
       .fails = &ErrSchema},
      {.name = "a key field that is the record order",
       .change =
           [](Driver&, dict::Entity& e, auto&) {
             // The previous case refuses this same column name. Here the field is named as the
             // entity's record order, and the bind succeeds.
             e.fields[0].column = "NUMBER";
             e.record_order = "id";
           },
       .check =
           [](const binding& b) {
             // The record order is a key with an empty name, and the empty tag it maps to means
             // record-number order. No other key exists, so this is the whole map.
             EXPECT_EQ(b.orders, (std::map<std::string, std::string>{{"", ""}}));
           }},
      {.name = "a variable name that is no xBase name",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             // The hyphen breaks the name rule; the same name with an underscore passes in the
             // next case.
             d.Variables = {{"TIME-GROUP", {"a"}}};
           },
       .fails = &ErrSchema},
      {.name = "variables are copied",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             d.Variables = {{"TIME_GROUP", {"08:00", "10:00"}}};
           },
       .check =
           [](const binding& b) {
             EXPECT_EQ(b.variables.at("TIME_GROUP"), (std::vector<std::string>{"08:00", "10:00"}));
           }},
  });
}

// A search key gets its order in one of three ways here: record-number order for the key field
// itself, a tag declared in Indexes, or a tag synthesized under the key's own name when none is
// declared.
TEST(BindTableTest, SearchKeys) {
  runCases({
      {.name = "a key on the key field is record-number order",
       .change = [](Driver&, dict::Entity& e,
                    auto&) { e.search_keys = {KeyOver("by_id", {{.field = "id"}})}; },
       .check =
           [](const binding& b) {
             // The key is ascending over the record number, which is the table's natural order, so
             // it needs neither a tag nor an index file.
             EXPECT_EQ(b.orders.at("by_id"), "");
             EXPECT_EQ(b.cdx, "");
           }},
      {.name = "the same key descending needs a tag",
       .change =
           [](Driver&, dict::Entity& e, auto&) {
             // Only the direction differs from the case before. Record-number order serves the
             // ascending key, and no tag is declared or made up for the descending one.
             e.search_keys = {KeyOver("by_id", {{.field = "id", .descending = true}})};
           },
       .fails = &ErrUnsupported},
      {.name = "an unnamed key",
       .change = [](Driver&, dict::Entity& e,
                    auto&) { e.search_keys = {KeyOver("", {{.field = "last"}})}; },
       .fails = &ErrSchema},
      {.name = "a key without parts",
       .change = [](Driver&, dict::Entity& e, auto&) { e.search_keys = {KeyOver("empty", {})}; },
       .fails = &ErrSchema},
      {.name = "a key without a tag gets one of its own name",
       .change =
           [](Driver&, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("ByName", {{.field = "last"}, {.field = "first"}})};
           },
       .check =
           [](const binding& b) {
             // A synthesized tag keeps the spelling of the key's name, unlike a declared tag,
             // which is stored in upper case. Its expression joins the upper-case column names
             // with a plus sign, here LAST+FIRST.
             EXPECT_EQ(b.orders.at("ByName"), "ByName");
             EXPECT_EQ(b.tags.at("ByName"), tag("ByName", "LAST+FIRST"));
             EXPECT_TRUE(b.cdx.ends_with("/PEOPLE.CDX")) << b.cdx;
           }},
      {.name = "a composite key without a tag over a date",
       .change =
           [](Driver&, dict::Entity& e, auto&) {
             // Two text columns can be joined into one synthesized expression, as in the case
             // before; a text column followed by a date cannot, so such a key needs a declared
             // tag.
             e.search_keys = {KeyOver("by_born", {{.field = "last"}, {.field = "born"}})};
           },
       .fails = &ErrUnsupported},
      {.name = "a key without a tag whose name is no xBase name",
       .change = [](Driver&, dict::Entity& e,
                    auto&) { e.search_keys = {KeyOver("by.last", {{.field = "last"}})}; },
       .fails = &ErrUnsupported},
      {.name = "a key without a tag with a normalizer",
       .change =
           [](Driver&, dict::Entity& e, auto&) {
             // No tag is made up for a normalized part, since a bare column expression holds the
             // stored text and not the normalizer's output.
             e.search_keys = {KeyOver("by_last", {{.field = "last", .normalize = "fold"}})};
           },
       .fails = &ErrUnsupported},
      {.name = "a declared tag in lower case is stored in upper case",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("by_last", {{.field = "last"}})};
             d.Tables["people"].Indexes = {{"by_last", tag("pe_01", "LAST")}};
           },
       .check =
           [](const binding& b) {
             // Both the order and the map key of the tag are in upper case, so a lookup by the
             // declared spelling "pe_01" would find nothing.
             EXPECT_EQ(b.orders.at("by_last"), "PE_01");
             EXPECT_EQ(b.tags.at("PE_01"), tag("PE_01", "LAST"));
           }},
      {.name = "two keys share a tag of one definition",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last"}}), KeyOver("b", {{.field = "last"}})};
             // The names become equal once they are put in upper case, and the definitions match,
             // so the second key reuses the first key's tag instead of adding another.
             d.Tables["people"].Indexes = {{"a", tag("PE_01", "LAST")},
                                           {"b", tag("pe_01", "LAST")}};
           },
       .check = [](const binding& b) { EXPECT_EQ(b.tags.size(), 1u); }},
      {.name = "two keys name one tag with two definitions",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last"}}), KeyOver("b", {{.field = "last"}})};
             // Same tag name, different expressions. One tag cannot hold both LAST and
             // UPPER(LAST), and keeping either would give the other key the wrong order.
             d.Tables["people"].Indexes = {{"a", tag("PE_01", "LAST")},
                                           {"b", tag("PE_01", "UPPER(LAST)")}};
           },
       .fails = &ErrSchema},
      {.name = "a synthesized tag may not replace a declared one",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             // Key "a" declares the tag BYFIRST over LAST. The key BYFIRST has no declared tag, so
             // it would synthesize one of that same name over FIRST, and the two definitions
             // clash.
             e.search_keys = {KeyOver("a", {{.field = "last"}}),
                              KeyOver("BYFIRST", {{.field = "first"}})};
             d.Tables["people"].Indexes = {{"a", tag("BYFIRST", "LAST")}};
           },
       .fails = &ErrSchema},
      {.name = "a synthesized tag may not replace a native one",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("FIRSTS", {{.field = "first"}})};
             // The clash is with a native order this time: the key would synthesize FIRSTS over
             // FIRST, while the native tag of that name is over UPPER(FIRST).
             d.Tables["people"].Native = {{"firsts", tag("FIRSTS", "UPPER(FIRST)")}};
           },
       .fails = &ErrSchema},
      {.name = "a synthesized tag equal to a declared one is shared",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last"}}),
                              KeyOver("BYLAST", {{.field = "last"}})};
             // The key BYLAST synthesizes the tag BYLAST over LAST, which equals the declared one
             // in all six fields, so both keys end up on the same tag.
             d.Tables["people"].Indexes = {{"a", tag("BYLAST", "LAST")}};
           },
       .check =
           [](const binding& b) {
             EXPECT_EQ(b.orders.at("a"), "BYLAST");
             EXPECT_EQ(b.orders.at("BYLAST"), "BYLAST");
           }},
      {.name = "a declared tag with a blank expression",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last"}})};
             d.Tables["people"].Indexes = {{"a", tag("PE_01", " ")}};
           },
       .fails = &ErrSchema},
      {.name = "a declared tag with another tie breaker",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last"}})};
             // "first" is a stored column and not a computed record number, so this is no
             // record-number tie and the declared tag is refused.
             e.search_keys[0].tie_breaker = {"first", "id"};
             d.Tables["people"].Indexes = {{"a", tag("PE_01", "LAST")}};
           },
       .fails = &ErrSchema},
      {.name = "a computed RECNO() column is a record-number tie",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last"}})};
             // The tie is the computed column followed by the key field, the shape that recnoTie
             // looks for. The expression below is in lower case to show that letter case does not
             // matter.
             e.search_keys[0].tie_breaker = {"row", "id"};
             d.Tables["people"].Indexes = {{"a", tag("PE_01", "LAST")}};
             d.Tables["people"].Expressions = {{"row", "recno()"}};
           },
       .check = [](const binding& b) { EXPECT_EQ(b.orders.at("a"), "PE_01"); }},
      {.name = "a declared tag for a part with another normalizer",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last", .normalize = "fold"}})};
             // The part asks for "fold", but the tag names no normalizer. The UPPER in its
             // expression is not taken as a substitute; the names themselves must agree.
             d.Tables["people"].Indexes = {{"a", tag("PE_01", "UPPER(LAST)")}};
           },
       .fails = &ErrUnsupported},
      {.name = "a declared tag whose normalizer the part names",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last", .normalize = "fold"}})};
             Index index = tag("PE_01", "UPPER(LAST)");
             // This one assignment is the difference from the refused case before.
             index.Normalizer = "fold";
             d.Tables["people"].Indexes = {{"a", index}};
           },
       .check = [](const binding& b) { EXPECT_EQ(b.orders.at("a"), "PE_01"); }},
      {.name = "a declared tag for a nocase part",
       .change =
           [](Driver& d, dict::Entity& e, auto&) {
             e.search_keys = {KeyOver("a", {{.field = "last", .collation = "nocase"}})};
             // An UPPER expression does not make the tag acceptable for a nocase part either.
             d.Tables["people"].Indexes = {{"a", tag("PE_01", "UPPER(LAST)")}};
           },
       .fails = &ErrUnsupported},
  });
}

TEST(BindTableTest, NativeOrdersAndChains) {
  runCases({
      {.name = "a native order",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             d.Tables["people"].Native = {{"by_first", tag("pe_02", "FIRST")}};
           },
       .check =
           [](const binding& b) {
             // A native tag is put in upper case like a declared one and shares the same tag map.
             // It also brings in the index file, although the entity has no search key.
             EXPECT_EQ(b.native.at("by_first"), "PE_02");
             EXPECT_EQ(b.tags.at("PE_02"), tag("PE_02", "FIRST"));
             EXPECT_FALSE(b.cdx.empty());
           }},
      {.name = "a native order named by_recno",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             // The name is taken: a binding holds by_recno for record-number order even when no
             // native order is declared.
             d.Tables["people"].Native = {{"by_recno", tag("PE_02", "FIRST")}};
           },
       .fails = &ErrSchema},
      {.name = "a native order with a normalizer",
       .change =
           [](Driver& d, dict::Entity&, auto&) {
             // Native orders serve statements and not search keys, so no key part could name the
             // normalizer that the tag would carry.
             Index index = tag("PE_02", "FIRST");
             index.Normalizer = "fold";
             d.Tables["people"].Native = {{"by_first", index}};
           },
       .fails = &ErrSchema},
      {.name = "link fields are bound without a column and the chain key walks the chain",
       .change =
           [](Driver&, dict::Entity& e, std::vector<linkSpec>& links) {
             // Both link fields have column names here, yet the binding must give them no column:
             // their values come from walking the chain.
             e.fields.push_back(intField("owner", "OWNER"));
             e.fields.push_back(intField("position", "POSITION"));
             e.search_keys = {KeyOver("by_owner", {{.field = "owner"}, {.field = "position"}})};
             linkSpec link;
             link.child = "people";
             link.Key = "by_owner";
             link.owner = "owner";
             link.Position = "position";
             links.push_back(link);
           },
       .check =
           [](const binding& b) {
             // The empty order is not a plain record-number scan for this key, as the chain
             // supplies the sequence. No tag is synthesized, although the key has a valid tag name
             // and no declared tag.
             EXPECT_EQ(b.orders.at("by_owner"), "");
             EXPECT_TRUE(b.fields.contains("owner"));
             // Still the four columns of the unaltered entity; owner and position appear among the
             // fields only.
             EXPECT_EQ(b.columns.size(), 4u);
           }},
      {.name = "a text link field",
       .change =
           [](Driver&, dict::Entity& e, std::vector<linkSpec>& links) {
             // The position field "row" is an integer, so the text type of the owner field is what
             // sets this chain apart from the accepted one.
             e.fields.push_back(textField("owner", "OWNER"));
             linkSpec link;
             link.child = "people";
             link.owner = "owner";
             link.Position = "row";
             links.push_back(link);
           },
       .fails = &ErrSchema},
      {.name = "two chains on one position field",
       .change =
           [](Driver&, dict::Entity& e, std::vector<linkSpec>& links) {
             e.fields.push_back(intField("owner", "OWNER"));
             linkSpec link;
             link.child = "people";
             link.Key = "k1";
             link.owner = "owner";
             link.Position = "row";
             // push_back stores a copy, so the assignments that follow change only the second
             // chain. Both chains keep "row" as their position.
             links.push_back(link);
             link.Key = "k2";
             link.owner = "other";
             links.push_back(link);
           },
       .fails = &ErrSchema},
  });
}

TEST(BindTableTest, Files) {
  // The declared tag is what makes the index file necessary. Without it the binding would leave
  // the CDX path empty, and the index cases would have nothing to look for.
  auto with_tag = [](Driver& d, dict::Entity& e, auto&) {
    e.search_keys = {KeyOver("a", {{.field = "last"}})};
    d.Tables["people"].Indexes = {{"a", tag("PE_01", "LAST")}};
  };
  // Builds on with_tag, so the two missing-index cases differ in TemporaryOrders alone: off, the
  // bind fails with ErrNotExist; on, it succeeds with an empty CDX path.
  auto with_temporary = [with_tag](Driver& d, dict::Entity& e, std::vector<linkSpec>& l) {
    with_tag(d, e, l);
    d.TemporaryOrders = true;
  };
  runCases({
      {.name = "files named in lower case",
       .change = with_tag,
       .check =
           [](const binding& b) {
             // The files are found whatever their letter case, and the binding spells the paths in
             // upper case. That is why two files differing only in case are refused in the next
             // row: one path could mean either.
             EXPECT_TRUE(b.dbf.ends_with("/PEOPLE.DBF")) << b.dbf;
             EXPECT_TRUE(b.cdx.ends_with("/PEOPLE.CDX")) << b.cdx;
           },
       .files = {"people.dbf", "People.cdx"}},
      {.name = "two files that differ in case only",
       .change = with_tag,
       .fails = &ErrSchema,
       .files = {"PEOPLE.DBF", "people.dbf", "PEOPLE.CDX"}},
      {.name = "a missing table", .fails = &ErrNotExist, .files = {"OTHER.DBF"}},
      {.name = "a missing index",
       .change = with_tag,
       .fails = &ErrNotExist,
       .files = {"PEOPLE.DBF"}},
      {.name = "a missing index with temporary orders",
       .change = with_temporary,
       .check = [](const binding& b) { EXPECT_EQ(b.cdx, ""); },
       .files = {"PEOPLE.DBF"}},
  });
}

TEST(BindTableTest, PathsThatAreNoRegularFiles) {
  Folder folder;
  // The name matches the expected table file, so the lookup finds an entry and only the check of
  // its type can refuse it.
  std::filesystem::create_directory(folder.path() + "/PEOPLE.DBF");
  folder.Touch("REAL.DBF");
  // The target is a regular file, so a check that followed the link would accept it. The refusal
  // shows that the link itself is examined.
  ASSERT_EQ(
      ::symlink((folder.path() + "/REAL.DBF").c_str(), (folder.path() + "/LINKED.DBF").c_str()), 0);
  Driver driver;
  Result<binding> dir = driver.bindTable(folder.path(), people(), {});
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().Is(ErrUnsupported)) << dir.error().message();
  // bindTable looks up Tables on each call, so the same driver can be pointed at another file
  // between two binds.
  driver.Tables["people"].File = "LINKED";
  Result<binding> link = driver.bindTable(folder.path(), people(), {});
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().Is(ErrUnsupported)) << link.error().message();
}

}  // namespace
}  // namespace tessaly::store::zarerid

namespace tessaly::store::zarerid {
namespace {

TEST(DriverTest, SupportsTheStatementsItHasFunctionsFor) {
  Driver driver;
  // The function is registered but not called in this test; the answer depends on the name being
  // present in the right map.
  driver.Statements.Reads["qs.jobs"] = [](const Context&, Reader&,
                                          const std::vector<value::Value>&) {
    return Result<std::vector<std::vector<value::Value>>>();
  };
  driver.Statements.Writes["qs.post"] = [](const Context&, Writer&,
                                           const std::vector<value::Value>&) {
    return Result<std::int64_t>(1);
  };
  EXPECT_EQ(driver.Name(), "zarerid");
  EXPECT_TRUE(driver.SupportsStatement({.Name = "qs.jobs"}));
  // The flag selects the map: "qs.jobs" is registered under Reads, so a writing statement of the
  // same name finds nothing in Writes.
  EXPECT_FALSE(driver.SupportsStatement({.Name = "qs.jobs", .Writes = true}));
  EXPECT_TRUE(driver.SupportsStatement({.Name = "qs.post", .Writes = true}));
  EXPECT_FALSE(driver.SupportsStatement({.Name = "qs.post"}));
  EXPECT_FALSE(driver.SupportsStatement({.Name = "qs.other"}));
}

}  // namespace
}  // namespace tessaly::store::zarerid

namespace tessaly::store::zarerid {
namespace {

// Returns values unchanged. The test depends on its name, which the key part and the tag both
// refer to as "phone".
class Phone : public keycodec::Normalizer {
 public:
  Result<value::Value> Key(const value::Value& v) const override { return v; }
  std::string Name() const override { return "phone"; }
};

// The key codec of every binding knows the normalizers the driver was
// given; the driver they were given to stays as it was.
TEST(DriverTest, KeyNormalizersReachTheKeyCodec) {
  Folder folder;
  folder.Touch("PEOPLE.DBF");
  folder.Touch("PEOPLE.CDX");
  dict::Entity entity = people();
  entity.search_keys = {KeyOver("by_phone", {{.field = "last", .normalize = "phone"}})};
  Driver driver;
  Index index = tag("PE_01", "LAST");
  // The tag and the key part must name the same normalizer, or the declared tag would be refused
  // before the normalizers of the two drivers could make a difference.
  index.Normalizer = "phone";
  driver.Tables["people"].Indexes = {{"by_phone", index}};
  std::vector<std::shared_ptr<const keycodec::Normalizer>> normalizers = {
      std::make_shared<Phone>()};
  // The framework finds both capabilities on the driver it is handed.
  const store::Driver& plain = driver;
  ASSERT_NE(dynamic_cast<const store::NormalizedDriver*>(&plain), nullptr);
  ASSERT_NE(dynamic_cast<const store::StatementSupporter*>(&plain), nullptr);
  std::unique_ptr<store::Driver> copy = driver.WithKeyNormalizers(normalizers);
  // A cast to a reference throws std::bad_cast on a mismatch, so no null check is needed. The
  // concrete type is required because bindTable is not part of the base interface used here.
  const auto& normalized = dynamic_cast<const Driver&>(*copy);

  Result<binding> bound = normalized.bindTable(folder.path(), entity, {});
  ASSERT_TRUE(bound) << bound.error().message();
  // Element 0 is the first part of the key's order, here the only declared part, "last".
  EXPECT_EQ(bound->codec.Order("people", "by_phone").value()[0].normalize, "phone");
  // Binding with the source driver after the copy was made shows that WithKeyNormalizers left it
  // alone. The tag still matches the part, but the codec does not know "phone", and its own error
  // kind comes through unchanged.
  Result<binding> without = driver.bindTable(folder.path(), entity, {});
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().Is(keycodec::ErrDefinition)) << without.error().message();
}

}  // namespace
}  // namespace tessaly::store::zarerid
