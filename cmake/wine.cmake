# Runs this build's Windows programs (tests, and listing them) under Wine through
# cmake/wine-run.sh, in a prefix of its own inside the build folder instead of ~/.wine. The
# wine_prefix target makes the prefix once (wineboot, 10 to 20 seconds).
set(ZORV_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(ZORV_WINE ${CMAKE_CROSSCOMPILING_EMULATOR}) # Wine itself, for wrappers of its own
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${ZORV_WINEPREFIX} ${CMAKE_CROSSCOMPILING_EMULATOR})

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/wine.stamp
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/wine.stamp
  COMMENT "Setting up the Wine prefix for the tests"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${CMAKE_BINARY_DIR}/wine.stamp)
