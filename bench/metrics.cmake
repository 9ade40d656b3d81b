add_executable(metrics_bench ${CMAKE_CURRENT_LIST_DIR}/metrics_bench.cpp)
target_link_libraries(metrics_bench PRIVATE bw_metrics bw_engine_sim
  benchmark::benchmark benchmark::benchmark_main)
target_compile_definitions(metrics_bench PRIVATE
  BW_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
