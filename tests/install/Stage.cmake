# cmake -DMODE=install|package -DBUILD_DIR=... -DOUT=... [-DCPACK=...] -P Stage.cmake
# Installs the build tree into the prefix OUT, or packs it with cpack into the folder OUT;
# OUT is emptied first, so nothing of an earlier run is checked.
file(REMOVE_RECURSE "${OUT}")
if(MODE STREQUAL "install")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${OUT}"
                  RESULT_VARIABLE Rc OUTPUT_VARIABLE Out ERROR_VARIABLE Out)
elseif(MODE STREQUAL "package")
  execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
                  RESULT_VARIABLE Rc OUTPUT_VARIABLE Out ERROR_VARIABLE Out)
else()
  message(FATAL_ERROR "Stage.cmake: MODE is install or package, not \"${MODE}\".")
endif()
if(NOT Rc EQUAL 0)
  message(FATAL_ERROR "Stage.cmake: the ${MODE} step failed (${Rc}):\n${Out}")
endif()
