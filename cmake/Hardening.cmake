# Hardening for the optimized builds: the flags Debian builds with, each one
# added only where neither the packager's CXXFLAGS nor the compiler itself
# already decide it, so that their choice is the one the compiler gets.
include(CheckCXXSourceCompiles)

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

# Gives `target`, an INTERFACE library, the hardening flags; a
# position-independent executable is CMAKE_POSITION_INDEPENDENT_CODE's part.
function(add_hardening target)
  set(optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  decided_elsewhere(FORTIFY_DECIDED_ELSEWHERE "_FORTIFY_SOURCE" "defined(_FORTIFY_SOURCE)")
  if(NOT FORTIFY_DECIDED_ELSEWHERE)  # it needs the optimizer
    target_compile_options(${target} INTERFACE "$<${optimized}:-D_FORTIFY_SOURCE=2>")
  endif()
  decided_elsewhere(STACK_PROTECTOR_DECIDED_ELSEWHERE "-f(no-)?stack-protector"
    "defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__) || defined(__SSP_EXPLICIT__)")
  if(NOT STACK_PROTECTOR_DECIDED_ELSEWHERE)
    target_compile_options(${target} INTERFACE "$<${optimized}:-fstack-protector-strong>")
  endif()
  target_compile_options(${target} INTERFACE "$<${optimized}:-Wformat;-Werror=format-security>")
  target_link_options(${target} INTERFACE "$<${optimized}:LINKER:-z,relro,-z,now>")
endfunction()
