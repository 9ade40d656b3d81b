add_executable(prom_bench ${CMAKE_CURRENT_LIST_DIR}/prom_bench.cpp)
target_include_directories(prom_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(prom_bench PRIVATE bw_prom benchmark::benchmark benchmark::benchmark_main)
