// For a ThreadSanitizer build of a test that talks to the audio server:
// libpulse hands its mutexes over through atomics of its own, and recycles the
// buffers of a process's connections (a test's player and the program's own)
// through lock-free lists; the sanitizer follows neither. Named by the
// library's own functions only. Compiled into each such test binary.
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_mutex_lock\n"
         "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_srbchannel_read\n"
         "race:pa_tagstruct_puts\n"
         "race:pa_packet_new_data\n";
}
