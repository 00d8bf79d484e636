# Writes the source file holding an executable's version resource, run at every build so
# "Last Compile" tells when the program was built. configure_file leaves the file alone
# while its text stays the same, so within the same minute nothing is compiled again.
# SOURCE_DATE_EPOCH, when set, fixes the time for reproducible builds (string(TIMESTAMP) reads it).
# Needs: TEMPLATE, OUTPUT, FENNOLUX_ORIGINAL_FILENAME, FENNOLUX_FILE_VERSION (a.b.c.d),
# FENNOLUX_PRODUCT_VERSION, FENNOLUX_COMPANY, FENNOLUX_VENDOR_HOST.
string(TIMESTAMP FENNOLUX_LAST_COMPILE "%Y-%m-%d %H:%M")
string(REPLACE "." ";" parts "${FENNOLUX_FILE_VERSION}")
list(LENGTH parts count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "FENNOLUX_FILE_VERSION must have four numbers: ${FENNOLUX_FILE_VERSION}")
endif()
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 release)
list(GET parts 3 build)
math(EXPR FENNOLUX_FILE_VERSION_MS "(${major} << 16) | ${minor}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR FENNOLUX_FILE_VERSION_LS "(${release} << 16) | ${build}" OUTPUT_FORMAT HEXADECIMAL)
set(FENNOLUX_FILE_VERSION_COMMAS "${major},${minor},${release},${build}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
