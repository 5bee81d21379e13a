# CTrayIcon on a recording shell, menu host and owner window. Included from
# the tests' CMake files.
wardlyn_add_gtest(tray_icon_test unit ${CMAKE_CURRENT_LIST_DIR}/tray_icon_test.cpp)
target_link_libraries(tray_icon_test PRIVATE wardlyn_ui_tray wardlyn_resources)
