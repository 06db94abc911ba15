// Durable operations, audit and outbox over a metadata. A "unit" is a copy
// of the committed metadata and outbox index with a change set of its own:
// committing it replaces the committed ones, a rollback drops it.
#include "tessaly/store/zarerid/effects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {
namespace {

// The two stamps differ in actor and are a minute apart.
const Stamp kAnn{.Actor = "ann", .Now = Instant(std::chrono::seconds(1700000000))};
const Stamp kBob{.Actor = "bob", .Now = Instant(std::chrono::seconds(1700000060))};

// Its empty Name shows that a key is usable without one.
const OperationKey kSave{.Principal = "ann", .Command = "save", .ID = "42", .Name = ""};

// The call failed with an error of `kind`.
template <class R>
bool fails(const R& got, const ErrorKind& kind) {
  // The error is read only after the call is known to have failed, as a successful result holds
  // none.
  return !got && got.error().Is(kind);
}

// What a unit works on.
struct unitState {
  // Holds by value all that a unit can change, so copying one gives an independent unit and a
  // single comparison shows whether anything changed, the change set included.
  metadata md{};
  outboxIndex outbox{};
  changeSet changes{};

  // A unit that begins from this one once it committed.
  unitState next() const { return {.md = md, .outbox = outbox, .changes = {}}; }

  friend bool operator==(const unitState&, const unitState&) = default;
};

// Passes an empty private directory, since the results completed in these tests stay in the record
// and need no file.
Result<Claim> claim(unitState& u, const Stamp& stamp, const OperationKey& key,
                    std::string_view fingerprint) {
  return claimOperation(u.md, u.changes, stamp, key, fingerprint, "");
}
Status complete(unitState& u, const Stamp& stamp, const OperationKey& key,
                std::optional<std::string_view> result) {
  return completeOperation(u.md, u.changes, stamp, key, result);
}
Status audit(unitState& u, const Stamp& stamp, const OperationKey& key,
             std::optional<std::string_view> payload) {
  return appendAudit(u.changes, stamp, key, payload);
}
Status enqueue(unitState& u, const Stamp& stamp, const OperationKey& key, std::string_view kind,
               std::string_view message_key, std::optional<std::string_view> payload) {
  return enqueueOutbox(u.outbox, u.changes, stamp, key, kind, message_key, payload);
}

// Gives a key that differs from kSave in Name alone, which is enough to make it another operation.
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
  unitState committed;

  unitState first = committed.next();
  Result<Claim> claimed = claim(first, kAnn, kSave, "fp-1");
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_FALSE(claimed->Done);
  ASSERT_TRUE(complete(first, kAnn, kSave, "result"));
  ASSERT_TRUE(checkClaims(first.md, first.changes));
  // The one note still says there was no record before the unit, although the record was both
  // claimed and completed since: the second note did not replace the first.
  EXPECT_EQ(first.changes.operations,
            (std::map<std::string, std::optional<operation>>{{operationID(kSave), std::nullopt}}));
  // Commits by carrying over the metadata and outbox index and starting with an empty change set.
  committed = first.next();

  unitState second = committed.next();
  claimed = claim(second, kAnn, kSave, "fp-1");
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_TRUE(claimed->Done);
  EXPECT_EQ(claimed->Stored, "result");
  EXPECT_EQ(second, committed);  // a replay records nothing
  // The record is complete, yet another fingerprint is refused rather than answered with the
  // stored result.
  Result<Claim> other = claim(second, kAnn, kSave, "fp-2");
  EXPECT_TRUE(fails(other, ErrOperationReuse));

  // Read in a unit of another actor: the principal is not checked.
  Result<std::string> read = readOperation(second.md, kSave, "");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "result");
}

TEST(Effects, RolledBackClaimIsForgotten) {
  // Const, and copied by next(), so what the dropped unit does cannot reach it.
  const unitState committed;
  unitState dropped = committed.next();
  ASSERT_TRUE(claim(dropped, kAnn, kSave, "fp-1"));
  // The claim is open, so this unit could not have committed either.
  EXPECT_TRUE(fails(checkClaims(dropped.md, dropped.changes), ErrIncompleteClaim));

  unitState again = committed.next();
  // Uses another fingerprint on purpose: had the dropped claim survived, this call would fail with
  // ErrOperationReuse.
  Result<Claim> claimed = claim(again, kAnn, kSave, "fp-2");
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_FALSE(claimed->Done);
}

