# The version, read from the latest entry of the Debian changelog.

# Sets `version_var` to the version of the latest entry of `changelog`, as
# CMake takes it: the dotted numbers of the upstream part, without a Debian
# epoch ("1:") or what follows them ("+b1", "-2", "~rc1").
function(read_changelog changelog version_var)
  file(STRINGS ${changelog} heading LIMIT_COUNT 1)
  if(NOT heading MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([0-9]+:)?([0-9]+(\\.[0-9]+)*)[^)]*\\) ")
    message(FATAL_ERROR "${changelog}: no version in its first line: ${heading}")
  endif()
  set(${version_var} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
