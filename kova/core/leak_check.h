#pragma once
// Under LeakSanitizer, runs the process's one leak check now instead of at exit.
//
// The check at exit stops every thread to scan it, and can crash on a thread that another
// library's exit handler is stopping at that moment (the GL driver stops its worker
// threads that way). A process that has used GL calls this once its work is done and its
// threads are idle. Without the sanitizer it does nothing.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kova::core {

inline void check_leaks_now() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

}  // namespace kova::core
