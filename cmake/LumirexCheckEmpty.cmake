# Fails when the file LOG holds anything (the warnings of a documentation run).
file(READ ${LOG} text)
string(STRIP "${text}" text)
if(NOT text STREQUAL "")
  message(FATAL_ERROR "Doxygen warnings about the public headers:\n${text}")
endif()
