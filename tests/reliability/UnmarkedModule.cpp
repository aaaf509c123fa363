// A library with a function named like a registration function but not declared as one
// (not built with wendrik_add_component): the module host must not call it.
#include <cstdlib>

namespace RTC {
class Manager;
}

extern "C" void UnmarkedRegister(RTC::Manager*) { std::abort(); }
