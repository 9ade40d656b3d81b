add_executable(engine_sim_bench ${CMAKE_CURRENT_LIST_DIR}/engine_sim_bench.cpp)
target_link_libraries(engine_sim_bench PRIVATE bw_engine_sim benchmark::benchmark
  benchmark::benchmark_main)
