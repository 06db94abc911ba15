/*
 * Takes report requests through persisting, running, cancelling and recovering on a test engine,
 * and checks what is stored and which hooks were called. The fixture turns engine calls into an
 * outcome or an error text, so tests compare plain strings. A persisted request gives a receipt,
 * and that receipt is what later gets run, cancelled or bound to a session. Hooks, rights and the
 * call log come from the base fixture and last for a whole test, so a hook must be set before the
 * run it is meant to affect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/report_testing.h"
#include "tessaly/engine/units.h"

namespace tessaly::engine {
namespace {

using enginetest::Choose;
using enginetest::NameRows;
using enginetest::Question;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Receipt = std::shared_ptr<const ReportReceipt>;

class AcceptedReports : public enginetest::ReportTest {
 protected:
  // The hash comes from the first declaration as the hooks hold it at this moment. A test that
  // alters that declaration does so before asking for the request, because a hash that does not
  // match is refused as "report declaration changed".
  ReportRequest Accepted(std::string id = "op-1") const {
    ReportRequest request = Request(std::move(id));
    request.DefinitionHash = *app::ReportDefinitionHash(hooks_->reports.front());
    return request;
  }
  // A failure is recorded without stopping the test and gives a null receipt, so a test that
  // dereferences the result asserts on it first.
  Receipt Persist(std::string id = "op-1") {
    auto receipt = engine().PersistAcceptedReportRequest(ctx_, session_, Accepted(std::move(id)));
    EXPECT_TRUE(receipt) << receipt.error().message();
    return receipt ? *receipt : nullptr;
  }
  // The execution is returned even when the run fails, with the error text beside it. Empty text
  // means success, which lets a test join the texts of two runs and compare once.
  std::pair<ReportExecution, std::string> RunAccepted(const Receipt& receipt,
                                                      std::vector<work::Answer> answers = {}) {
    ReportExecution out;
    Status ran = engine().RunAcceptedReport(ctx_, session_, receipt.get(), answers, renderer_, out);
    return {std::move(out), ran ? "" : ran.error().message()};
  }
  // Outcome and error share one string: a cancel that came in time gives "cancelled", one after a
  // finished run gives "done", and a failure gives its message.
  std::string Cancel(const Receipt& receipt) {
    auto out = engine().CancelAcceptedReport(ctx_, session_, receipt.get());
    return out ? out->Result.Outcome : out.error().message();
  }
  std::string Root(std::string id = "op-1") const {
    return Stored({.Principal = "ann", .Command = "tessaly.report.LIST", .ID = std::move(id)});
  }
  // Whether the root record is a host seal, and of which outcome.
  std::string Sealed(std::string id = "op-1") const {
    // A missing record is read as an error text rather than JSON, which does not decode and so
    // gives "none".
    auto stored = decodeCommandResult(Root(std::move(id)));
    if (!stored) return "none";
    const auto& data = stored->Result.Data;
    // Only the presence of the two keys counts: a seal without the cancelled key is "done",
    // whatever outcome the record itself states.
    if (!data.contains("tessaly.report-host-seal")) return "own";
    return data.contains("tessaly.report-cancelled") ? "cancelled" : "done";
  }
};

// The stored envelope is compared as whole text, so a change in key order, defaults or encoding
// fails here even if the request still reads back the same.
TEST_F(AcceptedReports, PersistingTwiceStoresOneEnvelope) {
  Receipt first = Persist();
  Receipt second = Persist();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*json::ToText(first->Request()), *json::ToText(second->Request()));
  const ReportRequest request = first->Request();
  EXPECT_EQ(request.Op.Principal, "ann");
  EXPECT_EQ(request.Op.Command, "tessaly.report.LIST");
  EXPECT_EQ(request.Op.Fingerprint.size(), 64u);
  const std::string hash = *app::ReportDefinitionHash(enginetest::NameList());
  // The fingerprint is copied from the receipt, so the expected text does not test its value, only
  // its place. The definition hash and the body are worked out afresh from the declaration.
  const std::string data =
      R"({"Format":1,"Request":{"Op":{"Principal":"ann","Command":"tessaly.report.LIST",)"
      R"("ID":"op-1","Fingerprint":")" +
      request.Op.Fingerprint +
      R"("},"ID":"LIST","Params":{"CITY":""},"Answers":null,"Revision":0,)"
      R"("ActualDate":{"kind":"date","value":"2024-03-05"},"DefinitionHash":")" +
      hash +
      R"("},"Definition":{"ID":"LIST","Title":"Names","Entity":"CUSTOMER","Writes":false,)"
      R"("FinishWrites":false,"Document":false,"Body":")" +
      Base64Encode(enginetest::NameList().Body) +
      R"(","Source":null},"Context":{"BusinessDate":{"kind":"date","value":"2024-03-05"},)"
      R"("ActualDate":{"kind":"date","value":"2024-03-05"},"TimeZone":"","Company":"ACME"}})";
  // Binding is the SHA-256 of the exact bytes of Data, so any change to the envelope's text
  // changes both halves of the record.
  EXPECT_EQ(Stored({.Principal = "ann",
                    .Command = "tessaly.report.receipt/LIST",
                    .ID = "op-1",
                    .Name = "accepted"}),
            R"({"Binding":")" + Sha256Hex(data) + R"(","Data":)" + data + "}");
}

TEST_F(AcceptedReports, RefusesIncompleteRequests) {
  // Each case starts from an acceptable request and changes one thing, so a refusal can only come
  // from that change.
  auto with = [&](auto change) {
    ReportRequest request = Accepted();
    change(request);
    return request;
  };
  // Clearing the map differs from giving CITY as empty text: a declared parameter must be present
  // even when it has no value.
  const std::string canonical =
      "engine: invalid input: report request parameters are not canonical and complete";
  struct Case {
    std::string name;
    ReportRequest request;
    std::string want;
  };
  // The operation identifier is tested on both sides of its limit: 200 bytes pass and 201 are
  // refused.
  std::vector<Case> cases = {
      {"a parameter missing", with([](auto& r) { r.Params.clear(); }), canonical},
      {"an unknown parameter", with([](auto& r) { r.Params["TOWN"] = ""; }),
       "engine: invalid input: unknown report parameter TOWN"},
      {"report ID of 129 bytes", with([](auto& r) { r.ID = std::string(129, 'L'); }),
       "engine: invalid input"},
      {"report ID with a slash", with([](auto& r) { r.ID = "LI/ST"; }), "engine: invalid input"},
      {"answers", with([](auto& r) { r.Answers = {Choose(Question("go"), "ok")}; }),
       "engine: invalid input"},
      {"no actual date", with([](auto& r) { r.ActualDate = {}; }), "engine: invalid input"},
      {"operation identifier of 201 bytes", with([](auto& r) { r.Op.ID = std::string(201, 'o'); }),
       "engine: invalid input"},
      {"operation identifier of 200 bytes", with([](auto& r) { r.Op.ID = std::string(200, 'o'); }),
       ""},
      {"changed declaration", with([](auto& r) { r.DefinitionHash = std::string(64, '0'); }),
       "engine: the record is not in that state: report declaration changed"},
  };
  // An empty expected text means the request is accepted. The check does not stop the loop, so one
  // failing case leaves the others to run.
  for (const Case& c : cases) {
    auto receipt = engine().PersistAcceptedReportRequest(ctx_, session_, c.request);
    EXPECT_EQ(receipt ? "" : receipt.error().message(), c.want) << c.name;
  }
}

TEST_F(AcceptedReports, ReceiptsBelongToTheirUserAndCompany) {
  Receipt receipt = Persist();
  ASSERT_TRUE(receipt);
  app::Session bob = session_;
  bob.Principal = enginetest::User("bob");
  // Records are kept by principal, so another user is told that nothing was found, not that access
  // was refused.
  EXPECT_EQ(enginetest::Failure(engine().RecoverAcceptedReportRequest(ctx_, bob, "LIST", "op-1")),
            "store: record not found: no completed operation op-1");
  app::Session elsewhere = session_;
  elsewhere.Company = "OTHER";
  EXPECT_EQ(enginetest::Failure(receipt->Bind(ctx_, elsewhere)), "engine: not allowed");
  EXPECT_EQ(
      enginetest::Failure(engine().RecoverAcceptedReportRequest(ctx_, elsewhere, "LIST", "op-1")),
      "engine: not allowed");

  // Binding restores the business date of the accepted request: a session on 6 March still gets 5
  // March, so a retry on a later day works from the same date.
  app::Session next_day = session_;
  next_day.BusinessDate = *value::NewDate(2024, 3, 6);
  auto bound = receipt->Bind(ctx_, next_day);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->BusinessDate.String(), "2024-03-05");
  auto recovered = engine().RecoverAcceptedReportRequest(ctx_, next_day, "LIST", "op-1");
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(*json::ToText((*recovered)->Request()), *json::ToText(receipt->Request()));

  // Rights are checked at each bind, so a receipt already held stops working once the right is
  // withdrawn. This comes last because the denial would also reach the checks above.
  rights().Deny("ann", "report", "CUSTOMER", "");
  EXPECT_EQ(enginetest::Failure(receipt->Bind(ctx_, session_)),
            "engine: not allowed: report CUSTOMER");
}

TEST_F(AcceptedReports, ReadOnlyRunIsSealedOnce) {
  Receipt receipt = Persist();
  auto [first, err] = RunAccepted(receipt);
  EXPECT_EQ(err, "");
  EXPECT_EQ(first.Result.Outcome, "done");
  // Reading the call log also empties it, so the next check sees only the calls made since this
  // one.
  EXPECT_THAT(Calls(),
              ElementsAre("Prepare", "Materialize", "render Ann Bob", "Finished completed"));
  EXPECT_EQ(Sealed(), "done");
  const std::string root = Root();
  auto [again, err2] = RunAccepted(receipt);
  EXPECT_EQ(err2, "");
  EXPECT_EQ(again.Result.Outcome, "done");
  // The retry renders the stored rows again but does not prepare, materialize or finish a second
  // time, and the root record below is unchanged.
  EXPECT_THAT(Calls(), ElementsAre("render Ann Bob"));
  EXPECT_EQ(Root(), root);
}

// A sealed run's accepted request keeps no definition body, and the
// user's next run of a report lets go of the rows of the one before,
// read-only, writing or finishing, and of its definition's body: a retry
// of the earlier run, whether its receipt is held, recovered or stored
// again, is refused, never run again, while the latest answers its retry
// and recovery as before.
TEST_F(AcceptedReports, ANewerRunLetsGoOfTheEarlierRunsRows) {
  constexpr std::string_view kRows = R"("tessaly.materialized-report")";
  struct Case {
    std::string name;
    bool writes, finishes;
  };
  const std::vector<Case> cases = {
      {"read-only", false, false}, {"writing", true, false}, {"finishing", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_->reports[0].Writes = c.writes;
    hooks_->reports[0].FinishWrites = c.finishes;
    const std::string earlier = c.name + "-1", later = c.name + "-2";
    // Both records that may hold the rows are joined, so the searches below work for all three
    // kinds of run without knowing which record was used.
    const auto rows = [&](const std::string& id) {
      return Root(id) + Stored({.Principal = "ann",
                                .Command = "tessaly.report.materialize/LIST",
                                .ID = id});
    };
    const auto receipt = [&](const std::string& id) {
      return Stored({.Principal = "ann",
                     .Command = "tessaly.report.receipt/LIST",
                     .ID = id,
                     .Name = "accepted"});
    };
    Receipt first = Persist(earlier);
    ASSERT_EQ(RunAccepted(first).second, "");
    const std::string body = Base64Encode(enginetest::NameList().Body);
    // Rows and body must be found before the second run; otherwise their absence afterwards would
    // prove nothing.
    ASSERT_NE(rows(earlier).find(kRows), std::string::npos);
    ASSERT_NE(rows(earlier).find(body), std::string::npos);
    EXPECT_EQ(receipt(earlier).find(body), std::string::npos);
    Receipt second = Persist(later);
    ASSERT_NE(receipt(later).find(body), std::string::npos);
    ASSERT_EQ(RunAccepted(second).second, "");
    EXPECT_EQ(rows(earlier).find(kRows), std::string::npos);
    EXPECT_EQ(rows(earlier).find(body), std::string::npos);
    // Drops the calls of the two full runs, so the empty log checked below speaks for the refused
    // retries alone.
    Calls();
    const std::string refused = "engine: the record is not in that state: report " + earlier +
                                " was run again since; its earlier output is no longer kept";
    EXPECT_EQ(RunAccepted(first).second, refused);
    // Recovery of the earlier request still succeeds with the same content; only running it is
    // refused.
    auto recovered = engine().RecoverAcceptedReportRequest(ctx_, session_, "LIST", earlier);
    ASSERT_TRUE(recovered) << recovered.error().message();
    EXPECT_EQ(*json::ToText((*recovered)->Request()), *json::ToText(first->Request()));
    EXPECT_EQ(RunAccepted(*recovered).second, refused);
    EXPECT_EQ(RunAccepted(Persist(earlier)).second, refused);
    EXPECT_THAT(Calls(), IsEmpty());
    auto latest_receipt = engine().RecoverAcceptedReportRequest(ctx_, session_, "LIST", later);
    ASSERT_TRUE(latest_receipt) << latest_receipt.error().message();
    for (const Receipt& held : {second, *latest_receipt}) {
      auto [latest, err] = RunAccepted(held);
      EXPECT_EQ(err, "");
      EXPECT_EQ(latest.Result.Outcome, "done");
      EXPECT_THAT(Calls(), ElementsAre("render Ann Bob"));
    }
    // Replaying the latest run must not let go of its own rows.
    EXPECT_NE(rows(later).find(kRows), std::string::npos);
    EXPECT_NE(rows(later).find(body), std::string::npos);
    EXPECT_EQ(receipt(later).find(body), std::string::npos);
  }
}

TEST_F(AcceptedReports, CancelSealsWhateverHasNotEnded) {
  // Before any run: the run finds the cancelled seal and runs nothing.
  Receipt before = Persist("before");
  EXPECT_EQ(Cancel(before), "cancelled");
  auto [out, err] = RunAccepted(before);
  // Error and outcome are joined, so a single comparison also fails if the run returned any error.
  EXPECT_EQ(err + out.Result.Outcome, "cancelled");
  EXPECT_THAT(Calls(), IsEmpty());

  // After the run: the finished run stays as it was.
  Receipt after = Persist("after");
  EXPECT_EQ(RunAccepted(after).second, "");
  const std::string root = Root("after");
  EXPECT_EQ(Cancel(after), "done");
  EXPECT_EQ(Root("after"), root);
  Calls();

  // A question, then the cancel, then the answer: cancelled.
  const work::Decision go = Question("go");
  // Set only now, because from here on each prepare asks the question and would stop the two cases
  // above.
  hooks_->prepare = [&](const app::Run&) { return std::vector<work::Decision>{go}; };
  Receipt asked = Persist("asked");
  EXPECT_EQ(RunAccepted(asked).first.Result.Outcome, "decision_required");
  EXPECT_EQ(Cancel(asked), "cancelled");
  auto [answered, err3] = RunAccepted(asked, {Choose(go, "ok")});
  EXPECT_EQ(err3 + answered.Result.Outcome, "cancelled");
  // The single Prepare belongs to the run that asked; the answered run met the cancelled seal
  // before reaching the hook.
  EXPECT_THAT(Calls(), ElementsAre("Prepare"));
}

TEST_F(AcceptedReports, CancelBetweenTheUnitsOfAWritingRun) {
  hooks_->reports[0].Writes = true;
  hooks_->reports[0].FinishWrites = true;
  Receipt receipt = Persist();
  // Cancelling from inside the hook fixes the order without threads: the run has begun, but its
  // rows are not yet made.
  hooks_->prepare = [&](const app::Run&) -> Result<std::vector<work::Decision>> {
    EXPECT_EQ(Cancel(receipt), "cancelled");
    return std::vector<work::Decision>{};
  };
  auto [out, err] = RunAccepted(receipt);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out.Result.Outcome, "cancelled");
  EXPECT_FALSE(out.Materialized);
  EXPECT_THAT(Calls(), ElementsAre("Prepare"));
  EXPECT_EQ(Sealed(), "cancelled");
  EXPECT_EQ(
      Stored({.Principal = "ann", .Command = "tessaly.report.materialize/LIST", .ID = "op-1"}),
      "store: record not found: no completed operation op-1");
}

TEST_F(AcceptedReports, RefusesAnotherEnginesReceiptAndNoRenderer) {
  // The second engine comes from the same builder and gets the same session and request, so only
  // the receipt's origin can cause the refusal.
  auto other = builder_.Build();
  ASSERT_TRUE(other);
  auto foreign = other->engine->PersistAcceptedReportRequest(ctx_, session_, Accepted());
  ASSERT_TRUE(foreign) << foreign.error().message();
  EXPECT_EQ(RunAccepted(*foreign).second, "engine: invalid input");
  EXPECT_EQ(enginetest::Failure(engine().CancelAcceptedReport(ctx_, session_, foreign->get())),
            "engine: invalid input");
  Receipt own = Persist();
  ReportExecution out;
  // Calls the engine directly, since the fixture's helper passes its own renderer.
  Status ran = engine().RunAcceptedReport(ctx_, session_, own.get(), {}, nullptr, out);
  EXPECT_EQ(ran ? "" : ran.error().message(), "engine: invalid input");
}

TEST_F(AcceptedReports, ConcurrentRunsStoreOneSealAndTheLoserRendersIt) {
  // A run that finishes in a unit of its own makes its output while its
  // rows are stored: the loser's output of its own rows is made again from
  // the winner's.
  for (const bool finishing : {false, true}) {
    hooks_->reports[0].FinishWrites = finishing;
    const std::string id = finishing ? "op-2" : "op-1";
    Receipt receipt = Persist(id);
    // Holds each run in the hook until both are there, so neither can store its rows before the
    // other has begun. If only one run reached the hook, it would wait forever.
    std::latch both(2);
    std::atomic<int> made{0};
    hooks_->materialize = [&](const app::Run&, store::Reader&, work::Unit*) {
      // The first to arrive gets 0 and makes Ann, the other makes Bob, so the rows show whose
      // result was stored.
      const int n = made++;
      both.arrive_and_wait();
      return NameRows({n == 0 ? "Ann" : "Bob"});
    };
    std::pair<ReportExecution, std::string> results[2];
    std::thread a([&] { results[0] = RunAccepted(receipt); });
    std::thread b([&] { results[1] = RunAccepted(receipt); });
    a.join();
    b.join();
    ASSERT_EQ(results[0].second + results[1].second, "") << finishing;
    ASSERT_TRUE(results[0].first.Materialized && results[1].first.Materialized);
    EXPECT_EQ(results[0].first.Materialized->Rows, results[1].first.Materialized->Rows);
    const std::string winner = results[0].first.Materialized->Rows[0][0].String();
    int renders = 0, of_winner = 0;
    for (const std::string& call : Calls()) {
      if (!call.starts_with("render")) continue;
      ++renders;
      of_winner += call == "render " + winner;
    }
    // If Ann wins, the renders are Ann and Bob from each run's own rows, then Ann again by the
    // loser: three in all, two of them the winner's.
    EXPECT_EQ(renders, 3) << finishing;
    EXPECT_EQ(of_winner, 2) << finishing;
    if (!finishing) {
      EXPECT_EQ(Sealed(id), "done");
    }
  }
}

}  // namespace
}  // namespace tessaly::engine
