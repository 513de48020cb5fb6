# The Windows package: one ZIP, vkrflash-<version>-win64.zip, holding the
# real tools (VKR_RELEASE_TOOLS, which import the vendor's cardlib.dll), the
# user's README (docs/README-windows.txt: installing and running the tools,
# nothing about building them) and the LICENSE, both with CRLF line ends,
# in one folder of the same name.  Nothing of the simulated card goes in.  Made by
# `bash scripts/package`, or `cmake --build <build> --target package` in a
# configured Windows build.  Included from cmake/windows.cmake.

foreach(tool IN LISTS VKR_RELEASE_TOOLS)
  install(TARGETS ${tool} RUNTIME DESTINATION .)
endforeach()
# The two texts go in with CRLF line ends, made when the package is built.
set(vkr_package_texts)
foreach(pair IN ITEMS "docs/README-windows.txt|README.txt" "LICENSE|LICENSE.txt")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  set(text ${PROJECT_BINARY_DIR}/package-texts/${name})
  add_custom_command(OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${text}
            -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    COMMENT "Writing ${name} with CRLF line ends"
    VERBATIM)
  list(APPEND vkr_package_texts ${text})
  install(FILES ${text} DESTINATION .)
endforeach()
add_custom_target(vkr_package_texts ALL DEPENDS ${vkr_package_texts})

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
