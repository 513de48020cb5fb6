# The Windows package: one ZIP, vkrflash-<version>-win64.zip, holding the
# real tools (VKR_RELEASE_TOOLS, which import the vendor's cardlib.dll), the
# user's README (docs/README-windows.txt: installing and running the tools,
# nothing about building them) and the LICENSE, in one folder of the same
# name.  Nothing of the simulated card goes in.  Made by
# `bash scripts/package`, or `cmake --build <build> --target package` in a
# configured Windows build.  Included from cmake/windows.cmake.

foreach(tool IN LISTS VKR_RELEASE_TOOLS)
  install(TARGETS ${tool} RUNTIME DESTINATION .)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.txt DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vkr_package_system win64)
else()
  set(vkr_package_system win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vkrflash)
set(CPACK_PACKAGE_VENDOR "The vkrflash authors")
set(CPACK_PACKAGE_VERSION ${VKR_VERSION})
set(CPACK_PACKAGE_FILE_NAME vkrflash-${VKR_VERSION}-${vkr_package_system})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The executables go in without their debugging information.
set(CPACK_STRIP_FILES ON)
include(CPack)