TEST(Effects, EmptyResultIsStoredAndRead) {
  unitState u;
  ASSERT_TRUE(claim(u, kAnn, kSave, "fp"));
  ASSERT_TRUE(complete(u, kAnn, kSave, ""));
  // Goes through the encoded form, where an empty result could be confused with an absent one.
  Result<metadata> reread = decodeMetadata(encodeState(u.md).value());
  ASSERT_TRUE(reread) << reread.error().message();
  const operation& stored = reread->Operations->at(operationID(kSave));
  // Compares with an optional that holds "", so a lost result, std::nullopt, would not match.
  EXPECT_EQ(stored.Result, std::optional<std::string>(""));
  EXPECT_EQ(readOperation(*reread, kSave, ""), "");
  unitState again{.md = *reread, .outbox = {}, .changes = {}};
  Result<Claim> replay = claim(again, kAnn, kSave, "fp");
  ASSERT_TRUE(replay) << replay.error().message();
  EXPECT_TRUE(replay->Done);
}

TEST(Effects, KeysDifferingInNameAreTwoOperations) {
  unitState u;
  ASSERT_TRUE(claim(u, kAnn, kSave, "fp"));
  ASSERT_TRUE(complete(u, kAnn, kSave, "whole"));
  // The same fingerprint under another Name opens a claim of its own instead of replaying "whole".
  Result<Claim> sub = claim(u, kAnn, withName("post"), "fp");
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_FALSE(sub->Done);
  EXPECT_EQ(u.md.Operations->size(), 2u);
  // The second operation is claimed but not complete, so reading it finds nothing, while the first
  // one still reads.
  EXPECT_TRUE(fails(readOperation(u.md, withName("post"), ""), ErrNotFound));
  EXPECT_EQ(readOperation(u.md, kSave, ""), "whole");
}

TEST(Effects, AuditAppendsAndOutboxKeepsOneMessage) {
  unitState committed;
  unitState first = committed.next();
  ASSERT_TRUE(audit(first, kAnn, kSave, "a"));
  // An identical audit entry is added again, whereas the identical outbox message below is added
  // once.
  ASSERT_TRUE(audit(first, kAnn, kSave, "a"));
  ASSERT_TRUE(enqueue(first, kAnn, kSave, "mail", "m1", "p"));
  ASSERT_TRUE(enqueue(first, kAnn, kSave, "mail", "m1", "p"));
  // Same kind, message key and payload, but the operation's Name differs, so this is a second
  // message.
  ASSERT_TRUE(enqueue(first, kAnn, withName("post"), "mail", "m1", "p"));
  // Taken from the unit itself, because the committed state begins with no events.
  const std::vector<std::pair<bool, event>> appended = first.changes.events;
  committed = first.next();

  unitState second = committed.next();
  // The repeat is recognised in a later unit because the index was carried over by the commit.
  ASSERT_TRUE(enqueue(second, kAnn, kSave, "mail", "m1", "p"));
  EXPECT_EQ(second, committed);

  const eventStamp stamp{.Actor = "ann", .Now = stampTime::FromInstant(kAnn.Now)};
  // Kind and MessageKey stay empty, as appendAudit leaves them.
  const event entry{.Key = kSave, .Stamp = stamp, .Payload = "a"};
  // Five calls give four events, in call order: two audit entries, then one message for each of
  // the two keys, the repeated one left out.
  EXPECT_EQ(
      appended,
      (std::vector<std::pair<bool, event>>{
          {false, entry},
          {false, entry},
          {true,
           {.Key = kSave, .Stamp = stamp, .Kind = "mail", .MessageKey = "m1", .Payload = "p"}},
          {true,
           {.Key = withName("post"),
            .Stamp = stamp,
            .Kind = "mail",
            .MessageKey = "m1",
            .Payload = "p"}},
      }));
  EXPECT_EQ(committed.outbox.size(), 2u);
}

