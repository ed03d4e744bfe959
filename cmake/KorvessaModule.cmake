# korvessa_add_module(<name> SOURCES ... [DEPS ...] [PUBLIC_LIBS ...])
# Adds the static library korvessa_<name> for one module of the Qt-free core.
# DEPS names other core modules (without prefix); PUBLIC_LIBS are outside libraries.
function(korvessa_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KORVESSA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KORVESSA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(korvessa_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_LIBS" ${ARGN})
  add_library(korvessa_${name} STATIC ${ARG_SOURCES})
  # A module shows only its own headers: include/<name>/core/<name> links to
  # its folder, and the folders of its DEPS arrive through their targets, so an
  # include of a module it does not depend on (pki including cms) fails to build.
  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include_root}/core)
  file(REMOVE ${include_root}/core/${name})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include_root}/core/${name} SYMBOLIC)
  target_include_directories(korvessa_${name} PUBLIC ${include_root} ${CMAKE_BINARY_DIR}/generated)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(korvessa_${name} PUBLIC korvessa_${dep})
  endforeach()
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(korvessa_${name} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  korvessa_warnings(korvessa_${name})
endfunction()

# korvessa_add_test(<name> SOURCES ... DEPS ... [LABELS ...] [INTEGRATION pattern...] [ENV ...])
# One test executable per module; each test is registered with its labels
# (unit by default). INTEGRATION names the gtest cases (patterns such as
# Suite.*) that need outside tools; they are labelled integration instead, so
# `ctest -L unit` runs the rest of the executable without those tools.
function(korvessa_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;ENV;INTEGRATION" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  korvessa_warnings(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(ARG_INTEGRATION)
    list(JOIN ARG_INTEGRATION ":" filter)
    gtest_discover_tests(${name} TEST_FILTER "-${filter}"
      PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}"
      DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name} TEST_FILTER "${filter}"
      PROPERTIES LABELS integration ENVIRONMENT "${ARG_ENV}"
      DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
