# rirud_add_library(NAME SOURCE...): one of the program's static libraries. Every header is named
# by its path from the source root ("engine/UpgradeEngine.h"), so each library hands that root
# on to whatever links it; the layering test (tests/layering) keeps those includes pointing down.
function(rirud_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
