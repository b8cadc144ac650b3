# What a Windows user downloads: one ZIP with the programs, the README and the licence, made by
# CPack's ZIP generator from a Windows build (`cpack -G ZIP` in build/win32 or build/win64).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
set(CPACK_PACKAGE_NAME zorv)
set(CPACK_PACKAGE_VENDOR "ZORV")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zorv-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
