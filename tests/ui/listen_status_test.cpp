// The status line while listening, word for word: unsure until the listener
// is sure, and again when a locked click holds through an unsure stretch.
#include "ui/listen_status.h"

#include <gtest/gtest.h>

namespace {

TEST(ListenStatus, SaysUnsureUntilTheListenerIsSure) {
  using Kind = ListenStep::Kind;
  struct Case {
    ListenStep step;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "LISTEN 0% UNSURE"},
      {{.kind = Kind::kFinding, .percent = 46, .wholeBpm = 124}, "LISTEN 46% UNSURE"},
      {{.kind = Kind::kLock, .percent = 87, .sure = true, .tempo = 12337}, "LISTEN 87%"},
      {{.kind = Kind::kHolding, .percent = 100, .sure = true}, "LISTEN 100%"},
      {{.kind = Kind::kHolding, .percent = 79}, "LISTEN 79% UNSURE"},
  };
  for (const Case& c : cases) EXPECT_EQ(ListenStatusText(c.step), c.expected);
}

}  // namespace
