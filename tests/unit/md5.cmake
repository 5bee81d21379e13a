# CMD5 and GetFileMD5. Included from tests/unit/CMakeLists.txt.
wardlyn_add_gtest(md5_test unit ${CMAKE_CURRENT_LIST_DIR}/md5_test.cpp)
target_link_libraries(md5_test PRIVATE wardlyn_md5)
