add_executable(logger_bench ${CMAKE_CURRENT_LIST_DIR}/logger_bench.cpp)
target_link_libraries(logger_bench PRIVATE bw_logger benchmark::benchmark benchmark::benchmark_main)
