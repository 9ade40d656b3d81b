find_package(ZLIB REQUIRED)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_executable(gzip_bench ${CMAKE_CURRENT_LIST_DIR}/gzip_bench.cpp)
target_link_libraries(gzip_bench PRIVATE bw_metrics bw_engine_sim PkgConfig::DEFLATE PkgConfig::ISAL
  PkgConfig::ZSTD ZLIB::ZLIB benchmark::benchmark benchmark::benchmark_main)
