# The page: `npm run build` (type check, then Vite) into build/ui-dist, rerun exactly when a
# source of the page, one of its configurations, the lock file or a build setting it reads
# changed. Needs the packages that scripts/install-deps installs into ui/node_modules.

find_program(ORVEK_NPM npm REQUIRED)
set(ORVEK_PAGE_DIR ${CMAKE_BINARY_DIR}/ui-dist)

set(ORVEK_SUPPORT_EMAIL "support@orvekchat.app" CACHE STRING "Support e-mail address behind the settings screen's contact link")
# Written only when the value changes, so a new address rebuilds the page and nothing else does.
set(page_settings ${CMAKE_BINARY_DIR}/ui-build-settings.txt)
file(CONFIGURE OUTPUT ${page_settings} CONTENT "VITE_ORVEK_SUPPORT_EMAIL=${ORVEK_SUPPORT_EMAIL}\n")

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
  COMMAND ${CMAKE_COMMAND} -E env VITE_ORVEK_SUPPORT_EMAIL=${ORVEK_SUPPORT_EMAIL}
          ${ORVEK_NPM} run --silent build -- --outDir ${ORVEK_PAGE_DIR} --logLevel warn
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  DEPENDS ${page_sources} ${page_configs} ${page_settings}
  COMMENT "Building the page into ${ORVEK_PAGE_DIR}"
  VERBATIM)
