# The Debian-format documents: the changelog, whose latest entry gives the
# version and the release date, and the copyright file made from LICENSE.

# Sets `version_var` to the version of the latest entry of `changelog`, and
# `epoch_var` to its date as seconds since 1970, as dpkg-parsechangelog's
# Timestamp does.
function(read_changelog changelog version_var epoch_var)
  file(STRINGS ${changelog} heading LIMIT_COUNT 1)
  if(NOT heading MATCHES "^[a-z0-9.+-]+ \\(([0-9.]+)\\) ")
    message(FATAL_ERROR "${changelog}: no version in its first line: ${heading}")
  endif()
  set(${version_var} ${CMAKE_MATCH_1} PARENT_SCOPE)

  file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES
     ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "${changelog}: no date in its latest entry: ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)  # from 0
  set(year ${CMAKE_MATCH_3})
  set(seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  set(offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  # Days since 1970-01-01 in the proleptic Gregorian calendar, counting the
  # year from March so that a leap day falls at its end.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR march_month "(${month} + 10) % 12")
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400
                  + (153 * ${march_month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR epoch "${days} * 86400 + ${seconds} - ${offset}")
  set(${epoch_var} ${epoch} PARENT_SCOPE)
endfunction()

# Writes `output`, a copyright file in Debian's machine-readable format, with
# the licence text of `license`, an MIT licence with its copyright line.
function(write_copyright license output)
  file(READ ${license} text)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "${license}: no copyright line followed by the licence")
  endif()
  set(holders ${CMAKE_MATCH_1})
  # Each line of the text indented by one blank, an empty line as " .".
  string(REPLACE "\n\n" "\n.\n" body "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " body " ${body}")
  file(WRITE ${output} "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${holders}
License: MIT
${body}
")
endfunction()
