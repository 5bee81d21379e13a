# The hyperlink label and the desktop opener, driven by QTest mouse events
# under the offscreen platform, with the gui tests' main.
# Included from tests/gui/CMakeLists.txt.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_executable(skin_link_test ${CMAKE_CURRENT_LIST_DIR}/skin_link_test.cpp)
set_target_properties(skin_link_test PROPERTIES AUTOMOC ON)
target_link_libraries(skin_link_test PRIVATE wardlyn_ui_link_layout Qt6::Test wardlyn_gui_test_main)
gtest_discover_tests(skin_link_test
    PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
