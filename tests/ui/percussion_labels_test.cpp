/*
 * Checks the labels of the percussion voices: 47 of them, for keys 35 to 81, each ending in its
 * key in brackets.
 */
#include "ui/percussion_labels.h"

#include <gtest/gtest.h>

namespace {

TEST(PercussionLabelsTest, FortySevenLabelsFromAcousticBassDrumToOpenTriangle) {
  const std::vector<std::string> labels = LoadPercussionLabels();
  ASSERT_EQ(labels.size(), 47u);
  EXPECT_EQ(labels.front(), "Acoustic Bass Drum [35]");
  EXPECT_EQ(labels[2], "Side Stick [37]");
  EXPECT_EQ(labels[21], "Cowbell [56]");
  EXPECT_EQ(labels.back(), "Open Triangle [81]");
}

TEST(PercussionLabelsTest, LabelAtEachPositionCarriesKeyOfThatPosition) {
  const std::vector<std::string> labels = LoadPercussionLabels();
  for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
    const std::string suffix = " [" + std::to_string(35 + i) + "]";
    // Being strictly longer keeps the substr start below from wrapping and leaves room for a name
    // before the key.
    ASSERT_GT(labels[i].size(), suffix.size()) << i;
    EXPECT_EQ(labels[i].substr(labels[i].size() - suffix.size()), suffix) << labels[i];
    EXPECT_NE(labels[i][0], ' ') << labels[i];
  }
}

}  // namespace
