# The version API of our platform layer and the reader on top of it: plain
# C++, read by the caption, by --version and by the tests.
add_library(wardlyn_version STATIC
    ${CMAKE_CURRENT_LIST_DIR}/version_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_elf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_pe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/user_language.cpp
    ${PROJECT_SOURCE_DIR}/app/version_info_reader.cpp
)
target_include_directories(wardlyn_version PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wardlyn_version PUBLIC wardlyn_platform)
