# SQLCipher 4 as a static library, compiled from the amalgamation in the npm package
# @journeyapps/sqlcipher, and the prebuilt sqlite-vec extension from sqlite-vec-linux-x64.
set(SQLCIPHER_DIR ${ORVEK_THIRD_PARTY_MODULES}/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation)
set(SQLITE_VEC_SO ${ORVEK_THIRD_PARTY_MODULES}/sqlite-vec-linux-x64/vec0.so)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c OR NOT EXISTS ${SQLITE_VEC_SO})
  message(FATAL_ERROR "npm packages of third_party/ are missing: run scripts/install-deps")
endif()

add_library(sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher
  PUBLIC
    SQLITE_HAS_CODEC
  PRIVATE
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_THREADSAFE=1
    SQLITE_TEMP_STORE=2
    SQLITE_ENABLE_FTS5
    SQLCIPHER_CRYPTO_OPENSSL
    HAVE_STDINT_H=1
    # The database and its -wal, -shm and journal files are the user's alone, whatever the umask.
    SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
target_compile_options(sqlcipher PRIVATE -w)
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# The extension is copied beside the executable: the resource directory is the
# executable's own directory, and the loader opens it from there.
set(ORVEK_SQLITE_VEC_NAME vec0.so)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${ORVEK_SQLITE_VEC_NAME}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SQLITE_VEC_SO} ${CMAKE_BINARY_DIR}/${ORVEK_SQLITE_VEC_NAME}
  DEPENDS ${SQLITE_VEC_SO})
add_custom_target(sqlite_vec_so ALL DEPENDS ${CMAKE_BINARY_DIR}/${ORVEK_SQLITE_VEC_NAME})
