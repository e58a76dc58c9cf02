# Writes the build identity header. Run at every build; the header (and so
# the binary) changes only when the version or the source commit changes, and
# the date recorded is when that happened. string(TIMESTAMP) honours
# SOURCE_DATE_EPOCH for reproducible builds.
set(commit "unknown")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify HEAD
    OUTPUT_VARIABLE head RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING ${head} 0 12 commit)
  endif()
endif()

set(identity "// version ${VERSION} commit ${commit}")
if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} first_line LIMIT_COUNT 1)
  if(first_line STREQUAL identity)
    return()
  endif()
endif()

string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE ${OUTPUT} "${identity}
#pragma once
#define KAVENOR_BUILD_VERSION \"${VERSION}\"
#define KAVENOR_BUILD_COMMIT \"${commit}\"
#define KAVENOR_BUILD_DATE \"${date}\"
")
