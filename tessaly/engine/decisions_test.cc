/*
 * Puts questions through decisionDraft and checks what comes back: no draft for plain buttons, a
 * draft of values for a dialog, and an error for a malformed question or an undeclared dialog.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"

namespace tessaly::engine {
namespace {

using enginetest::Peer;

work::Decision withDialog(work::DialogRef dialog) {
  return work::Decision{.ID = "q", .Dialog = std::move(dialog)};
}

class DecisionsTest : public enginetest::EngineTest {};

TEST_F(DecisionsTest, DecisionDraftChecksQuestionAndItsDialog) {
  const app::Session session{.ID = "s1", .Principal = ann_};
  struct Case {
    const char* name;
    work::Decision decision;
    const char* want;
    // The values of the dialog's draft, when it has one.
    std::optional<std::size_t> values;
  };
  // The whole period dialog gives 4 values; naming TO alone in GetList cuts the draft down to 1.
  const Case cases[] = {
      {"buttons", {.ID = "q", .Buttons = {{.ID = "ok", .Label = "OK"}}}, "", std::nullopt},
      {"invalid",
       {.ID = "q"},
       "decision: exactly one of buttons or dialog is required",
       std::nullopt},
      {"dialog", withDialog({.Name = "period"}), "", 4},
      {"GET subset",
       withDialog({.Name = "period", .GetList = std::vector<work::GET>{{.Name = "TO"}}}), "", 1},
      {"undeclared dialog", withDialog({.Name = "nowhere"}),
       "store: unknown entity, field, statement or sequence: undeclared GetBox", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<record::Draft>> draft =
        Peer::decisionDraft(engine(), ctx_, session, c.decision);
    // An empty `want` stands for success, so one comparison covers both outcomes.
    EXPECT_EQ(draft ? std::string() : draft.error().message(), c.want);
    if (!draft) continue;
    // Stops the test if the draft is missing, before its values are read below.
    ASSERT_EQ(draft->has_value(), c.values.has_value());
    if (c.values) {
      EXPECT_EQ((*draft)->Values->size(), *c.values);
    }
  }
}

}  // namespace
}  // namespace tessaly::engine
