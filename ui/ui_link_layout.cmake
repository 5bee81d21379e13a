# The anchor layout's arithmetic, Qt-free so that unit tests need no Qt, and
# the hyperlink label with the desktop's link opener. Included from
# ui/CMakeLists.txt.

add_library(wardlyn_anchor_layout STATIC ${CMAKE_CURRENT_LIST_DIR}/anchor_layout.cpp)
target_include_directories(wardlyn_anchor_layout PUBLIC ${PROJECT_SOURCE_DIR})

find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(wardlyn_ui_link_layout STATIC
    ${CMAKE_CURRENT_LIST_DIR}/skin_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/link_opener.cpp
)
set_target_properties(wardlyn_ui_link_layout PROPERTIES AUTOMOC ON)
target_include_directories(wardlyn_ui_link_layout PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wardlyn_ui_link_layout PUBLIC Qt6::Widgets wardlyn_anchor_layout)
