# Release builds are hardened the way a distribution builds its packages: position-independent
# executables, a stack protector on every function with arrays or address-taken locals, checked
# buffer functions, and a read-only relocation table bound at start. Test, debug and sanitizer
# builds stay as they are, so that what they find is not masked by a second checker.
option(RIRUD_HARDENING "Harden Release builds (PIE, stack protector, _FORTIFY_SOURCE, RELRO)" ON)

if(RIRUD_HARDENING AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT RIRUD_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # A compiler that already defines _FORTIFY_SOURCE would warn about the second definition.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong;-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro,-z,now)
endif()
