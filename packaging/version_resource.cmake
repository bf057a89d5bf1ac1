# velmorin_write_version_rc(out target description version soabi): writes to
# `out` the VERSIONINFO resource script of the module `target`, version
# MAJOR.MINOR.PATCH, file name target.soabi.pyd, from version.rc.in beside
# this file. Script mode can call it too (the tests do).
function(velmorin_write_version_rc out target description version soabi)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "version '${version}' is not MAJOR.MINOR.PATCH")
  endif()
  set(PROJECT_VERSION "${version}")
  set(PROJECT_VERSION_MAJOR "${CMAKE_MATCH_1}")
  set(PROJECT_VERSION_MINOR "${CMAKE_MATCH_2}")
  set(PROJECT_VERSION_PATCH "${CMAKE_MATCH_3}")
  set(VELMORIN_RC_DESCRIPTION "${description}")
  set(VELMORIN_RC_NAME "${target}")
  set(VELMORIN_RC_FILENAME "${target}.${soabi}.pyd")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in" "${out}" @ONLY)
endfunction()
