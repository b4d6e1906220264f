#pragma once
// Real-time scheduling for the calling thread, where the desktop allows it:
// first by itself (root, or an RLIMIT_RTPRIO of at least `priority`), else
// through the desktop's real-time broker (RealtimeKit, on the system bus).
// Failing both the thread carries on at normal priority, silently.
bool MakeThisThreadRealtime(int priority);
