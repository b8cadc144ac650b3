# What a Windows user downloads: one ZIP with the programs, the README, the licence and the
# third-party notices, made by CPack's ZIP generator from a Windows build (`cpack -G ZIP` in
# build/win32 or build/win64).
# The notices file: the libraries linked in, with their versions and licence texts.
include(${CMAKE_CURRENT_LIST_DIR}/licences.cmake)
zorv_write_notices(${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
set(CPACK_PACKAGE_NAME zorv)
set(CPACK_PACKAGE_VENDOR "ZORV")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zorv-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

# The programs import only the system's DLLs and contain no libgcrypt (packaging/check_imports.sh).
if(BUILD_TESTING)
  set(zorv_programs $<TARGET_FILE:zorv>)
  if(ZORV_GUI)
    list(APPEND zorv_programs $<TARGET_FILE:zorv-gui>)
  endif()
  add_test(NAME windows_imports
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_imports.sh ${CMAKE_OBJDUMP} ${zorv_programs})
  # The ZIP: the programs, the README, the licence and the notices (packaging/check_zip.sh).
  if(ZORV_GUI)
    add_test(NAME package_zip COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_zip.sh ${CMAKE_BINARY_DIR}
                                      ${PROJECT_SOURCE_DIR})
  endif()
endif()
