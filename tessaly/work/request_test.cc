/*
 * Pins the fingerprint by hashing JSON texts written out by hand, then edits copies of a sample
 * request to see whether the hash moves. Further tests cover refused command names and the JSON
 * form of a result. The builders return a fresh value on each call, so a test can edit its request
 * without touching another's.
 */
#include "tessaly/work/request.h"

#include <gtest/gtest.h>

#include "tessaly/base/hash.h"
#include "tessaly/value/testing.h"

namespace tessaly::work {
namespace {

value::Value text(std::string_view s) { return *value::NewText(s); }

value::Value businessDate() { return *value::NewDate(2024, 3, 5); }

// The arguments are given out of key order and one holds angle brackets, so one request exercises
// both the sorting and the escaping of Args. Virtual and Base stay unset in the line and must show
// up as null.
Request sampleRequest() {
  Request r;
  r.Record = record::Record{.Entity = "ORDERS",
                            .ID = record::ID{value::NewInteger(7)},
                            .Version = 2,
                            .Values = record::ValueMap{{"NAME", text("Ann")}},
                            .UpdatedBy = "ann"};
  r.Op = OperationID{.Principal = "ann", .Command = "qs.post", .ID = "op-1"};
  r.Entity = "ORDERS";
  r.Args = {{"b", "2"}, {"a", "<1>"}};
  r.Revision = 3;
  r.Lines = {
      {"SERVICES", std::vector<record::Line>{{.Working = record::ValueMap{{"W", text("w")}},
                                              .Values = record::ValueMap{{"QTY", text("1")}}}}}};
  return r;
}

TEST(RequestFingerprintTest, HashesTheDocumentedMembersInOrder) {
  const std::string document =
      R"({"Command":"qs.post","Entity":"ORDERS","Record":{"Entity":"ORDERS",)"
      R"("ID":[{"kind":"integer","value":"7"}],"Version":2,"Values":{"NAME":{"kind":"text",)"
      R"("value":"Ann"}},"DeletedAt":null,"UpdatedBy":"ann","UpdatedAt":"1970-01-01T00:00:00Z"},)"
      R"("Args":{"a":"\u003c1\u003e","b":"2"},"Revision":3,)"
      R"("BusinessDate":{"kind":"date","value":"2024-03-05"},)"
      R"("Lines":{"SERVICES":[{"Working":{"W":{"kind":"text","value":"w"}},"Virtual":null,)"
      R"("Base":null,"Values":{"QTY":{"kind":"text","value":"1"}},"Remove":false}]}})";
  // The operation's principal and identifier are set in the sample yet absent from the expected
  // text, where Command is the one member taken from Op.
  const std::string got = RequestFingerprint(sampleRequest(), businessDate());
  EXPECT_EQ(got, Sha256Hex(document));
  EXPECT_EQ(got.size(), 64u);

  // No record, no arguments, no lines: nulls and no "Lines" member.
  Request bare{.Op = {.Command = "c"}, .Entity = "E"};
  // A null of a known type still has a valid kind, so it is written as an object with a null
  // value, not as the bare null of an absent date.
  EXPECT_EQ(RequestFingerprint(bare, value::Null(value::Date)),
            Sha256Hex(R"({"Command":"c","Entity":"E","Record":null,"Args":null,"Revision":0,)"
                      R"("BusinessDate":{"kind":"date","value":null}})"));
  // A relation with an empty list keeps the member; an absent list is null.
  bare.Lines = {{"L", std::vector<record::Line>{}}, {"M", std::nullopt}};
  EXPECT_EQ(RequestFingerprint(bare, value::Null(value::Date)),
            Sha256Hex(R"({"Command":"c","Entity":"E","Record":null,"Args":null,"Revision":0,)"
                      R"("BusinessDate":{"kind":"date","value":null},"Lines":{"L":[],"M":null}})"));
}

TEST(RequestFingerprintTest, CountsWhatWasAskedOnly) {
  const Request base = sampleRequest();
  const std::string want = RequestFingerprint(base, businessDate());

  Request reordered = base;
  reordered.Args.clear();
  // Args is a map and sorts its keys, so filling it in another order leaves an equal request.
  reordered.Args.emplace("a", "<1>");
  reordered.Args.emplace("b", "2");
  Request other_identity = base;
  other_identity.Op.Principal = "bob";
  other_identity.Op.ID = "op-2";
  other_identity.Op.Fingerprint = "x";
  other_identity.Answers = {Answer{.DecisionID = "q", .Button = "ok"}};
  for (const Request& same : {reordered, other_identity}) {
    EXPECT_EQ(RequestFingerprint(same, businessDate()), want);
  }

  // Even a default line counts: SERVICES grows from one line to two.
  Request more_lines = base;
  (*more_lines.Lines["SERVICES"]).push_back(record::Line{});
  Request other_command = base;
  other_command.Op.Command = "qs.void";
  Request other_revision = base;
  other_revision.Revision = 4;
  Request other_arg = base;
  other_arg.Args["b"] = "3";
  // Each variant departs from the sample in one member, so an equal hash would mean that this
  // member is not counted.
  for (const Request& different : {more_lines, other_command, other_revision, other_arg}) {
    EXPECT_NE(RequestFingerprint(different, businessDate()), want);
  }
  EXPECT_NE(RequestFingerprint(base, *value::NewDate(2024, 3, 6)), want);
}

TEST(RequestFingerprintTest, AbsentBusinessDateIsNull) {
  const Request bare{.Op = {.Command = "c"}, .Entity = "E"};
  EXPECT_EQ(RequestFingerprint(bare, value::Value()),
            Sha256Hex(R"({"Command":"c","Entity":"E","Record":null,"Args":null,"Revision":0,)"
                      R"("BusinessDate":null})"));
  // Requests that differ keep different fingerprints without a date.
  Request other = bare;
  other.Entity = "F";
  EXPECT_NE(RequestFingerprint(other, value::Value()), RequestFingerprint(bare, value::Value()));
}

TEST(RequestFingerprintTest, RequestWithoutJSONFormHashesTheEmptyText) {
  Request broken = sampleRequest();
  // The zero value sits inside Record, so writing fails after Command and Entity are already in
  // the text; the expected hash shows that this beginning is discarded.
  broken.Record->Values->insert_or_assign("ZERO", value::Value());
  EXPECT_EQ(RequestFingerprint(broken, businessDate()), Sha256Hex(""));
}

TEST(ValidateCommandNameTest, RefusesEmptyAndReservedNames) {
  const struct {
    std::string_view name;
    std::string_view want;  // empty: valid
  } cases[] = {
      {"", "command name required"},
      {"tessaly.save.ORDERS", "tessaly.save.ORDERS is reserved for durable Save"},
      {"tessaly.save.", "tessaly.save. is reserved for durable Save"},
      {"tessaly.report.DAILY", "tessaly.report.DAILY is reserved for report runs"},
      {"tessaly.save", ""},
      {"tessaly.report", ""},
      {"tessaly.delete.ORDERS", ""},
      {"qs.post", ""},
  };
  // The bare "tessaly.save" and "tessaly.report" pass because the reserved prefixes end in a dot,
  // while "tessaly.save." with nothing after it is refused.
  for (const auto& c : cases) {
    Status got = ValidateCommandName(c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name;
    } else {
      // ASSERT leaves the test here, since error() may be read only on a failed status.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(ResultJSONTest, LeavesOutAZeroOwnerVersion) {
  // Created holds an empty ID and Original has none at all: the first must come out as [] and the
  // second as null, and the way back through FromJSON must keep them apart.
  Result r{.Outcome = "done",
           .Navigation = Ref{.Entity = "ORDERS", .ID = record::ID{value::NewInteger(7)}},
           .Created = {Ref{.Entity = "ORDERS", .ID = record::ID{}}},
           .Replacements = {{.Original = {.Entity = "A"}, .Replacement = {.Entity = "B"}}},
           .Data = {{"save_action", "edit"}}};
  const std::string want =
      R"({"Outcome":"done","Message":"","Navigation":{"Entity":"ORDERS","ID":[{"kind":"integer",)"
      R"("value":"7"}]},"Created":[{"Entity":"ORDERS","ID":[]}],"Replacements":[{"Original":)"
      R"({"Entity":"A","ID":null},"Replacement":{"Entity":"B","ID":null}}],)"
      R"("Data":{"save_action":"edit"}})";
  EXPECT_EQ(*r.ToJSON(), want);
  tessaly::Result<Result> back = Result::FromJSON(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back->ToJSON(), want);

  EXPECT_EQ(*Result{.OwnerVersion = 5}.ToJSON(),
            R"({"OwnerVersion":5,"Outcome":"","Message":"","Navigation":null,"Created":null,)"
            R"("Replacements":null,"Data":null})");
  // Member names are matched without regard to case, while a version with a fraction is refused,
  // not rounded.
  EXPECT_EQ(Result::FromJSON(R"({"ownerversion":5})")->OwnerVersion, 5);
  EXPECT_FALSE(Result::FromJSON(R"({"OwnerVersion":1.5})"));
}

}  // namespace
}  // namespace tessaly::work
