// Durable operations, audit and outbox over a metadata. A "unit" is a copy
// of the committed metadata: committing it replaces the committed one, a
// rollback drops it.
#include "tessaly/store/zarerid/effects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {
namespace {

const Stamp kAnn{.Actor = "ann", .Now = Instant(std::chrono::seconds(1700000000))};
const Stamp kBob{.Actor = "bob", .Now = Instant(std::chrono::seconds(1700000060))};

const OperationKey kSave{.Principal = "ann", .Command = "save", .ID = "42", .Name = ""};

// The call failed with an error of `kind`.
template <class R>
bool fails(const R& got, const ErrorKind& kind) {
  return !got && got.error().Is(kind);
}

OperationKey withName(std::string name) {
  OperationKey key = kSave;
  key.Name = std::move(name);
  return key;
}

TEST(OperationID, IsTheCompactKey) {
  const struct {
    OperationKey key;
    std::string_view want;
  } cases[] = {
      {kSave, R"({"Principal":"ann","Command":"save","ID":"42","Name":""})"},
      {{.Principal = "a\"b", .Command = "<c>", .ID = "", .Name = "p&q"},
       R"({"Principal":"a\"b","Command":"\u003cc\u003e","ID":"","Name":"p\u0026q"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(operationID(c.key), c.want);
}

TEST(Effects, ClaimCompleteAndReplayAcrossUnits) {
  metadata committed;

  metadata first = committed;
  Result<Claim> claim = claimOperation(first, kAnn, kSave, "fp-1");
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_FALSE(claim->Done);
  ASSERT_TRUE(completeOperation(first, kAnn, kSave, "result"));
  ASSERT_TRUE(checkClaims(first));
  committed = first;

  metadata second = committed;
  claim = claimOperation(second, kAnn, kSave, "fp-1");
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_TRUE(claim->Done);
  EXPECT_EQ(claim->Stored, "result");
  EXPECT_EQ(second, committed);  // a replay records nothing
  Result<Claim> other = claimOperation(second, kAnn, kSave, "fp-2");
  EXPECT_TRUE(fails(other, ErrOperationReuse));

  // Read in a unit of another actor: the principal is not checked.
  Result<std::string> read = readOperation(second, kSave);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "result");
}

TEST(Effects, RolledBackClaimIsForgotten) {
  const metadata committed;
  metadata dropped = committed;
  ASSERT_TRUE(claimOperation(dropped, kAnn, kSave, "fp-1"));
  EXPECT_TRUE(fails(checkClaims(dropped), ErrIncompleteClaim));

  metadata again = committed;
  Result<Claim> claim = claimOperation(again, kAnn, kSave, "fp-2");
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_FALSE(claim->Done);
}

TEST(Effects, EmptyResultIsStoredAndRead) {
  metadata md;
  ASSERT_TRUE(claimOperation(md, kAnn, kSave, "fp"));
  ASSERT_TRUE(completeOperation(md, kAnn, kSave, ""));
  Result<metadata> reread = decodeMetadata(encodeState(md).value());
  ASSERT_TRUE(reread) << reread.error().message();
  const operation& stored = reread->Operations->at(operationID(kSave));
  EXPECT_EQ(stored.Result, std::optional<std::string>(""));
  EXPECT_EQ(readOperation(*reread, kSave), "");
  Result<Claim> replay = claimOperation(*reread, kAnn, kSave, "fp");
  ASSERT_TRUE(replay) << replay.error().message();
  EXPECT_TRUE(replay->Done);
}

TEST(Effects, KeysDifferingInNameAreTwoOperations) {
  metadata md;
  ASSERT_TRUE(claimOperation(md, kAnn, kSave, "fp"));
  ASSERT_TRUE(completeOperation(md, kAnn, kSave, "whole"));
  Result<Claim> sub = claimOperation(md, kAnn, withName("post"), "fp");
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_FALSE(sub->Done);
  EXPECT_EQ(md.Operations->size(), 2u);
  EXPECT_TRUE(fails(readOperation(md, withName("post")), ErrNotFound));
  EXPECT_EQ(readOperation(md, kSave), "whole");
}

TEST(Effects, AuditAppendsAndOutboxKeepsOneMessage) {
  metadata committed;
  metadata first = committed;
  ASSERT_TRUE(appendAudit(first, kAnn, kSave, "a"));
  ASSERT_TRUE(appendAudit(first, kAnn, kSave, "a"));
  ASSERT_TRUE(enqueueOutbox(first, kAnn, kSave, "mail", "m1", "p"));
  ASSERT_TRUE(enqueueOutbox(first, kAnn, kSave, "mail", "m1", "p"));
  ASSERT_TRUE(enqueueOutbox(first, kAnn, withName("post"), "mail", "m1", "p"));
  committed = first;

  metadata second = committed;
  ASSERT_TRUE(enqueueOutbox(second, kAnn, kSave, "mail", "m1", "p"));
  EXPECT_EQ(second, committed);

  const eventStamp stamp{.Actor = "ann", .Now = stampTime::FromInstant(kAnn.Now)};
  ASSERT_TRUE(committed.Audit);
  EXPECT_EQ(*committed.Audit,
            std::vector<event>(2, {.Key = kSave, .Stamp = stamp, .Payload = "a"}));
  ASSERT_TRUE(committed.Outbox);
  EXPECT_EQ(*committed.Outbox,
            (std::vector<event>{
                {.Key = kSave, .Stamp = stamp, .Kind = "mail", .MessageKey = "m1", .Payload = "p"},
                {.Key = withName("post"),
                 .Stamp = stamp,
                 .Kind = "mail",
                 .MessageKey = "m1",
                 .Payload = "p"},
            }));
}

// Every refused call, on a metadata holding a complete operation, an open
// claim and an outbox message: the error's kind, and the metadata as it was.
TEST(Effects, RefusalsLeaveTheMetadataAsItWas) {
  const OperationKey open{.Principal = "ann", .Command = "save", .ID = "43", .Name = ""};
  metadata base;
  ASSERT_TRUE(claimOperation(base, kAnn, kSave, "fp-1"));
  ASSERT_TRUE(completeOperation(base, kAnn, kSave, "r"));
  ASSERT_TRUE(claimOperation(base, kAnn, open, "fp-2"));
  ASSERT_TRUE(enqueueOutbox(base, kAnn, kSave, "mail", "m1", "p"));

  OperationKey bobs = kSave;
  bobs.Principal = "bob";
  OperationKey nobody = kSave;
  nobody.Principal = "";
  OperationKey no_id = kSave;
  no_id.ID = "";
  OperationKey no_command = kSave;
  no_command.Command = "";
  const Stamp anonymous{.Actor = "", .Now = kAnn.Now};

  using Call = std::function<Status(metadata&)>;
  const auto claim = [](const Stamp& stamp, const OperationKey& key, std::string_view fp) {
    return Call([&stamp, key, fp](metadata& md) -> Status {
      TY_TRY(claimOperation(md, stamp, key, fp));
      return {};
    });
  };
  const struct {
    std::string_view name;
    Call call;
    const ErrorKind& kind;
  } cases[] = {
      {"claim with another fingerprint", claim(kAnn, kSave, "fp-9"), ErrOperationReuse},
      {"claim of an open claim", claim(kAnn, open, "fp-2"), ErrOperationReuse},
      {"complete unclaimed",
       [](metadata& md) { return completeOperation(md, kAnn, withName("x"), "r"); },
       ErrOperationReuse},
      {"complete twice", [](metadata& md) { return completeOperation(md, kAnn, kSave, "r"); },
       ErrOperationReuse},
      {"outbox with another payload",
       [](metadata& md) { return enqueueOutbox(md, kAnn, kSave, "mail", "m1", "q"); },
       ErrOperationReuse},
      {"claim by another principal", claim(kBob, kSave, "fp-1"), ErrUnknown},
      {"claim of another's key", claim(kAnn, bobs, "fp-3"), ErrUnknown},
      {"claim with no principal and no actor", claim(anonymous, nobody, "fp-3"), ErrUnknown},
      {"claim without ID", claim(kAnn, no_id, "fp-3"), ErrUnknown},
      {"claim without command", claim(kAnn, no_command, "fp-3"), ErrUnknown},
      {"claim without fingerprint", claim(kAnn, withName("x"), ""), ErrUnknown},
      {"complete by another principal",
       [](metadata& md) { return completeOperation(md, kBob, kSave, "r"); }, ErrUnknown},
      {"complete without result",
       [&](metadata& md) { return completeOperation(md, kAnn, open, std::nullopt); }, ErrUnknown},
      {"audit by another principal", [](metadata& md) { return appendAudit(md, kBob, kSave, "a"); },
       ErrUnknown},
      {"audit without payload",
       [](metadata& md) { return appendAudit(md, kAnn, kSave, std::nullopt); }, ErrUnknown},
      {"outbox by another principal",
       [](metadata& md) { return enqueueOutbox(md, kBob, kSave, "mail", "m2", "p"); }, ErrUnknown},
      {"outbox without ID",
       [&](metadata& md) { return enqueueOutbox(md, kAnn, no_id, "mail", "m2", "p"); }, ErrUnknown},
      {"outbox without kind",
       [](metadata& md) { return enqueueOutbox(md, kAnn, kSave, "", "m2", "p"); }, ErrUnknown},
      {"outbox without message key",
       [](metadata& md) { return enqueueOutbox(md, kAnn, kSave, "mail", "", "p"); }, ErrUnknown},
      {"outbox without payload",
       [](metadata& md) { return enqueueOutbox(md, kAnn, kSave, "mail", "m2", std::nullopt); },
       ErrUnknown},
  };
  for (const auto& c : cases) {
    metadata md = base;
    Status got = c.call(md);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(c.kind)) << c.name << ": " << got.error().message();
    EXPECT_EQ(md, base) << c.name;
  }

  EXPECT_TRUE(fails(readOperation(base, open), ErrNotFound));
  EXPECT_TRUE(fails(readOperation(base, withName("x")), ErrNotFound));
}

TEST(Effects, CommitNeedsEveryClaimComplete) {
  metadata md;
  EXPECT_TRUE(checkClaims(md));
  ASSERT_TRUE(claimOperation(md, kAnn, kSave, "fp"));
  ASSERT_TRUE(completeOperation(md, kAnn, kSave, "r"));
  EXPECT_TRUE(checkClaims(md));
  ASSERT_TRUE(claimOperation(md, kAnn, withName("post"), "fp"));
  Status got = checkClaims(md);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "zarerid: incomplete operation claim");
}

}  // namespace
}  // namespace tessaly::store::zarerid
