# The version lives in the public header only; the project, the soname, the
# pkg-config file and the CMake package all take it from there.
function(fencecount_header_version header out)
  set(parts "")
  foreach(part MAJOR MINOR PATCH)
    file(STRINGS ${header} line REGEX "^#define FENCECOUNT_VERSION_${part} +[0-9]+ *$")
    if(NOT line MATCHES "([0-9]+) *$")
      message(FATAL_ERROR "${header}: no FENCECOUNT_VERSION_${part} line")
    endif()
    list(APPEND parts ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN parts "." version)
  set(${out} ${version} PARENT_SCOPE)
endfunction()
