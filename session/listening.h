#pragma once
// Hearing the music from the audio server: the capture feeding the tempo
// listener, with the program's own clicks left out of what it hears.
#include <memory>
#include <string>

#include "session/hearing.h"

// The program's HearingStarter.
std::unique_ptr<Hearing> StartCapturedHearing(const std::string& source, const CClickScheduler& click,
                                              std::string* error);
