/*
 * Pins both statement lists and the change of dialect. expectDeclared compares a list with a table
 * written out by hand and recomputes the sqlite text with sqliteText. Since that only shows that
 * the list went through the function, the second test compares the function's output with literal
 * SQL.
 */
#include "tessaly/signin/statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/signin/internal.h"

namespace tessaly::signin {
namespace {

struct Declared {
  std::string name;
  bool writes;
  std::vector<value::Kind> results;
};

void expectDeclared(const std::vector<store::Statement>& statements,
                    const std::vector<Declared>& declared) {
  // The loop indexes statements by the positions of declared, so a difference in length must end
  // the helper here. The calling test still goes on to its next list.
  ASSERT_EQ(statements.size(), declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const store::Statement& s = statements[i];
    EXPECT_EQ(s.Name, declared[i].name);
    EXPECT_EQ(s.Writes, declared[i].writes) << s.Name;
    // Stops before the column loop, which would otherwise read past the shorter of the two lists.
    ASSERT_EQ(s.Results.size(), declared[i].results.size()) << s.Name;
    for (std::size_t c = 0; c < s.Results.size(); ++c) {
      EXPECT_EQ(s.Results[c].Type, declared[i].results[c]) << s.Name << " " << c;
    }
    EXPECT_TRUE(s.ValidateResults()) << s.Name;
    ASSERT_EQ(s.SQL.size(), 2u) << s.Name;
    EXPECT_EQ(s.SQL.at("sqlite"), sqliteText(s.SQL.at("postgres"))) << s.Name;
    // Catches a parameter beyond $4, which sqliteText would leave in the text as "$5".
    EXPECT_EQ(s.SQL.at("sqlite").find('$'), std::string::npos) << s.Name;
  }
}

// Order is part of what is checked: the test below picks statements by position, so an insertion
// in the middle of the first list breaks both.
TEST(StatementsTest, TheTwoListsInOrder) {
  using value::Bool, value::Text, value::Timestamp;
  expectDeclared(Statements(),
                 {
                     {"signin.user", false, {Text, Bool, Text}},
                     {"signin.set_password", true, {}},
                     {"signin.add_user", true, {}},
                     {"signin.session_add", true, {}},
                     {"signin.session", false, {Text, Timestamp, Timestamp, Bool, Text}},
                     {"signin.session_seen", true, {}},
                     {"signin.session_end", true, {}},
                     {"signin.sessions_end", true, {}},
                     {"signin.sessions_expire", true, {}},
                 });
  // The reads among these have empty result lists too, which is deliberate in this table: a kind
  // added to one of them fails the size check.
  expectDeclared(PasskeyStatements(), {
                                          {"signin.pk.users", false, {}},
                                          {"signin.pk.target", false, {}},
                                          {"signin.pk.admin", true, {}},
                                          {"signin.pk.reserve", true, {}},
                                          {"signin.pk.lock", true, {}},
                                          {"signin.pk.guard", true, {}},
                                          {"signin.pk.name", false, {}},
                                          {"signin.pk.handle", false, {}},
                                          {"signin.pk.reset", true, {}},
                                          {"signin.pk.update", true, {}},
                                          {"signin.pk.revoke", true, {}},
                                      });
}

TEST(StatementsTest, TheSqliteTextChangesOnlyTheNumberedParameters) {
  // Position 2 is signin.add_user. Its line break and tabs must come through unchanged, as must
  // the words around the parameters.
  const store::Statement& add = Statements()[2];
  EXPECT_EQ(add.SQL.at("postgres"),
            "INSERT INTO tessaly_users (username, password_hash, must_change, rights, changed_at) "
            "VALUES ($1, $2, true, $3, $4)\n\t\tON CONFLICT (username) DO UPDATE SET "
            "password_hash = EXCLUDED.password_hash, must_change = true, rights = "
            "EXCLUDED.rights, changed_at = EXCLUDED.changed_at");
  EXPECT_EQ(add.SQL.at("sqlite"),
            "INSERT INTO tessaly_users (username, password_hash, must_change, rights, changed_at) "
            "VALUES (?1, ?2, true, ?3, ?4)\n\t\tON CONFLICT (username) DO UPDATE SET "
            "password_hash = EXCLUDED.password_hash, must_change = true, rights = "
            "EXCLUDED.rights, changed_at = EXCLUDED.changed_at");
  // Position 3 is signin.session_add, where one parameter appears twice and both places must
  // change.
  EXPECT_EQ(Statements()[3].SQL.at("sqlite"),
            "INSERT INTO tessaly_sessions (token_hash, username, created_at, seen_at) VALUES "
            "(?1, ?2, ?3, ?3)");
  // The edges of the rule: adjacent parameters both change, $0 and $5 lie outside the range, in
  // "$$4" the first sign is followed by no digit and stays while the second changes, and neither
  // the quoted sign nor the last one has a digit after it.
  EXPECT_EQ(sqliteText("$1$2 $0 $5 $$4 '$' $"), "?1?2 $0 $5 $?4 '$' $");
}

}  // namespace
}  // namespace tessaly::signin
