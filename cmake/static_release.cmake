# The release binary that scripts/run and the container image build (never the Debian package,
# which keeps Debian's shared libraries): every library Debian ships as an
# archive is linked in (yaml, zstd, OpenSSL, zlib), and only the code the
# program reaches is kept. A process then maps the pages it uses instead of whole shared
# libraries, which is most of its resident memory when idle. simdjson and ISA-L come only as shared
# libraries, and so libstdc++, which simdjson needs, stays shared too. The test build leaves this off:
# it would only make every test program slower to link. Relative relocations are packed
# (DT_RELR): the loader then reads a few KiB of them at start instead of half a MiB. Our own
# code is optimised across files at link time: 0.4 MB less code, 0.1 MB less held when idle.
# libgcc stays shared as well (no -static-libgcc): libstdc++ raises exceptions through the
# unwinder of the shared libgcc_s, while link-time optimisation gives a few hundred of our
# functions libgcc's C personality routine; from a static libgcc that routine is the program's
# own copy, which sets registers through a table only the copy's own unwinder fills, so the
# first exception unwinding through such a frame aborts the process instead of being caught.
option(BW_STATIC_RELEASE "Link the libraries that have archives statically, drop unused code" OFF)

if(BW_STATIC_RELEASE)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a .so)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  add_compile_options(-ffunction-sections -fdata-sections)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  add_link_options(-Wl,--gc-sections -Wl,-O1 -Wl,--as-needed -Wl,-z,pack-relative-relocs)
endif()
