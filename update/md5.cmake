# CMD5: RFC 1321 and the digest of a file. Plain C++, used by the update
# dialog and the tests. Included from update/CMakeLists.txt.
add_library(wardlyn_md5 STATIC ${CMAKE_CURRENT_LIST_DIR}/md5.cpp)
target_include_directories(wardlyn_md5 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wardlyn_md5 PUBLIC wardlyn_platform)
