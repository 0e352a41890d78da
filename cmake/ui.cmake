# The page: `npm run build` (type check, then Vite) into build/ui-dist, rerun exactly when a
# source of the page, one of its configurations or the lock file changed. Needs the packages
# that scripts/install-deps installs into ui/node_modules.

find_program(ORVEK_NPM npm REQUIRED)
set(ORVEK_PAGE_DIR ${CMAKE_BINARY_DIR}/ui-dist)

file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/*
  ${CMAKE_SOURCE_DIR}/ui/public/*)
set(page_configs
  ${CMAKE_SOURCE_DIR}/ui/index.html
  ${CMAKE_SOURCE_DIR}/ui/package.json
  ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  ${CMAKE_SOURCE_DIR}/ui/tsconfig.json
  ${CMAKE_SOURCE_DIR}/ui/vite.config.ts)

add_custom_command(
  OUTPUT ${ORVEK_PAGE_DIR}/index.html
  COMMAND ${ORVEK_NPM} run --silent build -- --outDir ${ORVEK_PAGE_DIR} --logLevel warn
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  DEPENDS ${page_sources} ${page_configs}
  COMMENT "Building the page into ${ORVEK_PAGE_DIR}"
  VERBATIM)
