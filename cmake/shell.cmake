# The shell's build-time parts: the embedded page (packed by tools/asset_pack) and the
# updater settings compiled into the application context.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

include(${CMAKE_SOURCE_DIR}/cmake/ui.cmake)
# The stand-in page that ORVEK_ASSET_DIR once named is gone: a cache still naming it counts
# as unset.
if(ORVEK_ASSET_DIR STREQUAL "${CMAKE_SOURCE_DIR}/ui/placeholder")
  unset(ORVEK_ASSET_DIR CACHE)
endif()
set(ORVEK_ASSET_DIR ${ORVEK_PAGE_DIR}
    CACHE PATH "Directory of the built page files embedded into the executable (default: the page built from ui/)")
set(ORVEK_UPDATER_ENDPOINT_PRIMARY "https://updates.orvekchat.app/updates/latest.json"
    CACHE STRING "First update manifest address")
set(ORVEK_UPDATER_ENDPOINT_SECONDARY "https://orvekchat.app/updates/latest.json"
    CACHE STRING "Second update manifest address")
# The deployment's update-signing key: Base64 of a minisign public key file. Empty (the
# default): updates are found but never installed. Early builds carried a placeholder text
# here that is no key at all; a cache still holding it is reset.
set(ORVEK_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public key file that signs updates (empty: none)")
set(orvek_placeholder_pubkey
    "Zk3xQpT8vLw2NcR7yHbJ5sGd9MaFe0UoKi4WtYz1PqXn6BrVm8ChSj3DgLu7Ea2OfIw5Tk0Nb9Rx4Zc6Hy1Qv8Gp3Ms7Jd2Ul5Fo9Ki0We4Ya6Tn1Xb8Rh3Zq7Vc2Sg5Ej9Lm0Pt4Ox6Dw1Iu8Kf3Nz7")
if(ORVEK_UPDATER_PUBKEY STREQUAL orvek_placeholder_pubkey)
  message(WARNING "ORVEK_UPDATER_PUBKEY held the old placeholder, which is no key; reset to empty (updates will not install)")
  set(ORVEK_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public key file that signs updates (empty: none)" FORCE)
endif()
# "untrusted comment:" in Base64: every minisign key file starts with it.
if(NOT ORVEK_UPDATER_PUBKEY STREQUAL "" AND NOT ORVEK_UPDATER_PUBKEY MATCHES "^dW50cnVzdGVkIGNvbW1lbnQ6")
  message(FATAL_ERROR "ORVEK_UPDATER_PUBKEY must be the Base64 of a minisign public key file "
                      "(base64 -w0 minisign.pub), which starts with dW50cnVzdGVkIGNvbW1lbnQ6")
endif()
foreach(value ORVEK_UPDATER_ENDPOINT_PRIMARY ORVEK_UPDATER_ENDPOINT_SECONDARY)
  if(NOT ${value} MATCHES "^https://[^/?#]+/updates/latest\\.json$")
    message(FATAL_ERROR "${value} must be an https address ending in /updates/latest.json")
  endif()
endforeach()

add_executable(orvek_asset_pack ${CMAKE_SOURCE_DIR}/tools/asset_pack/main.cpp
                                ${CMAKE_SOURCE_DIR}/src/shell/asset_pack.cpp)
target_include_directories(orvek_asset_pack PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(orvek_asset_pack PRIVATE ${ORVEK_WARNINGS})
target_link_libraries(orvek_asset_pack PRIVATE orvek_core PkgConfig::BROTLI)

set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${generated})
if(ORVEK_ASSET_DIR STREQUAL ORVEK_PAGE_DIR)
  set(page_files ${ORVEK_PAGE_DIR}/index.html)  # rewritten by every build of the page
else()
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${ORVEK_ASSET_DIR}/*)
endif()
add_custom_command(
  OUTPUT ${generated}/embedded_assets.cpp ${generated}/embedded_assets.bin
  COMMAND orvek_asset_pack ${ORVEK_ASSET_DIR} ${generated}/embedded_assets.cpp ${generated}/embedded_assets.bin
  DEPENDS orvek_asset_pack ${page_files}
  COMMENT "Packing the page from ${ORVEK_ASSET_DIR}"
  VERBATIM)
set_source_files_properties(${generated}/embedded_assets.cpp PROPERTIES
  OBJECT_DEPENDS ${generated}/embedded_assets.bin)
target_sources(orvek_shell PRIVATE ${generated}/embedded_assets.cpp)
target_link_libraries(orvek_shell PUBLIC PkgConfig::BROTLI)
target_compile_definitions(orvek_shell PRIVATE
  ORVEK_UPDATER_ENDPOINT_PRIMARY="${ORVEK_UPDATER_ENDPOINT_PRIMARY}"
  ORVEK_UPDATER_ENDPOINT_SECONDARY="${ORVEK_UPDATER_ENDPOINT_SECONDARY}"
  ORVEK_UPDATER_PUBKEY="${ORVEK_UPDATER_PUBKEY}")
