# Every dependency is a Debian package (scripts/install-deps). A static build
# finds the archive of each library, so the launcher carries no shared library.
if(VARNELO_STATIC)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(Boost_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS ON)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS json url)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)

find_path(CARES_INCLUDE_DIR ares.h REQUIRED)
find_library(CARES_LIBRARY cares REQUIRED)
add_library(c-ares::cares UNKNOWN IMPORTED)
set_target_properties(c-ares::cares PROPERTIES
  IMPORTED_LOCATION ${CARES_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CARES_INCLUDE_DIR})
if(VARNELO_STATIC)
  set_property(TARGET c-ares::cares APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CARES_STATICLIB)
endif()

find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)

# Asio and Beast are compiled once, in runtime/ and net/; every user of their
# headers must see the same definitions.
add_library(varnelo_asio INTERFACE)
target_compile_definitions(varnelo_asio INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(varnelo_asio INTERFACE Boost::headers Threads::Threads)

if(VARNELO_TESTS)
  find_package(GTest REQUIRED)
endif()
