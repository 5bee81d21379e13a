# DownloadFile against a loopback server, and minisign signatures made by the
# real minisign tool at test time (those tests skip when it is missing).

wardlyn_add_gtest(download_test unit ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp)
target_link_libraries(download_test PRIVATE wardlyn_download wardlyn_test_http_server)

wardlyn_add_gtest(signature_test unit ${CMAKE_CURRENT_LIST_DIR}/signature_test.cpp)
# The test re-encodes signature lines with libsodium's base64 to corrupt them.
target_link_libraries(signature_test PRIVATE wardlyn_signature PkgConfig::SODIUM)

# The same check against a committed fixture: it runs without minisign.
wardlyn_add_gtest(signature_fixture_test unit ${CMAKE_CURRENT_LIST_DIR}/signature_fixture_test.cpp)
target_link_libraries(signature_fixture_test PRIVATE wardlyn_signature)
target_compile_definitions(signature_fixture_test PRIVATE
    WARDLYN_SIGNATURE_FIXTURE="${PROJECT_SOURCE_DIR}/tests/fixtures/signature")
