# The local vendor simulator serves TLS with a test CA made here, once per
# build tree, so no private key ever lives in the sources. Its certificate is
# the default trusted root of a development build (VARNELO_CA_BUNDLE).
find_program(OPENSSL_COMMAND openssl REQUIRED)
set(VENDOR_SIM_DIR ${CMAKE_BINARY_DIR}/vendor-sim)
file(MAKE_DIRECTORY ${VENDOR_SIM_DIR})

if(NOT EXISTS ${VENDOR_SIM_DIR}/server.pem)
  file(WRITE ${VENDOR_SIM_DIR}/server.ext
    "subjectAltName=DNS:varnelo.test,DNS:*.varnelo.test,DNS:localhost,IP:127.0.0.1\n"
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n")
  execute_process(
    COMMAND ${OPENSSL_COMMAND} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
            -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Varnelo Test CA"
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET
    WORKING_DIRECTORY ${VENDOR_SIM_DIR})
  execute_process(
    COMMAND ${OPENSSL_COMMAND} req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
            -keyout server.key -out server.csr -subj "/CN=api.varnelo.test"
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET
    WORKING_DIRECTORY ${VENDOR_SIM_DIR})
  execute_process(
    COMMAND ${OPENSSL_COMMAND} x509 -req -in server.csr -CA ca.pem -CAkey ca.key
            -CAcreateserial -out server.pem -days 3650 -extfile server.ext
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET
    WORKING_DIRECTORY ${VENDOR_SIM_DIR})
endif()

# The simulator's name server listens on 127.0.0.77:53.
file(WRITE ${VENDOR_SIM_DIR}/resolv.conf "nameserver 127.0.0.77\n")