// Every refused call, on a metadata holding a complete operation, an open
// claim and an outbox message: the error's kind, and the metadata as it was.
TEST(Effects, RefusalsLeaveTheMetadataAsItWas) {
  // Claimed below but never completed, so the cases can meet an open claim beside the complete
  // kSave.
  const OperationKey open{.Principal = "ann", .Command = "save", .ID = "43", .Name = ""};
  unitState base;
  ASSERT_TRUE(claim(base, kAnn, kSave, "fp-1"));
  ASSERT_TRUE(complete(base, kAnn, kSave, "r"));
  ASSERT_TRUE(claim(base, kAnn, open, "fp-2"));
  ASSERT_TRUE(enqueue(base, kAnn, kSave, "mail", "m1", "p"));

  // Bob's key used under Ann's stamp: the principal is present but is not the actor.
  OperationKey bobs = kSave;
  bobs.Principal = "bob";
  OperationKey nobody = kSave;
  nobody.Principal = "";
  OperationKey no_id = kSave;
  no_id.ID = "";
  OperationKey no_command = kSave;
  no_command.Command = "";
  // Its empty actor equals the empty principal of nobody, so only the rule against empty
  // principals can refuse that pair.
  const Stamp anonymous{.Actor = "", .Now = kAnn.Now};

  using Call = std::function<Status(unitState&)>;
  // Wraps a claim as a Call that gives a plain Status, dropping the Claim and passing on the
  // error. The stamp is captured by reference and so must outlive the cases; the key is copied.
  const auto claims = [](const Stamp& stamp, const OperationKey& key, std::string_view fp) {
    return Call([&stamp, key, fp](unitState& u) -> Status {
      TY_TRY(claim(u, stamp, key, fp));
      return {};
    });
  };
  // Each case is meant to break one rule. Completing without a result uses the open claim, for
  // example, so that the missing result is the reason and not the state of the record. Bob's claim
  // carries the right fingerprint and still gives ErrUnknown, because the key is checked before
  // the record is looked up.
  const struct {
    std::string_view name;
    Call call;
    const ErrorKind& kind;
  } cases[] = {
      {"claim with another fingerprint", claims(kAnn, kSave, "fp-9"), ErrOperationReuse},
      {"claim of an open claim", claims(kAnn, open, "fp-2"), ErrOperationReuse},
      {"complete unclaimed", [](unitState& u) { return complete(u, kAnn, withName("x"), "r"); },
       ErrOperationReuse},
      {"complete twice", [](unitState& u) { return complete(u, kAnn, kSave, "r"); },
       ErrOperationReuse},
      {"outbox with another payload",
       [](unitState& u) { return enqueue(u, kAnn, kSave, "mail", "m1", "q"); }, ErrOperationReuse},
      {"claim by another principal", claims(kBob, kSave, "fp-1"), ErrUnknown},
      {"claim of another's key", claims(kAnn, bobs, "fp-3"), ErrUnknown},
      {"claim with no principal and no actor", claims(anonymous, nobody, "fp-3"), ErrUnknown},
      {"claim without ID", claims(kAnn, no_id, "fp-3"), ErrUnknown},
      {"claim without command", claims(kAnn, no_command, "fp-3"), ErrUnknown},
      {"claim without fingerprint", claims(kAnn, withName("x"), ""), ErrUnknown},
      {"complete by another principal", [](unitState& u) { return complete(u, kBob, kSave, "r"); },
       ErrUnknown},
      {"complete without result",
       [&](unitState& u) { return complete(u, kAnn, open, std::nullopt); }, ErrUnknown},
      {"audit by another principal", [](unitState& u) { return audit(u, kBob, kSave, "a"); },
       ErrUnknown},
      {"audit without payload", [](unitState& u) { return audit(u, kAnn, kSave, std::nullopt); },
       ErrUnknown},
      {"outbox by another principal",
       [](unitState& u) { return enqueue(u, kBob, kSave, "mail", "m2", "p"); }, ErrUnknown},
      {"outbox without ID",
       [&](unitState& u) { return enqueue(u, kAnn, no_id, "mail", "m2", "p"); }, ErrUnknown},
      {"outbox without kind", [](unitState& u) { return enqueue(u, kAnn, kSave, "", "m2", "p"); },
       ErrUnknown},
      {"outbox without message key",
       [](unitState& u) { return enqueue(u, kAnn, kSave, "mail", "", "p"); }, ErrUnknown},
      {"outbox without payload",
       [](unitState& u) { return enqueue(u, kAnn, kSave, "mail", "m2", std::nullopt); },
       ErrUnknown},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one case cannot affect the next.
    unitState u = base;
    Status got = c.call(u);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(c.kind)) << c.name << ": " << got.error().message();
    // Covers the change set too: a refused call may not leave behind a note or an event.
    EXPECT_EQ(u, base) << c.name;
  }

  // An open claim and a key never claimed give the same error to a reader.
  EXPECT_TRUE(fails(readOperation(base.md, open, ""), ErrNotFound));
  EXPECT_TRUE(fails(readOperation(base.md, withName("x"), ""), ErrNotFound));
}

TEST(Effects, CommitNeedsEveryClaimComplete) {
  unitState u;
  // With no operation noted there is nothing to walk, so a unit whose metadata has no operation
  // map passes.
  EXPECT_TRUE(checkClaims(u.md, u.changes));
  ASSERT_TRUE(claim(u, kAnn, kSave, "fp"));
  ASSERT_TRUE(complete(u, kAnn, kSave, "r"));
  EXPECT_TRUE(checkClaims(u.md, u.changes));
  // One open claim is enough to refuse the commit, even beside a complete one in the same unit.
  ASSERT_TRUE(claim(u, kAnn, withName("post"), "fp"));
  Status got = checkClaims(u.md, u.changes);
  ASSERT_FALSE(got);
  // The text is compared whole: the error carries the kind's message with no operation named.
  EXPECT_EQ(got.error().message(), "zarerid: incomplete operation claim");
}

}  // namespace
}  // namespace tessaly::store::zarerid
