# The version API, its reader and the generated version block. The test
# program links the block itself, so it reads its own ELF section.
wardlyn_add_gtest(version_test unit
    ${CMAKE_CURRENT_LIST_DIR}/version_info_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_api_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_hostile_test.cpp
)
target_link_libraries(version_test PRIVATE wardlyn_version_info wardlyn_version_block
                                           wardlyn_version_resource wardlyn_test_version_support)
target_compile_definitions(version_test PRIVATE
    "WARDLYN_TEST_VERSION=\"$<TARGET_PROPERTY:wardlyn_version_resource,WARDLYN_VERSION_NUMBERS>\"")
