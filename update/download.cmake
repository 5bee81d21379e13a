# DownloadFile over libcurl, and the minisign signature check over libsodium.
# Both are Qt-free, so the headless mode and the unit tests use them directly.

# libcurl is loaded when the first download starts (curl_library.h says
# why): only its headers are used at build time.
find_package(CURL REQUIRED)
add_library(wardlyn_download STATIC ${CMAKE_CURRENT_LIST_DIR}/download.cpp
    ${CMAKE_CURRENT_LIST_DIR}/curl_library.cpp)
target_include_directories(wardlyn_download PUBLIC ${PROJECT_SOURCE_DIR}
    ${CURL_INCLUDE_DIRS})
target_link_libraries(wardlyn_download PUBLIC wardlyn_platform PRIVATE ${CMAKE_DL_LIBS})

# GLOBAL, so the tests in another directory can link libsodium too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
add_library(wardlyn_signature STATIC ${CMAKE_CURRENT_LIST_DIR}/signature.cpp)
target_include_directories(wardlyn_signature PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wardlyn_signature PUBLIC wardlyn_platform PRIVATE PkgConfig::SODIUM)
