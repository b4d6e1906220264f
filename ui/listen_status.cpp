/*
 * Picks one of two stored texts by step.sure and formats step.percent into it.
 */
#include "ui/listen_status.h"

#include "framework/strings.h"
#include "res/resource.h"

std::string ListenStatusText(const ListenStep& step) {
  const unsigned text = step.sure ? IDS_LISTEN_STATUS : IDS_LISTEN_STATUS_UNSURE;
  return FormatText(LoadStringResource(text).c_str(), step.percent);
}
