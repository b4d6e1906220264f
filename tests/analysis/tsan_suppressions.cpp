// For a ThreadSanitizer build: the test tracks are rendered by FluidSynth,
// whose OpenMP runtime (libgomp) hands memory between its threads in ways the
// sanitizer does not follow. The workers of --analyze are checked all the same.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libgomp.so.1\n"; }
