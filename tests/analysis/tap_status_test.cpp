/*
 * Checks the tap status line against a table: the tap count alone in state kNone, otherwise the
 * count with a rounded uncertainty.
 */
#include "analysis/tap_status.h"

#include <gtest/gtest.h>

namespace {

TEST(TapStatusTest, CountAndUncertaintyToOneDecimal) {
  struct Case {
    TapState state;
    int taps;
    double uncertainty;
    const char* text;
  };
  // Each literal is split after \xB1 because a hex escape would swallow the digits that follow.
  // 4.96 must round up to 5.0, keeping its zero.
  const Case cases[] = {
      {TapState::kNone, 0, 0, "TAP 0"},
      {TapState::kNone, 1, 0, "TAP 1"},
      {TapState::kEstimating, 2, 4.96, "TAP 2 \xC2\xB1" "5.0"},
      {TapState::kReady, 6, 0.34, "TAP 6 \xC2\xB1" "0.3"},
      {TapState::kReady, 16, 0.06, "TAP 16 \xC2\xB1" "0.1"},
      {TapState::kReady, 120, 0.01, "TAP 120 \xC2\xB1" "0.0"},
      {TapState::kEstimating, 3, 123.44, "TAP 3 \xC2\xB1" "123.4"},
  };
  for (const Case& c : cases) {
    TapResult r;
    r.state = c.state;
    r.taps = c.taps;
    r.uncertaintyBpm = c.uncertainty;
    EXPECT_EQ(TapStatusText(r), c.text);
  }
}

}  // namespace
