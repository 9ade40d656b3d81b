add_executable(stats_source_bench ${CMAKE_CURRENT_LIST_DIR}/stats_source_bench.cpp)
target_link_libraries(stats_source_bench PRIVATE bw_metrics bw_cgroup bw_engine_sim
  benchmark::benchmark benchmark::benchmark_main)
target_compile_definitions(stats_source_bench PRIVATE
  BW_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
