// AddressSanitizer settings of keslow_asan_tests: only memory errors count here.
// The window system and the ORB keep allocations until the process ends, which the
// leak checker would report; leaks are not what this build looks for.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
