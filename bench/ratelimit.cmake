add_executable(ratelimit_bench ${CMAKE_CURRENT_LIST_DIR}/ratelimit_bench.cpp)
target_link_libraries(ratelimit_bench PRIVATE bw_ratelimit benchmark::benchmark benchmark::benchmark_main)
