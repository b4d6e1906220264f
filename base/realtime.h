#pragma once
// MOSSGATE_REALTIME, written before a function's declaration, says that the
// function runs on an audio thread: the PulseAudio stream's render thread, a
// PipeWire graph's thread or an audio driver's callback thread, which must
// hand over each block on time. Such a function never allocates, frees, takes
// a lock another thread may hold, waits, logs or does I/O, and calls only
// functions of the same kind (or FluidSynth's rendering, whose API lock is
// off). It expands to nothing; it is there for the reader and for grep.
#define MOSSGATE_REALTIME
