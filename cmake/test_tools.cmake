# Each group of tests names the tools it needs with test_tools, so that a machine with only the
# build packages configures and builds the program: a group whose tools are missing is left out
# with one message. scripts/test asks for every test, and there a missing tool stops the
# configure instead.
# It is kept out of tests/ so that any folder of tests may call it.
option(NOVELA_REQUIRE_ALL_TESTS "Stop the configure when a tool some test needs is missing" OFF)

# Sets `result` to whether every variable after FOUND is true; when one is not, says that `tests`
# are left out and which Debian packages bring what they need.
function(test_tools result tests)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FOUND;PACKAGES")
  set(missing)
  foreach(variable IN LISTS arg_FOUND)
    if(NOT ${variable})
      list(APPEND missing ${variable})
    endif()
  endforeach()
  if(missing)
    list(JOIN arg_PACKAGES " " packages)
    list(JOIN missing ", " missing)
    set(text "Left out: ${tests}; they need the Debian packages ${packages}")
    string(APPEND text " (not found: ${missing})")
    if(NOVELA_REQUIRE_ALL_TESTS)
      message(FATAL_ERROR "${text}")
    endif()
    message(STATUS "${text}")
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()
