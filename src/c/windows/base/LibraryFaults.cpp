// Small stand-ins for the C++ library's error helpers and terminate handler.
// libstdc++'s own build the standard exception objects with their
// (copy-on-write) strings, about 55 KB, and its terminate handler prints the
// demangled type name (the demangler, 46 KB). Every exception the launcher
// meets ends in a catch (...) or ends the process, so neither the type nor
// the text is ever read.
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

namespace {

struct LibraryFault : std::exception {
    const char* what() const noexcept override { return "C++ library fault"; }
};

[[noreturn]] void fault() { throw LibraryFault(); }

}  // namespace

namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { fault(); }
void __throw_bad_typeid() { fault(); }
void __throw_bad_exception() { fault(); }
void __throw_logic_error(const char*) { fault(); }
void __throw_domain_error(const char*) { fault(); }
void __throw_invalid_argument(const char*) { fault(); }
void __throw_length_error(const char*) { fault(); }
void __throw_out_of_range(const char*) { fault(); }
void __throw_out_of_range_fmt(const char*, ...) { fault(); }
void __throw_runtime_error(const char*) { fault(); }
void __throw_range_error(const char*) { fault(); }
void __throw_overflow_error(const char*) { fault(); }
void __throw_underflow_error(const char*) { fault(); }
}  // namespace std

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
