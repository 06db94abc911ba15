/*
 * Checks the filter that LookupBounds builds for a Help list: the field's fixed conditions, joined
 * by what a custom Lookup or a reporting hook adds. A test builds a fixture, puts a held draft and
 * perhaps a report prompt into the context, asks the engine for the bounds, and compares their
 * text from show(). The fake hook is shared between the fixture and its engine, so a test sets its
 * answer after the engine is built and then reads back what the hook was asked. The last test
 * calls andLookupFilter directly, for the order of the joined parts and their independence from
 * the inputs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::Builder;
using enginetest::FormField;
using enginetest::HelpBed;
using enginetest::HelpBuilder;
using enginetest::Text;

const Context kCtx = Context::Background();
const auth::Principal kUser = enginetest::User("u");

store::Condition equal(std::string field, std::string text) {
  return {.Field = std::move(field), .Op = "=", .Value = Text(text)};
}

// The text of a filter, for comparing bounds at a glance:
// all(KIND = A, any(CITY = X))
std::string show(const store::Filter& f) {
  // The opening word tells how the parts are joined, so a filter with no parts still shows its
  // kind, as "all()" or "any()".
  std::string out = f.All ? "all(" : "any(";
  // One flag serves both loops, which puts a comma between the last condition and the first group
  // but none before a group that stands alone: any(CITY = X) inside an all shows as "all(any(CITY
  // = X))".
  bool first = true;
  for (const store::Condition& c : f.Conditions) {
    out += (first ? "" : ", ") + c.Field + " " + c.Op + " " + c.Value.String();
    first = false;
  }
  for (const store::Filter& g : f.Groups) {
    out += (first ? "" : ", ") + show(g);
    first = false;
  }
  return out + ")";
}

// FORM.WHO lists the people of KIND A by name; `hook` is FORM's custom
// Lookup (and that of the dialog "period").
struct fixture {
  // Held by the fixture and captured by the option below, so both see one object: a spec or err
  // set after the engine is built still takes effect, and asked can be read afterwards.
  std::shared_ptr<enginetest::LookupFake> hook = std::make_shared<enginetest::LookupFake>();
  HelpBed bed;
  dict::Field who;

  explicit fixture(std::function<void(Builder&)> change = {}) {
    // The hook's copy is its own to change.
    hook->change = [](record::Draft& draft) {
      draft.Values->insert_or_assign("WHO", Text("changed by the hook"));
    };
    Builder b = HelpBuilder();
    *FormField(b.dictionary, "WHO").lookup = dict::Lookup{
        .entity = "PEOPLE",
        .columns = {{.field = "NAME", .key = "KINDNAME"}},
        .where = {{"KIND", "A"}},
        .returns = "NAME",
    };
    // Runs once WHO has its lookup and before the engine is built, so a test can alter that
    // lookup, for instance by a second column, or add options of its own.
    if (change) change(b);
    // Other owners get null, which leaves them without a custom Lookup; the tests use ORDER as
    // such an owner.
    b.options.push_back(WithLookups([hook = hook](std::string_view owner) {
      return owner == "FORM" || owner == "$dialog.period" ? hook : nullptr;
    }));
    bed = enginetest::PeopleBed(b, {});
    // Taken from the built engine, not from the builder, so it carries whatever `change` did to
    // the lookup.
    who = *bed.engine->Field("FORM", "WHO");
  }
};

// A stored entity's draft, not a temporary one, so heldBy compares its Entity directly with the
// owner. WHO is "X" so that a later write to any copy shows up.
record::Draft formDraft() {
  record::Draft draft;
  draft.Entity = "FORM";
  draft.Values = record::ValueMap{{"WHO", Text("X")}};
  return draft;
}

// With no hook for the owner the held draft plays no part: ORDER gets the declared bounds both
// without a draft and with one that belongs to FORM.
TEST(LookupBoundsTest, DeclaredWithoutAHook) {
  fixture f;
  for (const Context& ctx : {kCtx, WithLookupDraft(kCtx, formDraft())}) {
    Result<store::Filter> bounds = f.bed.engine->LookupBounds(ctx, kUser, "ORDER", f.who);
    ASSERT_TRUE(bounds) << bounds.error().message();
    EXPECT_EQ(show(*bounds), "all(KIND = A)");
  }
  EXPECT_FALSE(f.bed.engine->HasCustomLookup("ORDER"));
  EXPECT_TRUE(f.bed.engine->HasCustomLookup("FORM"));
}

TEST(LookupBoundsTest, HookNarrowsTheDeclaredBounds) {
  struct test {
    std::string name;
    std::optional<store::Filter> where;
    std::optional<Error> err;
    std::string want;
  };
  const store::Filter any{
      .All = false, .Conditions = {equal("CITY", "BERN"), equal("CITY", "ZUG")}, .Groups = {}};
  // Every case starts from KIND = A. A Where that requires all is taken apart, its conditions and
  // groups joining the outer lists; one that requires any must stay a single group, since taken
  // apart it would demand CITY = BERN and CITY = ZUG at once. In the UseDeclared cases Where is
  // set too, but the error comes in place of a spec, so nothing of it reaches the bounds.
  const std::vector<test> tests = {
      {"no Where", std::nullopt, std::nullopt, "all(KIND = A)"},
      {"all joins the conditions",
       store::Filter{.All = true, .Conditions = {equal("CITY", "BERN")}, .Groups = {any}},
       std::nullopt, "all(KIND = A, CITY = BERN, any(CITY = BERN, CITY = ZUG))"},
      {"any is one group", any, std::nullopt, "all(KIND = A, any(CITY = BERN, CITY = ZUG))"},
      {"use declared", any, Error(app::UseDeclared), "all(KIND = A)"},
      {"use declared, wrapped", any, Errorf("{}: later", app::UseDeclared), "all(KIND = A)"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    // A new fixture for each case starts the hook's count afresh, which the expected count of 1
    // below relies on.
    fixture f;
    f.hook->spec.Where = t.where;
    f.hook->err = t.err;
    record::Draft draft = formDraft();
    const Context ctx = WithLookupDraft(kCtx, draft);
    // Changes after the call do not reach the context.
    draft.Values->insert_or_assign("WHO", Text("later"));
    Result<store::Filter> bounds = f.bed.engine->LookupBounds(ctx, kUser, "FORM", f.who);
    ASSERT_TRUE(bounds) << bounds.error().message();
    EXPECT_EQ(show(*bounds), t.want);
    EXPECT_EQ(f.hook->asked, 1);
    EXPECT_EQ(f.hook->seen_user, "u");
    EXPECT_EQ(f.hook->seen_field, "WHO");
    ASSERT_TRUE(f.hook->seen_draft);
    // Still "X": WithLookupDraft cloned the draft before the caller wrote "later", and this is
    // what the hook was given before its own change.
    EXPECT_EQ(f.hook->seen_draft->Values->at("WHO").String(), "X");

    // The answer and the context's draft are the caller's and the hook's
    // own: a second call sees neither the first result's change nor the
    // hook's change of its copy.
    bounds->Conditions.clear();
    Result<store::Filter> again = f.bed.engine->LookupBounds(ctx, kUser, "FORM", f.who);
    ASSERT_TRUE(again);
    EXPECT_EQ(show(*again), t.want);
    EXPECT_EQ(f.hook->seen_draft->Values->at("WHO").String(), "X");
  }
}

// An error other than UseDeclared is passed on as it is, with no prefix and no falling back to the
// declared bounds.
TEST(LookupBoundsTest, HookFailureIsReturned) {
  fixture f;
  f.hook->err = Error::New("hook failed");
  Result<store::Filter> bounds =
      f.bed.engine->LookupBounds(WithLookupDraft(kCtx, formDraft()), kUser, "FORM", f.who);
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error().message(), "hook failed");
}

TEST(LookupBoundsTest, HookNeedsItsHeldDraft) {
  struct test {
    std::string name;
    std::string owner;
    std::optional<record::Draft> draft;
    bool ok;
  };
  record::Draft stored_other = formDraft();
  stored_other.Entity = "ORDER";
  const record::ValueMap none;
  // The draft must fit the owner in kind as well as in name. A temporary draft named FORM fails
  // for the owner FORM, which lacks the dialog prefix; for "$dialog.period" the rest after the
  // prefix, "period", must equal the draft's Entity in full, so "periods" fails.
  const std::vector<test> tests = {
      {"no draft", "FORM", std::nullopt, false},
      {"the entity's draft", "FORM", formDraft(), true},
      {"another entity's draft", "FORM", stored_other, false},
      {"a temporary draft of the entity's name", "FORM",
       record::NewTemporaryDraft("FORM", "s1", none), false},
      {"the dialog's draft", "$dialog.period", record::NewTemporaryDraft("period", "s1", none),
       true},
      {"another dialog's draft", "$dialog.period", record::NewTemporaryDraft("periods", "s1", none),
       false},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    fixture f;
    // Lets the accepted cases end in the declared bounds, so that only the draft decides the
    // outcome.
    f.hook->err = Error(app::UseDeclared);
    const Context ctx = t.draft ? WithLookupDraft(kCtx, *t.draft) : kCtx;
    Result<store::Filter> bounds = f.bed.engine->LookupBounds(ctx, kUser, t.owner, f.who);
    EXPECT_EQ(bounds.has_value(), t.ok);
    if (!t.ok) {
      ASSERT_FALSE(bounds);
      EXPECT_TRUE(bounds.error().Is(ErrState));
      EXPECT_EQ(bounds.error().message(),
                "engine: the record is not in that state: custom Help requires its current held "
                "draft");
      // The draft is checked before the hook is called, so a refusal leaves it unasked.
      EXPECT_EQ(f.hook->asked, 0);
    }
  }
}

TEST(LookupBoundsTest, HookMayOnlyNarrow) {
  struct test {
    std::string name;
    app::LookupSpec spec;
    bool two_columns;
    bool ok;
  };
  // A spec may repeat the declared setting but not replace it. A Key counts as a repeat only when
  // the lookup has exactly one column, so KINDNAME passes with NAME alone and fails once CITY is
  // added, though it is still the first column's key. Receive must be the one pair from the
  // returned field to the edited field, NAME to WHO. Commands have no declared counterpart here,
  // so one is enough to refuse.
  const std::vector<test> tests = {
      {"the same entity", {.Entity = "PEOPLE"}, false, true},
      {"another entity", {.Entity = "CUSTOMER"}, false, false},
      {"the only column's key", {.Key = "KINDNAME"}, false, true},
      {"another key", {.Key = "BYNAME"}, false, false},
      {"a key on two columns", {.Key = "KINDNAME"}, true, false},
      {"the returned field into the field", {.Receive = {{"NAME", "WHO"}}}, false, true},
      {"into another field", {.Receive = {{"NAME", "PERSON"}}}, false, false},
      {"one receive too many", {.Receive = {{"NAME", "WHO"}, {"CITY", "PERSON"}}}, false, false},
      {"commands", {.Commands = {"open"}}, false, false},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    fixture f([&](Builder& b) {
      if (t.two_columns) {
        FormField(b.dictionary, "WHO")
            .lookup->columns.push_back({.field = "CITY", .key = "KINDCITY"});
      }
    });
    f.hook->spec = t.spec;
    Result<store::Filter> bounds =
        f.bed.engine->LookupBounds(WithLookupDraft(kCtx, formDraft()), kUser, "FORM", f.who);
    if (t.ok) {
      ASSERT_TRUE(bounds) << bounds.error().message();
      // A repeated setting adds no condition: without a Where the result is the declared bounds
      // alone.
      EXPECT_EQ(show(*bounds), "all(KIND = A)");
      continue;
    }
    ASSERT_FALSE(bounds);
    EXPECT_TRUE(bounds.error().Is(ErrState));
    EXPECT_EQ(bounds.error().message(),
              "engine: the record is not in that state: custom Help source, order, receive or "
              "actions override is not connected");
  }
}

// Both errors arise before the hook and the draft are looked at. That is why a context with no
// draft gives these messages, although FORM has a hook that would otherwise require one.
TEST(LookupBoundsTest, RefusesAFieldWithoutHelpAndABadBound) {
  fixture f;
  Result<store::Filter> bounds =
      f.bed.engine->LookupBounds(kCtx, kUser, "FORM", *f.bed.engine->Field("FORM", "SIZE"));
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error().message(), "engine: invalid input: field has no Help");

  dict::Field bad = f.who;
  // KIND takes one character, so converting "AB" fails in lookupWhere, and the conversion's own
  // message comes back unchanged.
  bad.lookup->where = {{"KIND", "AB"}};
  bounds = f.bed.engine->LookupBounds(kCtx, kUser, "FORM", bad);
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error().message(), "longer than 1 characters");
}

// A reporting hook that also answers lookups.
class reporting : public app::Reporting, public app::Lookup {
 public:
  // This and the next three methods give empty answers: LookupBounds calls only LookupFor on the
  // hook.
  tessaly::Result<std::vector<app::ReportDefinition>> Definitions(
      const Context&, const app::Session&) const override {
    return std::vector<app::ReportDefinition>{};
  }
  Status Finished(const Context&, const app::Session&, work::Unit*, std::string_view,
                  const app::Run&, const app::Result&, const app::ReportOutcome&) const override {
    return {};
  }
  tessaly::Result<app::Result> Materialize(const Context&, const app::Session&, store::Reader&,
                                           work::Unit*, std::string_view,
                                           const app::Run&) const override {
    return app::Result{};
  }
  tessaly::Result<std::vector<work::Decision>> Prepare(const Context&, const app::Session&,
                                                       store::Reader&, std::string_view,
                                                       const app::Run&) const override {
    return std::vector<work::Decision>{};
  }
  // Notes whether the session had Tables, to show that LookupBounds passed it through
  // ApplicationSession first. The answer names ZUG where the registered hook names BERN, so the
  // bounds reveal which of the two was asked.
  tessaly::Result<app::LookupSpec> LookupFor(const Context&, const app::Session& session,
                                             record::Draft&, std::string_view) const override {
    tables = session.Tables != nullptr;
    return app::LookupSpec{
        .Where = store::Filter{.All = true, .Conditions = {equal("CITY", "ZUG")}, .Groups = {}}};
  }

  // Mutable because LookupFor is const; the test reads it after the call.
  mutable bool tables = false;
};

// A report prompt with a chosen engine, dialog and verdict. LookupBounds honours it only when the
// engine is the very object asked and the dialog name equals the owner.
class prompt : public reportLookup {
 public:
  prompt(const Engine* engine, std::string dialog, Status verdict)
      : engine_(engine), dialog_(std::move(dialog)), verdict_(std::move(verdict)) {}

  const Engine* engine() const override { return engine_; }
  std::string_view dialogName() const override { return dialog_; }
  // Records that a draft arrived, so `checked` stays false both when the method was not called and
  // when it was called with null.
  Status check(const Context&, const record::Draft* draft) const override {
    checked = draft != nullptr;
    return verdict_;
  }

  mutable bool checked = false;

 private:
  // Compared by address only, so null can stand for an engine other than the one asked.
  const Engine* engine_;
  std::string dialog_;
  Status verdict_;
};

TEST(LookupBoundsTest, ReportPromptUsesTheReportingHook) {
  auto hooks = std::make_shared<reporting>();
  fixture f([&](Builder& b) { b.options.push_back(WithReporting(hooks)); });
  f.hook->spec.Where =
      store::Filter{.All = true, .Conditions = {equal("CITY", "BERN")}, .Groups = {}};
  const Context held = WithLookupDraft(kCtx, formDraft());

  // The prompt's dialog is named like an entity with a hook of its own.
  auto asking = std::make_shared<prompt>(f.bed.engine.get(), "FORM", Status{});
  // The reporting hook replaces the one registered for FORM, so the bounds hold ZUG, not BERN, and
  // the fake is not asked.
  Result<store::Filter> bounds =
      f.bed.engine->LookupBounds(withReportLookup(held, asking), kUser, "FORM", f.who);
  ASSERT_TRUE(bounds) << bounds.error().message();
  EXPECT_EQ(show(*bounds), "all(KIND = A, CITY = ZUG)");
  EXPECT_TRUE(asking->checked);
  EXPECT_TRUE(hooks->tables);
  EXPECT_EQ(f.hook->asked, 0);

  // A failed check ends the call before the hook is asked, and its error is returned as it is.
  auto refusing = std::make_shared<prompt>(f.bed.engine.get(), "FORM",
                                           std::unexpected(Errorf("{}: not mine", ErrInput)));
  bounds = f.bed.engine->LookupBounds(withReportLookup(held, refusing), kUser, "FORM", f.who);
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error().message(), "engine: invalid input: not mine");

  // A prompt of another engine or dialog is no report prompt here.
  for (const auto& other : {std::make_shared<prompt>(nullptr, "FORM", Status{}),
                            std::make_shared<prompt>(f.bed.engine.get(), "PROMPT", Status{})}) {
    // Either mismatch leads back to the hook registered for FORM. That hook needs its held draft,
    // which `held` supplies, and its BERN shows in the result.
    bounds = f.bed.engine->LookupBounds(withReportLookup(held, other), kUser, "FORM", f.who);
    ASSERT_TRUE(bounds) << bounds.error().message();
    EXPECT_EQ(show(*bounds), "all(KIND = A, CITY = BERN)");
    EXPECT_FALSE(other->checked);
  }
}

// A matching prompt drops FORM's registered hook even when no reporting hook can take its place.
// With no hook left, neither the prompt's check nor a held draft is needed, so a context without a
// draft still gets the declared bounds.
TEST(LookupBoundsTest, ReportPromptWithoutALookupHookKeepsTheDeclaredBounds) {
  fixture f;
  auto asking = std::make_shared<prompt>(f.bed.engine.get(), "FORM", Status{});
  Result<store::Filter> bounds =
      f.bed.engine->LookupBounds(withReportLookup(kCtx, asking), kUser, "FORM", f.who);
  ASSERT_TRUE(bounds) << bounds.error().message();
  EXPECT_EQ(show(*bounds), "all(KIND = A)");
  EXPECT_FALSE(asking->checked);
  EXPECT_EQ(f.hook->asked, 0);
}

TEST(AndLookupFilterTest, CombinesWithoutSharing) {
  const store::Filter all{
      .All = true, .Conditions = {equal("A", "1")}, .Groups = {{.All = false, .Conditions = {}}}};
  const store::Filter any{.All = false, .Conditions = {equal("B", "2")}, .Groups = {}};
  EXPECT_EQ(show(andLookupFilter(nullptr, nullptr, {equal("C", "3")})), "all(C = 3)");
  store::Filter joined = andLookupFilter(&all, &any, {equal("C", "3")});
  // The given conditions come first, then those of the base, then those of the extra filter. The
  // empty any() group of `all` is kept, and `any` is wrapped whole as the second group.
  EXPECT_EQ(show(joined), "all(C = 3, A = 1, any(), any(B = 2))");
  // Group 0 came from a group of `all` and group 1 from `any` itself; changing both and finding
  // the inputs as before shows that the copy reaches into nested groups.
  joined.Groups[0].Conditions.push_back(equal("D", "4"));
  joined.Groups[1].Conditions.clear();
  EXPECT_EQ(show(all), "all(A = 1, any())");
  EXPECT_EQ(show(any), "any(B = 2)");
  EXPECT_EQ(show(cloneLookupFilter(any)), "any(B = 2)");
}

}  // namespace
}  // namespace tessaly::engine
