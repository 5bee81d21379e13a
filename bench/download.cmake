# DownloadFile against the curl command on 64 MiB over loopback; served by the
# tests' loopback server, compiled in so the benchmark builds without the tests.
find_package(Threads REQUIRED)
add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp
                              ${PROJECT_SOURCE_DIR}/tests/fixtures/http_server.cpp)
target_include_directories(download_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(download_bench PRIVATE wardlyn_download benchmark::benchmark Threads::Threads)
