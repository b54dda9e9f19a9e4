# Hardening for the optimized builds: the flags Debian builds with, and the
# stack-clash and control-flow protection that the compiler-hardening
# guides ask for as well, each one added only where the compiler takes it
# and neither the packager's CXXFLAGS nor the compiler itself already
# decide it, so that their choice is the one the compiler gets.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

set(optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

# Sets `result` when CXXFLAGS name `pattern`, or when the compiler, given
# them and optimizing, meets `condition` on its own.
function(decided_elsewhere result pattern condition)
  if(CMAKE_CXX_FLAGS MATCHES "${pattern}")
    set(${result} ON PARENT_SCOPE)
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("#if !(${condition})\n#error undecided\n#endif\nint main() { return 0; }"
    ${result})
endfunction()

# Gives `target`'s optimized builds `flag` where the compiler takes it and
# nothing else decides the point, as `decided_elsewhere` tells it.
function(add_undecided target flag pattern condition)
  string(MAKE_C_IDENTIFIER "${flag}" name)
  decided_elsewhere(${name}_DECIDED_ELSEWHERE "${pattern}" "${condition}")
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_FLAGS "-O2 -Werror")  # a flag ignored with a warning is not taken
  check_cxx_compiler_flag(${flag} ${name}_TAKEN)
  if(${name}_TAKEN AND NOT ${name}_DECIDED_ELSEWHERE)
    target_compile_options(${target} INTERFACE "$<${optimized}:${flag}>")
  endif()
endfunction()

# Gives `target`, an INTERFACE library, the hardening flags; a
# position-independent executable is CMAKE_POSITION_INDEPENDENT_CODE's part.
function(add_hardening target)
  # _FORTIFY_SOURCE needs the optimizer, which these builds have.
  add_undecided(${target} -D_FORTIFY_SOURCE=2 "_FORTIFY_SOURCE" "defined(_FORTIFY_SOURCE)")
  add_undecided(${target} -fstack-protector-strong "-f(no-)?stack-protector"
    "defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__) || defined(__SSP_EXPLICIT__)")
  # No macro tells whether a compiler protects against stack clashes by default.
  add_undecided(${target} -fstack-clash-protection "-f(no-)?stack-clash-protection" "0")
  # Control-flow protection on x86, branch protection on arm64: each
  # compiler takes only its own architecture's.
  add_undecided(${target} -fcf-protection "-f(no-)?cf-protection" "defined(__CET__)")
  add_undecided(${target} -mbranch-protection=standard "-mbranch-protection"
    "defined(__ARM_FEATURE_BTI_DEFAULT) || defined(__ARM_FEATURE_PAC_DEFAULT)")
  target_compile_options(${target} INTERFACE "$<${optimized}:-Wformat;-Werror=format-security>")
  target_link_options(${target} INTERFACE "$<${optimized}:LINKER:-z,relro,-z,now>")
endfunction()
