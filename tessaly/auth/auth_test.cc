#include "tessaly/auth/auth.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tessaly/dict/testing.h"

namespace tessaly::auth {
namespace {

// An inner authorizer that writes down every question ("view ORDER.AGE",
// "view ORDER" for an entity, "command ORDER/post" with a command) and
// answers yes unless told to refuse it or fail it.
class countingAuthorizer : public Authorizer {
 public:
  Result<bool> Allowed(const Context&, const Principal&, Action action,
                       const Target& target) const override {
    std::string question = std::string(action) + " " + target.entity;
    if (!target.field.empty()) question += "." + target.field;
    if (!target.command.empty()) question += "/" + target.command;
    std::lock_guard lock(mu_);
    asked_.push_back(question);
    if (auto it = errors.find(question); it != errors.end()) return std::unexpected(it->second);
    return !refused.contains(question);
  }

  // The questions asked since the last call, in order.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(asked_, {});
  }

  std::set<std::string> refused;
  std::map<std::string, Error> errors;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;  // guarded by mu_
};

dict::Field field(std::string name, dict::FieldPolicy policy = {}) {
  return dict::Field{
      .name = name, .column = name, .type = value::Integer, .blank = "null", .policy = policy};
}

dict::Field calculated(std::string name, std::string computed) {
  return dict::Field{
      .name = name, .type = value::Integer, .blank = "null", .computed = std::move(computed)};
}

// Entity C without calculated fields: F readable by sales and writable by
// accounts, G without a policy, H readable only by the role "*".
dict::Dictionary plainDictionary() {
  dict::Entity c{.name = "C", .table = "c", .key = {"G"}};
  c.fields = {field("F", {.read = {"sales", "accounts"}, .write = {"accounts"}}), field("G"),
              field("H", {.read = {"*"}})};
  return dict::Dictionary{.format = 1, .app = "test", .entities = {c}};
}

// Entity E with calculated fields of every shape the check tells apart,
// and entity R reached from E through a one-to-one relation.
dict::Dictionary calculatedDictionary() {
  dict::Entity e{.name = "E", .table = "e", .key = {"P"}};
  e.fields = {
      field("P"),
      field("Q", {.read = {"clerk"}}),
      field("NAME"),
      calculated("A", "B + 1"),  // A and B read each other
      calculated("B", "a + 1"),
      calculated("C1", "P + 1"),
      calculated("C2", "P * 2"),
      calculated("C3", "C1 + C2"),  // reads P twice, through C1 and C2
      calculated("CQ", "Q + 1"),
      calculated("T", "TOTAL(P)"),
      calculated("U", "NOSUCH + 1"),
      calculated("BAD", "P +"),
      calculated("AMB", "NAME"),  // NAME is also a virtual field
      calculated("V", "RP + 1"),  // RP mirrors R.X through the key R.ID
  };
  dict::Entity r{.name = "R", .table = "r", .key = {"ID"}};
  r.fields = {field("ID"), field("X"), field("NAME")};
  dict::Relation to_r{
      .name = "E_R",
      .from = "E",
      .from_keys = {"P"},
      .to = "R",
      .to_keys = {"ID"},
      .missing = "blank",
      .virtual_fields = {{.name = "RP", .field = "X"}, {.name = "Name", .field = "NAME"}}};
  return dict::Dictionary{.format = 1, .app = "test", .entities = {e, r}, .relations = {to_r}};
}

class FieldPoliciesTest : public ::testing::Test {
 protected:
  void Wrap(const dict::Dictionary& dictionary) {
    inner_ = std::make_shared<countingAuthorizer>();
    wrapper_ = WithFieldPolicies(inner_, dictionary);
    EXPECT_TRUE(inner_->Take().empty());  // building asks nothing
  }

  Result<bool> Ask(Action action, std::string entity, std::string field,
                   std::vector<std::string> roles = {}) {
    return wrapper_->Allowed(Context::Background(), Principal{.user_id = "u", .roles = roles},
                             action, Target{.entity = entity, .field = field, .command = {}});
  }

  // The check's answer, which must not be an error.
  bool Allowed(Action action, std::string entity, std::string field,
               std::vector<std::string> roles = {}) {
    Result<bool> answer = Ask(action, entity, field, roles);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer && *answer;
  }

