# The Qt tray shell and menu host under the offscreen platform. The program
# has its own main, which makes the QApplication the widgets need, so it links
# GoogleTest without gtest_main.
find_package(Qt6 REQUIRED COMPONENTS Test Widgets)

add_executable(qt_tray_shell_test ${CMAKE_CURRENT_LIST_DIR}/qt_tray_shell_test.cpp)
target_link_libraries(qt_tray_shell_test PRIVATE wardlyn_ui_tray wardlyn_resources Qt6::Test
                                                 GTest::gtest GTest::gmock)
gtest_discover_tests(qt_tray_shell_test
    PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
