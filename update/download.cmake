# DownloadFile over libcurl, and the minisign signature check over libsodium.
# Both are Qt-free, so the headless mode and the unit tests use them directly.

find_package(CURL REQUIRED)
add_library(wardlyn_download STATIC ${CMAKE_CURRENT_LIST_DIR}/download.cpp)
target_include_directories(wardlyn_download PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wardlyn_download PRIVATE CURL::libcurl PUBLIC wardlyn_platform)

# GLOBAL, so the tests in another directory can link libsodium too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
add_library(wardlyn_signature STATIC ${CMAKE_CURRENT_LIST_DIR}/signature.cpp)
target_include_directories(wardlyn_signature PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wardlyn_signature PRIVATE PkgConfig::SODIUM PUBLIC wardlyn_platform)
