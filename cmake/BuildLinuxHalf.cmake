# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P BuildLinuxHalf.cmake
# Builds what the cross-check takes from the Linux build (qvreg and the profile probe),
# configuring the default preset first when BUILD_DIR is its folder and not yet configured.
if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt)
  if(NOT BUILD_DIR STREQUAL "${SOURCE_DIR}/build/default")
    message(FATAL_ERROR "${BUILD_DIR} is not a configured build: configure the Linux build there first")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --preset default WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "configuring the Linux build in ${BUILD_DIR} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target qvreg profile_probe
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building qvreg and profile_probe in ${BUILD_DIR} failed (the Linux probe needs GoogleTest)")
endif()
