# Writes the build identification of the graphical tool: the short commit hash and the commit
# date of the sources, and the date of this build. Run with -DSOURCE_DIR=... -DOUTPUT=...
set(commit_hash "unknown")
set(commit_date "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
    RESULT_VARIABLE hash_status OUTPUT_VARIABLE hash_output ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" log -1 --format=%cd
            "--date=format:%Y-%m-%d %H:%M:%S"
    RESULT_VARIABLE date_status OUTPUT_VARIABLE date_output ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(hash_status EQUAL 0 AND date_status EQUAL 0 AND hash_output MATCHES "^[0-9a-f]+$")
    set(commit_hash "${hash_output}")
    set(commit_date "${date_output}")
  endif()
endif()
# Honours SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP build_date "%Y-%m-%d %H:%M:%S")

set(content "// Generated at build time; do not edit.
#include \"build_identification.h\"

const char* buildIdentification() {
  return \" version: ${commit_hash} commit: ${commit_date} build: ${build_date}\";
}
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
