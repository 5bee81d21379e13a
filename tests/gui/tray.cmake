# The Qt tray shell and menu host under the offscreen platform. The program
# uses the gui tests' main, which makes the QApplication the widgets need.
find_package(Qt6 REQUIRED COMPONENTS Test Widgets)

add_executable(qt_tray_shell_test ${CMAKE_CURRENT_LIST_DIR}/qt_tray_shell_test.cpp)
target_link_libraries(qt_tray_shell_test PRIVATE wardlyn_ui_tray wardlyn_resources Qt6::Test
                                                 wardlyn_gui_test_main GTest::gmock)
gtest_discover_tests(qt_tray_shell_test
    PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
