# The anchor layout's arithmetic, checked against the main dialog's template.
# Included from tests/unit/CMakeLists.txt.
wardlyn_add_gtest(anchor_layout_test unit ${CMAKE_CURRENT_LIST_DIR}/anchor_layout_test.cpp)
target_link_libraries(anchor_layout_test PRIVATE wardlyn_anchor_layout wardlyn_resources)