  std::shared_ptr<countingAuthorizer> inner_;
  std::unique_ptr<Authorizer> wrapper_;
};

TEST(RolePolicyAllowsTest, Rule) {
  struct Case {
    std::vector<std::string> roles, required;
    bool want;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{"sales"}, {}, true},
      {{"sales"}, {"accounts", "sales"}, true},
      {{"clerk"}, {"accounts", "sales"}, false},
      {{}, {"sales"}, false},
      {{"Sales"}, {"sales"}, false},  // case matters
      {{"*"}, {"accounts"}, true},
      {{"admin", "sales"}, {"*"}, false},  // "*" in a list is no wildcard
      {{"*"}, {"*"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RolePolicyAllows(Principal{.user_id = "u", .roles = c.roles}, c.required), c.want)
        << ::testing::PrintToString(c.roles) << " for " << ::testing::PrintToString(c.required);
  }
}

TEST_F(FieldPoliciesTest, InnerCallsOfOrdinaryTargets) {
  Wrap(plainDictionary());
  using Questions = std::vector<std::string>;
  struct Case {
    Action action;
    std::string field;
    std::vector<std::string> roles;
    bool want;
    Questions asked;
  };
  const Case cases[] = {
      // An entity target: one question, no role list.
      {ActionEdit, "", {}, true, {"edit C"}},
      {ActionView, "F", {"sales"}, true, {"view C.F", "view C"}},
      {ActionView, "F", {"clerk"}, false, {"view C.F", "view C"}},
      {ActionReport, "F", {"*"}, true, {"report C.F", "report C"}},
      {ActionEdit, "F", {"accounts"}, true, {"edit C.F", "edit C", "view C", "view C.F"}},
      {ActionAdd, "F", {"sales"}, false, {"add C.F", "add C"}},  // reads, may not write
      {ActionEdit, "G", {}, true, {"edit C.G", "edit C", "view C", "view C.G"}},
      {ActionView, "H", {"admin", "sales"}, false, {"view C.H", "view C"}},
      {ActionView, "H", {"*"}, true, {"view C.H", "view C"}},
      // Other actions ignore the role lists.
      {ActionDelete, "F", {}, true, {"delete C.F", "delete C"}},
      {ActionRestore, "F", {}, true, {"restore C.F", "restore C"}},
      // Unknown to the dictionary: the inner authorizer alone decides.
      {ActionEdit, "NOSUCH", {}, true, {"edit C.NOSUCH", "edit C", "view C", "view C.NOSUCH"}},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.action) + " " + c.field;
    EXPECT_EQ(Allowed(c.action, "C", c.field, c.roles), c.want) << name;
    EXPECT_EQ(inner_->Take(), c.asked) << name;
  }
}

TEST_F(FieldPoliciesTest, InnerRefusalsAndErrorsEndTheCheck) {
  Wrap(plainDictionary());
  // May edit the entity and the field, but not view the field.
  inner_->refused = {"view C.G"};
  EXPECT_FALSE(Allowed(ActionEdit, "C", "G"));
  EXPECT_EQ(inner_->Take(), (std::vector<std::string>{"edit C.G", "edit C", "view C", "view C.G"}));

  inner_->refused = {"edit C"};
  EXPECT_FALSE(Allowed(ActionEdit, "C", "G"));
  EXPECT_EQ(inner_->Take(), (std::vector<std::string>{"edit C.G", "edit C"}));

  inner_->refused = {"edit C.G"};
  EXPECT_FALSE(Allowed(ActionEdit, "C", "G"));
  EXPECT_EQ(inner_->Take(), (std::vector<std::string>{"edit C.G"}));

  const Error failure = Error::New("role table unreadable");
  inner_->refused = {};
  inner_->errors = {{"view C", failure}};
  Result<bool> answer = Ask(ActionView, "C", "G");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(failure));
  EXPECT_EQ(inner_->Take(), (std::vector<std::string>{"view C.G", "view C"}));
}

TEST_F(FieldPoliciesTest, CommandTargetsKeepTheCommand) {
  Wrap(plainDictionary());
  Result<bool> answer = wrapper_->Allowed(Context::Background(), Principal{}, ActionCommand,
                                          Target{.entity = "C", .field = "G", .command = "post"});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_EQ(inner_->Take(), (std::vector<std::string>{"command C.G/post", "command C/post"}));
}

TEST_F(FieldPoliciesTest, CalculatedFieldsAreNeverWritten) {
  Wrap(calculatedDictionary());
  for (Action action : {ActionAdd, ActionEdit}) {
    EXPECT_FALSE(Allowed(action, "E", "C1", {"*"})) << action;
    EXPECT_TRUE(inner_->Take().empty()) << action;
  }
  // Other actions on a calculated field pass as on any field.
  EXPECT_TRUE(Allowed(ActionDelete, "E", "C1"));
  EXPECT_EQ(inner_->Take(), (std::vector<std::string>{"delete E.C1", "delete E"}));
}

