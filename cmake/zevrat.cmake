# Helpers for the three kinds of target, so each CMakeLists.txt is mostly file lists.

set(ZEVRAT_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

if(ZEVRAT_SANITIZE STREQUAL "asan")
  set(ZEVRAT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(ZEVRAT_SANITIZE STREQUAL "tsan")
  set(ZEVRAT_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(ZEVRAT_SANITIZE)
  message(FATAL_ERROR "ZEVRAT_SANITIZE must be asan, tsan or empty, not '${ZEVRAT_SANITIZE}'")
endif()
if(ZEVRAT_SANITIZER_FLAGS)
  add_compile_options(${ZEVRAT_SANITIZER_FLAGS})
  add_link_options(${ZEVRAT_SANITIZER_FLAGS})
endif()

# zevrat_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library with public headers under include/.
function(zevrat_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${ZEVRAT_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(zevrat::${name} ALIAS ${name})
endfunction()

# zevrat_tests(<name> LABEL <label> SOURCES ... [DEPS ...])
# One gtest executable per library, registered test by test with its one label.
# Every test executable links zevrat-test-support, the helpers tests share.
function(zevrat_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEVRAT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zevrat-test-support GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  include(GoogleTest)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}"
               ENVIRONMENT "ZEVRAT_BINARY=$<TARGET_FILE:zevrat>;ZEVRAT_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# zevrat_bench(<name> SOURCES ... [DEPS ...])
# A benchmark executable; it prints figures and is never run as a test.
function(zevrat_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEVRAT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# zevrat_test_folders(<library> <label> [DEPS ...])
# tests/*.cpp become <library>-tests labelled <label>; every folder
# tests/<sub>/ becomes <library>-<sub>-tests labelled <sub>.
function(zevrat_test_folders library label)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB top_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(top_tests)
    zevrat_tests(${library}-tests LABEL ${label} SOURCES ${top_tests} DEPS ${library} ${ARG_DEPS})
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child})
      get_filename_component(sub ${child} NAME)
      file(GLOB_RECURSE sub_tests CONFIGURE_DEPENDS ${child}/*.cpp)
      if(sub_tests)
        zevrat_tests(${library}-${sub}-tests LABEL ${sub} SOURCES ${sub_tests} DEPS ${library} ${ARG_DEPS})
      endif()
    endif()
  endforeach()
endfunction()
