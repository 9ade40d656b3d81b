add_executable(yaml_bench ${CMAKE_CURRENT_LIST_DIR}/yaml_bench.cpp)
target_link_libraries(yaml_bench PRIVATE bw_exporter benchmark::benchmark benchmark::benchmark_main)
