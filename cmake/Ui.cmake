# The user interface's tests. The pages themselves are built by AppContext.cmake, which embeds
# ui/dist into the application; the page tests run against that same build.
if(NOT ORVALQUIN_BUILD_TESTS OR NOT EXISTS ${PROJECT_SOURCE_DIR}/ui/package.json)
  return()
endif()
find_program(ORVALQUIN_NPM npm REQUIRED)
set(ui_dir ${PROJECT_SOURCE_DIR}/ui)

# npm itself keeps a debug log of every run, its update check and its cache in the home folder:
# in the build folder instead, so a test run leaves nothing in the home of whoever runs it.
set(ui_test_env NO_COLOR=1 npm_config_cache=${CMAKE_BINARY_DIR}/npm-cache npm_config_logs_max=0
                npm_config_update_notifier=false)

# Label `ui`: `scripts/test -L ui` runs only these. The page tests drive Debian's Chromium.
add_test(NAME ui_unit COMMAND ${ORVALQUIN_NPM} run --silent test:unit WORKING_DIRECTORY ${ui_dir})
set_tests_properties(ui_unit PROPERTIES LABELS ui ENVIRONMENT "${ui_test_env}")
# The lint (ui/eslint.config.js): a finding fails the test run, as `scripts/check ui` does.
add_test(NAME ui_lint COMMAND ${ORVALQUIN_NPM} run --silent lint WORKING_DIRECTORY ${ui_dir})
set_tests_properties(ui_lint PROPERTIES LABELS ui ENVIRONMENT "${ui_test_env}")
add_test(NAME ui_format COMMAND ${ORVALQUIN_NPM} run --silent format:check WORKING_DIRECTORY ${ui_dir})
set_tests_properties(ui_format PROPERTIES LABELS ui ENVIRONMENT "${ui_test_env}")

# One test per page-test file, so that they share the machine with the rest and each has its own
# time limit: all of them in one run outgrew ctest's limit on a two-core machine.
file(GLOB ui_page_tests CONFIGURE_DEPENDS ${ui_dir}/tests/pages/*.test.ts)
foreach(page_test IN LISTS ui_page_tests)
  get_filename_component(page_test_name ${page_test} NAME_WE)
  set(test_name ui_pages_${page_test_name})
  add_test(NAME ${test_name} COMMAND ${ORVALQUIN_NPM} run --silent test:pages -- tests/pages/${page_test_name}.test.ts
           WORKING_DIRECTORY ${ui_dir})
  set_tests_properties(${test_name} PROPERTIES LABELS ui ENVIRONMENT "${ui_test_env}")
  # The main window's page tests run against the fake hosted backend built here.
  if(TARGET fake_hosted_backend)
    set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT
                                                   "ORVALQUIN_FAKE_BACKEND=$<TARGET_FILE:fake_hosted_backend>")
  endif()
endforeach()
