/*
 * Checks the JSON form of FileStatus, the owner carried by a context, and the reservation helpers.
 * Two fake writers stand for the two cases the helpers tell apart: plainWriter offers no
 * capability and fails whatever it is asked, while reservingWriter adds the two reservation
 * interfaces on top of it. A helper's result therefore shows which path it took.
 */
#include "tessaly/store/capabilities.h"

#include <gtest/gtest.h>

namespace tessaly::store {
namespace {

TEST(FileStatusTest, JSONRoundTrip) {
  FileStatus status{.Number = 12, .Count = 340};
  EXPECT_EQ(status.ToJSON(), R"({"number":12,"count":340})");

  // Member names match without regard to case, their order is free, and the unknown "other" is
  // ignored.
  Result<FileStatus> read = FileStatus::FromJSON(R"({"COUNT":5,"Number":2,"other":true})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Number, 2);
  EXPECT_EQ(read->Count, 5);

  // A fraction is refused instead of being cut to 1, and an array fails the object check before
  // any member is looked up.
  EXPECT_FALSE(FileStatus::FromJSON(R"({"number":1.5})"));
  EXPECT_FALSE(FileStatus::FromJSON(R"([1,2])"));
}

TEST(EditOwnerTest, TheNearestOwnerWins) {
  Context ctx = Context::Background();
  EXPECT_EQ(EditOwner(ctx), "");
  Context owned = WithEditOwner(ctx, "draft-1");
  EXPECT_EQ(EditOwner(owned), "draft-1");
  // Wrapping a context again hides the outer owner only in the new context; the check after it
  // shows that the first context still carries none.
  EXPECT_EQ(EditOwner(WithEditOwner(owned, "draft-2")), "draft-2");
  EXPECT_EQ(EditOwner(ctx), "");
}

// A writer with no capability: every operation fails, so a helper that
// reaches one shows.
class plainWriter : public Writer {
 public:
  Result<record::Record> Get(const Context&, std::string_view, const record::ID&) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Result<std::unique_ptr<Rows>> Query(const Context&, std::string_view,
                                      const std::vector<value::Value>&) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Result<Page> Select(const Context&, const store::Select&) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Result<record::ID> Insert(const Context&, std::string_view, const record::ValueMap&) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Status Update(const Context&, std::string_view, const record::ID&, std::int64_t,
                const record::ValueMap&) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Status SoftDelete(const Context&, std::string_view, const record::ID&, std::int64_t) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Status Restore(const Context&, std::string_view, const record::ID&, std::int64_t) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Status HardDelete(const Context&, std::string_view, const record::ID&, std::int64_t) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Result<std::int64_t> Next(const Context&, std::string_view) override {
    return std::unexpected(Error::New("unexpected"));
  }
  Result<std::int64_t> Exec(const Context&, std::string_view,
                            const std::vector<value::Value>&) override {
    return std::unexpected(Error::New("unexpected"));
  }
};

// Takes its Writer side from plainWriter and the capabilities from two separate bases, so the
// helpers' dynamic_cast has to cross from Writer to a sibling interface.
class reservingWriter : public plainWriter, public RecordReserver, public ReservationNeeder {
 public:
  explicit reservingWriter(bool needs) : needs_(needs) {}

  Status ReserveRecord(const Context&, std::string_view entity, const record::ID&) override {
    // The entity is noted before the failure, so a test can see both that the call arrived and
    // that its error came back.
    reserved.emplace_back(entity);
    return std::unexpected(Errorf("{}: held", ErrRecordBusy));
  }
  bool NeedsReservations() const override { return needs_; }

  std::vector<std::string> reserved;

 private:
  bool needs_;
};

TEST(ReserveTest, AWriterWithoutTheCapabilityReservesNothing) {
  plainWriter writer;
  Context ctx = Context::Background();
  // Success here means that no writer method ran, since each of them would have failed.
  EXPECT_TRUE(Reserve(ctx, writer, "orders", {value::NewInteger(1)}));
  EXPECT_FALSE(NeedsReservations(writer));
}

TEST(ReserveTest, AWriterWithTheCapabilityIsAsked) {
  reservingWriter needs(true);
  reservingWriter needs_not(false);
  Context ctx = Context::Background();

  Status reserved = Reserve(ctx, needs, "orders", {value::NewInteger(1)});
  ASSERT_FALSE(reserved);
  EXPECT_TRUE(reserved.error().Is(ErrRecordBusy));
  EXPECT_EQ(needs.reserved, std::vector<std::string>{"orders"});
  EXPECT_TRUE(NeedsReservations(needs));
  // Offering the interface is not enough: the answer it gives decides.
  EXPECT_FALSE(NeedsReservations(needs_not));
}

}  // namespace
}  // namespace tessaly::store
