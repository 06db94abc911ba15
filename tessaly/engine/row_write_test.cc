/*
 * Checks the row write of the engine, reached through Peer, with tables of cases. The first test
 * allows every right and compares problems and changed values as texts, in their exact order. The
 * second sets the rights anew for each case and compares the questions put to the authorizer. The
 * last one lets the authorizer itself fail and expects its error back unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::AskedInOrder;
using enginetest::Dec;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Text;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// "RELATION[LINE] FIELD: MESSAGE" per problem, as the Invalid prints them.
std::vector<std::string> problems(const Invalid& invalid) {
  std::vector<std::string> out;
  for (const Problem& p : invalid.Problems) {
    // A negative line belongs to no relation, so the problem is shown by its field alone.
    std::string at = p.Line >= 0 ? fmt::format("{}[{}] ", p.Relation, p.Line) : "";
    out.push_back(at + p.Field + ": " + p.Message);
  }
  return out;
}

// "NAME=text" per changed value; a null shows as "NAME=null".
std::vector<std::string> changed(const record::ValueMap& values) {
  std::vector<std::string> out;
  for (const auto& [name, v] : values) {
    // Keeps a null apart from an empty text, which shows as "NAME=" with nothing behind it.
    out.push_back(name + "=" + (v.IsNull() ? "null" : v.String()));
  }
  return out;
}

// The fixture with an optional decimal that is blank as zero, a required
// entry-only field, and notes that may only be read.
class RowWriteTest : public enginetest::EngineTest {
 protected:
  RowWriteTest() {
    // The dictionary is altered in the builder, before a test body asks for the engine.
    for (dict::Entity& entity : builder_.dictionary.entities) {
      if (entity.name == "NOTE") entity.exposure = "read";
      for (dict::Field& field : entity.fields) {
        // Lets a new customer without a usable CREDIT get 0.00, where a null would have been left
        // out.
        if (entity.name == "CUSTOMER" && field.name == "CREDIT") field.blank = "empty";
        // From here on an ORDER row without ITEM1 has a problem, on edits too. The stored order
        // cases of the first test therefore supply it.
        if (entity.name == "ORDER" && field.name == "ITEM1") field.required = true;
      }
    }
    rights().Allow(Any, Any, Any, Any);
  }

  // The name has to be one of the dictionary: the lookup is unwrapped without a check for failure.
  const dict::Entity& entityOf(std::string_view name) { return **Peer::entity(engine(), name); }

  static record::Record stored(std::string entity, record::ValueMap values) {
    // The version is arbitrary, as the row write reads nothing of the record but its values.
    return record::Record{.Entity = std::move(entity), .Version = 3, .Values = std::move(values)};
  }
};

TEST_F(RowWriteTest, ProblemsAndWrites) {
  // ITEM1 is absent because an entry-only field is never part of the changes to store.
  const record::Record order =
      stored("ORDER",
             {{"ORDNO", Text("A1")}, {"SEQ", Int(7)}, {"NOTE", Text("old")}, {"CUSTNO", Text("")}});
  struct testCase {
    std::string name;
    std::string entity;
    std::optional<record::Record> base;
    record::ValueMap values;
    // With these defaults the expected problems carry no "RELATION[LINE]" in front.
    std::string relation = "";
    std::int64_t line = -1;
    std::vector<std::string> links = {};
    std::vector<std::string> want_problems = {};
    std::vector<std::string> want_changed = {};
  };
  // Problems follow the order of the checks, not that of the case: first the supplied values by
  // name, AGE to ZZZ, then the stamp CREATEDBY. A problem does not always keep its field out of
  // the changes. CREATEDBY=me stays, and CUSTNO and NOTE, whose values were refused, get the empty
  // value of a new row. In the same way the CREDIT of 1.505 in the last case is reported and then
  // filled with 0.00.
  const std::vector<testCase> cases = {
      {.name = "every kind of problem, in order",
       .entity = "ORDER",
       .base = std::nullopt,
       .values = {{"ZZZ", Text("x")},
                  {"AGE", Text("wrong kind")},
                  {"CUSTNO", Int(1)},
                  {"NOTE", Text(std::string(61, 'n'))},
                  {"ORDNO", Text("A1")},
                  {"SEQ", Int(1)},
                  {"CREATEDBY", Text("me")},
                  {"ITEM1", Text("")}},
       .want_problems = {"AGE: is calculated and cannot be supplied",
                         "CUSTNO: is integer, the field is text", "NOTE: longer than 60 characters",
                         "SEQ: is the immutable record ordinal and is assigned automatically",
                         "ZZZ: not a field of ORDER", "CREATEDBY: is set automatically"},
       .want_changed = {"CREATEDBY=me", "CUSTNO=", "NOTE=", "ORDNO=A1"}},
      {.name = "a required entry-only field and a required key left out",
       .entity = "ORDER",
       .base = std::nullopt,
       .values = {{"ITEM1", value::Null(value::Text)}},
       .want_problems = {"ITEM1: is required", "ORDNO: is required"},
       .want_changed = {"CUSTNO=", "NOTE="}},
      {.name = "stored row: unchanged values and the ordinal pass, a changed key does not",
       .entity = "ORDER",
       .base = order,
       .values =
           {{"ORDNO", Text("B1")}, {"SEQ", Int(7)}, {"NOTE", Text("old")}, {"ITEM1", Text("x")}},
       .want_problems = {"ORDNO: a key cannot change"},
       .want_changed = {"ORDNO=B1"}},
      {.name = "stored row: a null required field",
       .entity = "ORDER",
       .base = order,
       .values = {{"ORDNO", value::Null(value::Text)}, {"ITEM1", Text("x")}},
       .want_problems = {"ORDNO: a key cannot change", "ORDNO: is required"},
       .want_changed = {"ORDNO=null"}},
      {.name = "stored row: a required field left out keeps its value",
       .entity = "ORDER",
       .base = order,
       .values = {{"NOTE", Text("new")}, {"ITEM1", Text("x")}},
       .want_changed = {"NOTE=new"}},
      {.name = "new line: its link, a decimal brought to scale, the empty values",
       .entity = "LINE",
       .base = std::nullopt,
       .values = {{"ORDNO", Text("A1")}, {"LINENO", Int(1)}, {"PRICE", Dec(15, 1)}},
       .relation = "ORDER_LINES",
       .line = 2,
       .links = {"ORDNO"},
       .want_problems =
           {"ORDER_LINES[2] ORDNO: links the line to its record and is set by the engine"},
       .want_changed = {"ITEM=", "LINENO=1", "ORDNO=A1", "PRICE=1.50", "QTY=0"}},
      {.name = "new customer: too many decimals; a listed field without an empty item",
       .entity = "CUSTOMER",
       .base = std::nullopt,
       .values = {{"CUSTNO", Text("C1")}, {"CREDIT", Dec(1505, 3)}},
       .want_problems = {"CREDIT: allows at most 2 decimal places"},
       .want_changed = {"CITY=", "CREDIT=0.00", "CUSTNO=C1", "NAME=", "PHONE="}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh one per case, because the row write appends to what it is given.
    Invalid invalid;
    Result<Peer::write> got = Peer::rowWrite(engine(), ctx_, ann_, entityOf(tc.entity), tc.base,
                                             tc.values, tc.relation, tc.line, tc.links, invalid);
    // Problems alone do not make the call fail, so a write is expected even in the cases that list
    // some.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_THAT(problems(invalid), ElementsAreArray(tc.want_problems));
    EXPECT_THAT(changed(got->changed), ElementsAreArray(tc.want_changed));
    // The base travels with the write, where its presence tells an edit from an add.
    EXPECT_EQ(got->base.has_value(), tc.base.has_value());
    EXPECT_FALSE(got->remove);
  }
}

TEST_F(RowWriteTest, Rights) {
  const record::Record note = stored("NOTE", {{"ORDNO", Text("A1")}, {"NOTENO", Int(1)}});
  const record::Record order = stored("ORDER", {{"ORDNO", Text("A1")}, {"NOTE", Text("old")}});
  // The case that uses these supplies the same ITEM and a QTY of 3 in place of 2, so the right to
  // QTY is the one that has to be asked.
  const record::ValueMap inherited = {{"ITEM", Text("NUT")}, {"QTY", Int(2)}};
  struct testCase {
    std::string name;
    std::string entity;
    std::optional<record::Record> base;
    record::ValueMap values;
    const record::ValueMap* inherited = nullptr;
    std::string deny = "";  // the field of ENTITY whose "view" is refused
    std::string want_err = "";
    // Left empty, it demands that nothing was asked. For the new NOTE row this shows that the
    // refusal comes from the entity's exposure, before the authorizer is reached.
    std::vector<std::string> want_asked = {};
    std::string not_asked = "";
    std::vector<std::string> want_auth = {};
  };
  // The entry-only LINEOFS is asked for while the values are read, so its view and edit come ahead
  // of the edit of ORDER itself. It is not stored and so is missing from `want_auth`. Where its
  // view is denied, the row ends there and its edit is never asked. The unchanged ORDNO asks
  // nothing.
  const std::vector<testCase> cases = {
      {.name = "an unchanged row of an entity that may only be read asks nothing",
       .entity = "NOTE",
       .base = note,
       .values = {{"ORDNO", Text("A1")}, {"NOTENO", Int(1)}}},
      {.name = "a new row of that entity is refused",
       .entity = "NOTE",
       .base = std::nullopt,
       .values = {{"TEXT", Text("x")}},
       .want_err = "engine: not allowed: NOTE is not editable"},
      {.name = "a changed stored row asks edit on the entity and the changed field",
       .entity = "ORDER",
       .base = order,
       .values = {{"ORDNO", Text("A1")}, {"NOTE", Text("new")}, {"LINEOFS", Int(4)}},
       .want_asked = {"view ORDER.LINEOFS", "edit ORDER.LINEOFS", "edit ORDER", "edit ORDER.NOTE"},
       .want_auth = {"NOTE"}},
      {.name = "an entry-only field that may not be seen fails the row",
       .entity = "ORDER",
       .base = order,
       .values = {{"LINEOFS", Int(4)}},
       .deny = "LINEOFS",
       .want_err = "engine: not allowed: view ORDER.LINEOFS",
       .want_asked = {"view ORDER.LINEOFS"}},
      {.name = "inherited values asks no right for what the original held",
       .entity = "LINE",
       .base = std::nullopt,
       .values = {{"ITEM", Text("NUT")}, {"QTY", Int(3)}},
       .inherited = &inherited,
       .want_asked = {"add LINE", "add LINE.QTY"},
       .not_asked = "add LINE.ITEM",
       .want_auth = {"QTY"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Takes away the Allow of the constructor, so that a Deny stands ahead of the Allow entered
    // again below.
    rights().Clear();
    if (!tc.deny.empty()) rights().Deny(Any, "view", tc.entity, tc.deny);
    rights().Allow(Any, Any, Any, Any);
    // Not compared in this test: the ORDER cases leave out the required ITEM1, which adds a
    // problem to it but does not touch the rights.
    Invalid invalid;
    Result<Peer::write> got = Peer::rowWrite(engine(), ctx_, ann_, entityOf(tc.entity), tc.base,
                                             tc.values, "", -1, {}, invalid, tc.inherited);
    if (tc.want_err.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_THAT(got->authFields, ElementsAreArray(tc.want_auth));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), tc.want_err);
      // The kind of the error is checked beside its text, since callers can tell a refusal by
      // ErrDenied.
      EXPECT_TRUE(got.error().Is(ErrDenied));
    }
    const std::vector<std::string> asked = rights().Asked();
    if (tc.want_asked.empty()) {
      EXPECT_THAT(asked, IsEmpty());
    } else {
      EXPECT_TRUE(AskedInOrder(asked, tc.want_asked)) << ::testing::PrintToString(asked);
    }
    if (!tc.not_asked.empty()) {
      EXPECT_THAT(asked, Not(Contains(tc.not_asked)));
    }
  }
}

TEST_F(RowWriteTest, AuthorizerFailureEndsTheRow) {
  rights().Clear();
  // The empty field stands for the question about LINE as a whole. It is the first one asked here,
  // as ITEM is an ordinary stored field and waits for its turn after the entity.
  rights().Fail(Any, "add", "LINE", "", Error::New("authorizer down"));
  rights().Allow(Any, Any, Any, Any);
  Invalid invalid;
  Result<Peer::write> got = Peer::rowWrite(engine(), ctx_, ann_, entityOf("LINE"), std::nullopt,
                                           {{"ITEM", Text("NUT")}}, "", -1, {}, invalid);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "authorizer down");
  // The row ended before the checks for required fields at the end of the row write, so these
  // added nothing.
  EXPECT_THAT(invalid.Problems, IsEmpty());
}

}  // namespace
}  // namespace tessaly::engine
