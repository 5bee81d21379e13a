# GetFileMD5 against md5sum; bench/md5_vs_md5sum.sh runs it and checks the
# ratio. Included from bench/CMakeLists.txt.
add_executable(md5_bench ${CMAKE_CURRENT_LIST_DIR}/md5_bench.cpp)
target_link_libraries(md5_bench PRIVATE wardlyn_md5 benchmark::benchmark)