TEST_F(FieldPoliciesTest, ViewOfACalculatedFieldAsksEachInputOncePerCall) {
  Wrap(calculatedDictionary());
  const std::vector<std::string> asked = {
      "view E.C3", "view E",                        // the field itself
      "view E.C1", "view E", "view E.P", "view E",  // C1, then its input P
      "view E.C2", "view E",                        // C2; P is remembered
  };
  EXPECT_TRUE(Allowed(ActionView, "E", "C3"));
  EXPECT_EQ(inner_->Take(), asked);
  // Nothing is remembered between calls.
  EXPECT_TRUE(Allowed(ActionView, "E", "C3"));
  EXPECT_EQ(inner_->Take(), asked);

  inner_->refused = {"view E.P"};
  EXPECT_FALSE(Allowed(ActionView, "E", "C3"));
  EXPECT_EQ(inner_->Take(),
            (std::vector<std::string>{"view E.C3", "view E", "view E.C1", "view E", "view E.P"}));

  // The role lists of an input count as well.
  inner_->refused = {};
  EXPECT_FALSE(Allowed(ActionView, "E", "CQ", {"sales"}));
  EXPECT_TRUE(Allowed(ActionView, "E", "CQ", {"clerk"}));
}

TEST_F(FieldPoliciesTest, CalculatedFieldsNobodySees) {
  Wrap(calculatedDictionary());
  struct Case {
    std::string field, why;
  };
  const Case cases[] = {
      {"A", "A and B read each other"},
      {"B", "B and A read each other"},
      {"T", "calls TOTAL"},
      {"U", "reads an unknown name"},
      {"BAD", "does not parse"},
      {"AMB", "reads an ambiguous name"},
  };
  for (const Case& c : cases) {
    for (Action action : {ActionView, ActionReport, ActionExport}) {
      EXPECT_FALSE(Allowed(action, "E", c.field, {"*"})) << c.field << " " << c.why;
    }
  }
  inner_->Take();
  // The cycle ends as soon as A is met again.
  EXPECT_FALSE(Allowed(ActionView, "E", "A"));
  EXPECT_EQ(inner_->Take(), (std::vector<std::string>{"view E.A", "view E", "view E.B", "view E"}));
}

TEST_F(FieldPoliciesTest, VirtualInputsNeedTheMirroredFieldAndTheTargetKey) {
  Wrap(calculatedDictionary());
  EXPECT_TRUE(Allowed(ActionView, "E", "V"));
  EXPECT_EQ(inner_->Take(),
            (std::vector<std::string>{"view E.V", "view E", "view E.RP", "view E", "view R.X",
                                      "view R", "view R.ID", "view R"}));
  inner_->refused = {"view R.ID"};
  EXPECT_FALSE(Allowed(ActionView, "E", "V"));
}

TEST_F(FieldPoliciesTest, ReportOfACalculatedFieldNeedsBothRightsEverywhere) {
  // The fixture's LINE.AMOUNT is QTY * PRICE.
  Wrap(dict::testing::Fixture(TY_DICT_TESTDATA));
  EXPECT_TRUE(Allowed(ActionReport, "LINE", "AMOUNT"));
  EXPECT_EQ(inner_->Take(),
            (std::vector<std::string>{"report LINE.AMOUNT", "report LINE", "view LINE",
                                      "view LINE.AMOUNT", "view LINE.PRICE", "view LINE",
                                      "report LINE.PRICE", "report LINE", "view LINE.QTY",
                                      "view LINE", "report LINE.QTY", "report LINE"}));

  inner_->refused = {"report LINE.QTY"};
  EXPECT_FALSE(Allowed(ActionReport, "LINE", "AMOUNT"));
  EXPECT_TRUE(Allowed(ActionView, "LINE", "AMOUNT"));
}

TEST_F(FieldPoliciesTest, FixtureHeadingReadsAVirtualField) {
  // ORDER.HEADING is CONCAT(ORDNO, " ", CUSTNAME); CUSTNAME mirrors
  // CUSTOMER.NAME through the key CUSTOMER.CUSTNO.
  Wrap(dict::testing::Fixture(TY_DICT_TESTDATA));
  EXPECT_TRUE(Allowed(ActionView, "ORDER", "HEADING"));
  EXPECT_EQ(inner_->Take(),
            (std::vector<std::string>{"view ORDER.HEADING", "view ORDER", "view ORDER.CUSTNAME",
                                      "view ORDER", "view CUSTOMER.NAME", "view CUSTOMER",
                                      "view CUSTOMER.CUSTNO", "view CUSTOMER", "view ORDER.ORDNO",
                                      "view ORDER"}));
  // The credit limit keeps its own role lists with calculated fields about.
  EXPECT_FALSE(Allowed(ActionView, "CUSTOMER", "CREDIT", {"clerk"}));
  EXPECT_TRUE(Allowed(ActionView, "CUSTOMER", "CREDIT", {"sales"}));
}

TEST_F(FieldPoliciesTest, TablesAreCopies) {
  dict::Dictionary dictionary = plainDictionary();
  Wrap(dictionary);
  dictionary.entities[0].fields[0].policy.read = {};
  EXPECT_FALSE(Allowed(ActionView, "C", "F", {"clerk"}));
}

}  // namespace
}  // namespace tessaly::auth
