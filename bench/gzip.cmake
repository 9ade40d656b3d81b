find_package(ZLIB REQUIRED)
add_executable(gzip_bench ${CMAKE_CURRENT_LIST_DIR}/gzip_bench.cpp)
target_link_libraries(gzip_bench PRIVATE bw_metrics bw_engine_sim PkgConfig::DEFLATE
  PkgConfig::ZSTD ZLIB::ZLIB benchmark::benchmark benchmark::benchmark_main)
