# ThreadSanitizer build of the GLZA codec alone (the only codec with threads)
# and its tests: a whole-project third build would cost CI too much.
add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=thread)

add_library(codec_common INTERFACE)
target_include_directories(codec_common INTERFACE ${CMAKE_SOURCE_DIR}/codecs/common)
add_subdirectory(${CMAKE_SOURCE_DIR}/platform ${CMAKE_BINARY_DIR}/platform)
add_subdirectory(${CMAKE_SOURCE_DIR}/codecs/glza ${CMAKE_BINARY_DIR}/codecs/glza)

find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB glza_tsan_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/codecs/glza/*_test.cpp)
add_executable(glza_tsan_tests ${glza_tsan_test_sources} ${CMAKE_SOURCE_DIR}/tests/support/fixtures.cpp)
target_include_directories(glza_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(glza_tsan_tests PRIVATE codec_glza GTest::gtest_main)
target_compile_definitions(glza_tsan_tests PRIVATE QUINDLE_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                                   QUINDLE_TSAN_BUILD=1)
enable_testing()
gtest_discover_tests(glza_tsan_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 1800)
