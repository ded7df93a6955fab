# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(CBOR REQUIRED IMPORTED_TARGET libcbor)

# mbed TLS ships no pkg-config file: find its headers and three libraries by hand.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/ssl.h REQUIRED)
# The archives where the package has them and RK_STATIC_RUNTIME asks for them.
foreach(lib mbedtls mbedx509 mbedcrypto)
  string(TOUPPER ${lib} var)
  set(names ${lib})
  if(RK_STATIC_RUNTIME)
    list(PREPEND names lib${lib}.a)
  endif()
  find_library(${var}_LIB NAMES ${names} REQUIRED)
endforeach()
add_library(rk_mbedtls INTERFACE)
target_include_directories(rk_mbedtls INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(rk_mbedtls INTERFACE ${MBEDTLS_LIB} ${MBEDX509_LIB} ${MBEDCRYPTO_LIB})
