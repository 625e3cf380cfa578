# Edition settings: fixed at build time, one set per edition. Each set becomes a generated
# header that only the edition-settings unit includes, so that unit is the only source
# compiled twice.

set(TAVREL_LITE_REGION "fn" CACHE STRING "Lite edition: region (cn, fn)")
set(TAVREL_LITE_BRAND "ulvex" CACHE STRING "Lite edition: brand (pelm, ulvex)")
set(TAVREL_LITE_PRODUCT "tavrelLite" CACHE STRING "Lite edition: product (tavrelLite, tavrel)")
set(TAVREL_LITE_SERVER_ENV "production" CACHE STRING "Lite edition: server environment (test, beta, production)")
set(TAVREL_LITE_THEME_COLOR "official" CACHE STRING "Lite edition: theme colour (official, corvel, maruk)")

set(TAVREL_FULL_REGION "cn" CACHE STRING "Full edition: region (cn, fn)")
set(TAVREL_FULL_BRAND "pelm" CACHE STRING "Full edition: brand (pelm, ulvex)")
set(TAVREL_FULL_PRODUCT "tavrel" CACHE STRING "Full edition: product (tavrelLite, tavrel)")
set(TAVREL_FULL_SERVER_ENV "production" CACHE STRING "Full edition: server environment (test, beta, production)")
set(TAVREL_FULL_THEME_COLOR "official" CACHE STRING "Full edition: theme colour (official, corvel, maruk)")

# Hosts and names that the build fixes for both editions. The defaults are placeholders.
set(TAVREL_MAKER_WEB_HOST "www.maker.example.com" CACHE STRING "Maker's web host of the legal pages")
set(TAVREL_PARTNER_WEB_HOST "www.partner.example.com" CACHE STRING "Partner firm's web host of the legal pages")
set(TAVREL_CN_CATALOGUE_HOST "catalogue-cn.example.com" CACHE STRING "CN catalogue storage host")
set(TAVREL_MIRROR_CATALOGUE_HOST "catalogue-mirror.example.com" CACHE STRING "Catalogue mirror host")
set(TAVREL_PARTNER_CATALOGUE_A "0000000000000000000000000000000000000001" CACHE STRING "Partner catalogue file A (40 hex digits)")
set(TAVREL_PARTNER_CATALOGUE_B "0000000000000000000000000000000000000002" CACHE STRING "Partner catalogue file B (40 hex digits)")
set(TAVREL_MAKER_CATALOGUE_A "0000000000000000000000000000000000000003" CACHE STRING "Maker catalogue file A (40 hex digits)")
set(TAVREL_MAKER_CATALOGUE_B "0000000000000000000000000000000000000004" CACHE STRING "Maker catalogue file B (40 hex digits)")
set(TAVREL_MAKER_COPYRIGHT "Copyright (c) Maker. All rights reserved." CACHE STRING "Copyright notice of brand ulvex")
set(TAVREL_PARTNER_COPYRIGHT "Copyright (c) Partner. All rights reserved." CACHE STRING "Copyright notice of brand pelm")

set(TAVREL_STEAM_CDN_HOST "steam-cdn.example.com" CACHE STRING "Host of the Steam image CDN (pictures of games without cached ones)")
set(TAVREL_STEAM_STORE_HOST "store.steam.example.com" CACHE STRING "Steam web store host")
set(TAVREL_EPIC_STORE_HOST "store.epic.example.com" CACHE STRING "Epic Games web store host")
set(TAVREL_PLORIX_STORE_HOST "store.plorix.example.com" CACHE STRING "Plorix web store host")

set(TAVREL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

# Writes the settings header of one edition (LITE or FULL) to generated/<edition>/.
function(tavrel_edition_header edition out_dir)
  string(TOLOWER ${edition} low)
  set(EDITION_REGION "${TAVREL_${edition}_REGION}")
  set(EDITION_BRAND "${TAVREL_${edition}_BRAND}")
  set(EDITION_PRODUCT "${TAVREL_${edition}_PRODUCT}")
  set(EDITION_SERVER_ENV "${TAVREL_${edition}_SERVER_ENV}")
  set(EDITION_THEME_COLOR "${TAVREL_${edition}_THEME_COLOR}")
  set(dir "${TAVREL_GENERATED_DIR}/${low}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/edition_config.h.in" "${dir}/edition_config.h" @ONLY)
  set(${out_dir} "${dir}" PARENT_SCOPE)
endfunction()

# Settings shared by both editions.
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_hosts.h.in" "${TAVREL_GENERATED_DIR}/build_hosts.h" @ONLY)
