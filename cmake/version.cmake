# The project's version, taken from git at configure time:
#
#   a tag vX.Y.Z (or X.Y.Z) on the commit    X.Y.Z
#   commits after such a tag                 X.Y.Z-N-gHASH
#   no tag yet                               0.0.0-N-gHASH  (N commits in all)
#   any of these with uncommitted changes    ...-dirty
#   no git, or not a git checkout            0.0.0-unknown
#
# -DVKR_VERSION=<text> sets it by hand (for a build from a source archive).
# It lands in VKR_VERSION and its four numbers VKR_VERSION_MAJOR, _MINOR,
# _PATCH and _TWEAK (N, the commits since the tag), and in the generated
# header <build>/generated/version.h, which the target vkr_version puts on
# the include path: #include "generated/version.h".

set(VKR_VERSION_FALLBACK "0.0.0-unknown")

function(vkr_version_from_git out)
  set(${out} "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --match "v[0-9]*" --match "[0-9]*" --dirty
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET TIMEOUT 30)
  if(status EQUAL 0 AND described MATCHES "^v?([0-9]+\\.[0-9]+\\.[0-9]+.*)$")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    return()
  endif()
  # No tag: the commit count and the abbreviated commit.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET TIMEOUT 30)
  if(NOT status EQUAL 0)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --abbrev=7 --dirty
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET TIMEOUT 30)
  if(status EQUAL 0 AND NOT commit STREQUAL "")
    set(${out} "0.0.0-${count}-g${commit}" PARENT_SCOPE)
  endif()
endfunction()

if(NOT VKR_VERSION)
  vkr_version_from_git(VKR_VERSION)
  if(VKR_VERSION STREQUAL "")
    set(VKR_VERSION ${VKR_VERSION_FALLBACK})
  endif()
  # A new commit or checkout moves HEAD's log; configure again then, so
  # that the version follows.
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE vkr_head_log OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET TIMEOUT 30)
    if(status EQUAL 0 AND EXISTS "${vkr_head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vkr_head_log}")
    endif()
  endif()
endif()

# The four numbers of a Windows version resource, each at most 65535.
set(VKR_VERSION_MAJOR 0)
set(VKR_VERSION_MINOR 0)
set(VKR_VERSION_PATCH 0)
set(VKR_VERSION_TWEAK 0)
if(VKR_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-([0-9]+)-g)?")
  set(VKR_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(VKR_VERSION_MINOR ${CMAKE_MATCH_2})
  set(VKR_VERSION_PATCH ${CMAKE_MATCH_3})
  if(CMAKE_MATCH_5)
    set(VKR_VERSION_TWEAK ${CMAKE_MATCH_5})
  endif()
endif()
foreach(part MAJOR MINOR PATCH TWEAK)
  if(VKR_VERSION_${part} GREATER 65535)
    set(VKR_VERSION_${part} 65535)
  endif()
endforeach()
message(STATUS "vkrflash version ${VKR_VERSION}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
add_library(vkr_version INTERFACE)
target_include_directories(vkr_version INTERFACE ${PROJECT_BINARY_DIR})
