// For a ThreadSanitizer build: libpulse hands its mutexes over through atomics
// of its own, which the sanitizer does not follow. Named by the library's own
// functions only.
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_mutex_lock\n"
         "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_srbchannel_read\n"
         "race:pa_tagstruct_puts\n"
         "race:pa_packet_new_data\n";
}
