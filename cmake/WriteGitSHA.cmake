# Writes the commit the build was made from into OUTPUT ("unknown" outside a git checkout), and
# touches the file only when the text changes, so an unchanged tree rebuilds nothing.
# Run as: cmake -DSOURCE_DIR=<tree> -DOUTPUT=<file> -P WriteGitSHA.cmake
set(sha "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(sha "${head}")
  endif()
endif()
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL sha)
  file(WRITE "${OUTPUT}" "${sha}")
endif()
