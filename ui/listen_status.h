#pragma once
// The status line while listening: how sure the listener is, and whether it
// is sure enough to have put the click on the music ("LISTEN 87%") or not
// yet, or no longer ("LISTEN 46% UNSURE").
#include <string>

#include "session/listen_lock.h"

std::string ListenStatusText(const ListenStep& step);
