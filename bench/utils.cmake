add_executable(utf8_bench ${CMAKE_CURRENT_LIST_DIR}/utf8_bench.cpp)
target_link_libraries(utf8_bench PRIVATE bw_utils benchmark::benchmark benchmark::benchmark_main)
