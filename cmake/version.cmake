# The project's version.  The release number lives in one place, the
# project(VERSION ...) line of the top CMakeLists.txt; git tells how far the
# build is from the commit that set it (the release commit):
#
#   the release commit, unchanged            X.Y.Z
#   N commits after it                       X.Y.Z-N-gHASH
#   either with uncommitted changes          ...-dirty  (the release commit
#                                            itself then reads X.Y.Z-0-gHASH-dirty)
#   no git, or not a git checkout            X.Y.Z-unknown
#
# -DVKR_VERSION=<text> sets it by hand (for a build from a source archive).
# It lands in VKR_VERSION and its four numbers VKR_VERSION_MAJOR, _MINOR,
# _PATCH and _TWEAK (N, the commits since the release commit), and in the
# generated header <build>/generated/version.h, which the target vkr_version
# puts on the include path: #include "generated/version.h".

set(VKR_VERSION_FALLBACK "${PROJECT_VERSION}-unknown")

function(vkr_git out)
  execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET TIMEOUT 30)
  if(status EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(vkr_version_from_git out)
  set(${out} "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  # The release commit: the last one that changed the project's VERSION.
  vkr_git(release log -1 --format=%H "-Gproject\\(vkrflash VERSION" -- CMakeLists.txt)
  vkr_git(commit describe --always --abbrev=7 --dirty)
  if(release STREQUAL "" OR commit STREQUAL "")
    return()
  endif()
  vkr_git(count rev-list --count ${release}..HEAD)
  if(count STREQUAL "")
    return()
  endif()
  if(count EQUAL 0 AND NOT commit MATCHES "-dirty$")
    set(${out} "${PROJECT_VERSION}" PARENT_SCOPE)
  else()
    set(${out} "${PROJECT_VERSION}-${count}-g${commit}" PARENT_SCOPE)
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
    vkr_git(vkr_head_log rev-parse --path-format=absolute --git-path logs/HEAD)
    if(NOT vkr_head_log STREQUAL "" AND EXISTS "${vkr_head_log}")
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
