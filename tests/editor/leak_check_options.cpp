// Linked into the editor's GL test programs.
#if defined(__SANITIZE_ADDRESS__)
// The windows load and unload the GL driver, which leaves a stale dynamic TLS block behind
// ("DTLS 11 at 0x1091-0x1800002193"), on which the leak check crashes ("Tracer caught signal
// 11"), the more often the more libraries the program loads. Thread-local storage is not
// scanned here: that can only report more leaks, never hide one. Programs that load the
// video libraries keep scanning it, since those hold their own storage only from there.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif
