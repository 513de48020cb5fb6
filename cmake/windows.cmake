# Windows executables, included from the top-level CMakeLists.txt when the
# target is Windows (native, or the mingw-w64 cross-build of
# cmake/mingw-w64-x86_64.cmake).
#
#   vkrflash.exe       the real tool: the direct window accessors, importing
#                      the vendor's cardlib.dll
#   vkrflash-sim.exe   the same tool on the simulated card: the simulated
#                      window accessors, importing vkrsim_cardlib.dll, the
#                      simulated card library built as a DLL (configure with
#                      -DVKR_CARDSIM_LIBTYPE=SHARED)
#
# Both executables and the DLL land in <build>/bin, so that the simulated
# build runs from there without any search path.

set(VKR_WINDOWS_BIN ${PROJECT_BINARY_DIR}/bin)

# The import library of the vendor's cardlib.dll.  Point
# VKR_CARDLIB_IMPORT_LIB at the vendor's own (from its SDK) to use that one;
# left empty, the build makes one from cardlib/cardlib.def, which lists the
# seven operations the tool imports.
set(VKR_CARDLIB_IMPORT_LIB "" CACHE FILEPATH
    "Import library of the vendor's cardlib.dll (empty: made from cardlib/cardlib.def)")

add_library(vkr_cardlib INTERFACE)
if(VKR_CARDLIB_IMPORT_LIB)
  target_link_libraries(vkr_cardlib INTERFACE ${VKR_CARDLIB_IMPORT_LIB})
else()
  set(vkr_cardlib_def ${PROJECT_SOURCE_DIR}/cardlib/cardlib.def)
  if(MSVC)
    set(vkr_cardlib_implib ${PROJECT_BINARY_DIR}/cardlib/cardlib.lib)
    add_custom_command(OUTPUT ${vkr_cardlib_implib}
      COMMAND ${CMAKE_AR} /nologo /machine:x64 /def:${vkr_cardlib_def}
              /name:cardlib.dll /out:${vkr_cardlib_implib}
      DEPENDS ${vkr_cardlib_def}
      COMMENT "Making the import library of cardlib.dll"
      VERBATIM)
  else()
    if(NOT VKR_DLLTOOL)
      find_program(VKR_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
    endif()
    set(vkr_cardlib_implib ${PROJECT_BINARY_DIR}/cardlib/libcardlib.dll.a)
    add_custom_command(OUTPUT ${vkr_cardlib_implib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/cardlib
      COMMAND ${VKR_DLLTOOL} --machine i386:x86-64 --input-def ${vkr_cardlib_def}
              --dllname cardlib.dll --temp-prefix cardlib
              --output-lib ${vkr_cardlib_implib}
      DEPENDS ${vkr_cardlib_def}
      COMMENT "Making the import library of cardlib.dll"
      VERBATIM)
  endif()
  add_custom_target(vkr_cardlib_implib DEPENDS ${vkr_cardlib_implib})
  target_link_libraries(vkr_cardlib INTERFACE ${vkr_cardlib_implib})
  add_dependencies(vkr_cardlib vkr_cardlib_implib)
endif()

# Settings both executables share: the wide-character entry point wmain,
# and no compiler runtime DLLs beside the executable.
function(vkr_windows_executable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VKR_WINDOWS_BIN})
  if(MSVC)
    # With wmain defined, the linker picks the wide entry on its own.
    set_target_properties(${target} PROPERTIES
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  else()
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()

# wmain lives in the vkrflash_main object library; each executable takes its
# object and links the rest as libraries, each library before the ones it
# uses: the flash operations before the window accessors.
if(TARGET vkrflash_main AND TARGET vkr_flash AND TARGET vkr_args)
  if(TARGET vkr_window_direct)
    add_executable(vkrflash $<TARGET_OBJECTS:vkrflash_main>)
    target_link_libraries(vkrflash PRIVATE vkrflash_lib vkr_session vkr_flash vkr_window_direct vkr_args
                          vkr_lock_folder vkr_cardlib)
    vkr_windows_executable(vkrflash)
  endif()

  if(TARGET vkr_window_sim AND TARGET vkr_cardsim)
    get_target_property(vkr_cardsim_type vkr_cardsim TYPE)
    if(NOT vkr_cardsim_type STREQUAL "SHARED_LIBRARY")
      message(WARNING "vkrflash-sim.exe needs the simulated card library as a DLL: "
                      "configure with -DVKR_CARDSIM_LIBTYPE=SHARED")
    endif()
    # Named apart from the vendor's DLL, so that the two can never be
    # confused; the prefix is dropped so the file is vkrsim_cardlib.dll.
    set_target_properties(vkr_cardsim PROPERTIES
      PREFIX ""
      RUNTIME_OUTPUT_DIRECTORY ${VKR_WINDOWS_BIN})
    add_executable(vkrflash-sim $<TARGET_OBJECTS:vkrflash_main>)
    target_link_libraries(vkrflash-sim PRIVATE vkrflash_lib vkr_session vkr_flash vkr_window_sim vkr_args
                          vkr_cardsim)
    vkr_windows_executable(vkrflash-sim)
  endif()
endif()

# vkrcard pairs the same way, its wmain in the vkrcard_main object library:
# vkrcard.exe imports the vendor's cardlib.dll, vkrcard-sim.exe the
# simulated card library.
if(TARGET vkrcard_main AND TARGET vkr_flash)
  if(TARGET vkr_window_direct)
    add_executable(vkrcard $<TARGET_OBJECTS:vkrcard_main>)
    target_link_libraries(vkrcard PRIVATE vkrcard_commands vkr_session vkr_flash vkr_window_direct
                          vkr_args vkr_lock_folder vkr_cardlib)
    vkr_windows_executable(vkrcard)
  endif()
  if(TARGET vkr_window_sim AND TARGET vkr_cardsim)
    add_executable(vkrcard-sim $<TARGET_OBJECTS:vkrcard_main>)
    target_link_libraries(vkrcard-sim PRIVATE vkrcard_commands vkr_session vkr_flash vkr_window_sim
                          vkr_args vkr_cardsim)
    vkr_windows_executable(vkrcard-sim)
  endif()
endif()

# Version resources: the version from cmake/version.cmake in a VERSIONINFO
# resource, which Explorer's file properties and PowerShell's Get-Item show.
# vkr_add_version_resource(<target> <description>) gives one to an
# executable; a second call for the same target does nothing.
enable_language(RC)
function(vkr_add_version_resource target description)
  get_target_property(done ${target} VKR_VERSION_RESOURCE)
  if(done)
    return()
  endif()
  get_target_property(VKR_RC_NAME ${target} OUTPUT_NAME)
  if(NOT VKR_RC_NAME)
    set(VKR_RC_NAME ${target})
  endif()
  set(VKR_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES VKR_VERSION_RESOURCE ON)
endfunction()

# The real tools, the ones that import the vendor's cardlib.dll: each gets
# its version resource and goes into the Windows package
# (cmake/package.cmake).  This runs when the top-level directory is done,
# so it sees every tool's target, wherever that is defined.
function(vkr_release_tools)
  set(VKR_RELEASE_TOOLS "")
  if(TARGET vkrflash)
    vkr_add_version_resource(vkrflash "vkrflash: writes an FPGA bitstream into the flash of a VKR-41A/B card")
    list(APPEND VKR_RELEASE_TOOLS vkrflash)
  endif()
  if(TARGET vkrcard)
    vkr_add_version_resource(vkrcard "vkrcard: reads, checks and writes the flash of a VKR-41A/B card")
    list(APPEND VKR_RELEASE_TOOLS vkrcard)
  endif()
  include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vkr_release_tools)
