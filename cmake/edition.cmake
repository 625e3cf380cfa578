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
set(TAVREL_PARTNER_CATALOGUE_A "0000000000000000000000000000000000000001" CACHE STRING "Partner catalogue file A (40 hex digits)")
set(TAVREL_PARTNER_CATALOGUE_B "0000000000000000000000000000000000000002" CACHE STRING "Partner catalogue file B (40 hex digits)")
set(TAVREL_MAKER_CATALOGUE_A "0000000000000000000000000000000000000003" CACHE STRING "Maker catalogue file A (40 hex digits)")
set(TAVREL_MAKER_CATALOGUE_B "0000000000000000000000000000000000000004" CACHE STRING "Maker catalogue file B (40 hex digits)")
set(TAVREL_MAKER_COPYRIGHT "Copyright (c) Maker. All rights reserved." CACHE STRING "Copyright notice of brand ulvex")
set(TAVREL_PARTNER_COPYRIGHT "Copyright (c) Partner. All rights reserved." CACHE STRING "Copyright notice of brand pelm")
# The hosts the app calls as its backend (host or host:port). Left empty, each one is the
# local backend stand-in on 127.0.0.1:TAVREL_BACKEND_PORT, which scripts/run starts beside
# the app; set them to point a build at another backend.
set(TAVREL_BACKEND_PORT "48443" CACHE STRING "Port of the local backend stand-in (hosts left empty point at 127.0.0.1 on it)")
# The end-to-end test of the real host program builds one more app library whose empty hosts
# point at this port instead, so a running scripts/run and the tests never meet.
set(TAVREL_BACKEND_TEST_PORT "48449" CACHE STRING "Port of the backend stand-in in the real-host end-to-end test")
foreach(port TAVREL_BACKEND_PORT TAVREL_BACKEND_TEST_PORT)
  if(NOT "${${port}}" MATCHES "^[1-9][0-9]*$" OR "${${port}}" GREATER 65535)
    message(FATAL_ERROR "${port} must be a port number, not \"${${port}}\"")
  endif()
endforeach()
set(TAVREL_BACKEND_HOST_SETTINGS
  TAVREL_API_CN_TEST_HOST "api-cn-test.example.com" "Backend API host: CN test server"
  TAVREL_API_GLOBAL_TEST_HOST "api-test.example.com" "Backend API host: global test server"
  TAVREL_API_CN_RELEASE_HOST "api-cn.example.com" "Backend API host: CN release server"
  TAVREL_API_GLOBAL_RELEASE_HOST "api.example.com" "Backend API host: global release server"
  TAVREL_CN_CATALOGUE_HOST "catalogue-cn.example.com" "CN catalogue storage host"
  TAVREL_MIRROR_CATALOGUE_HOST "catalogue-mirror.example.com" "Catalogue mirror host"
  TAVREL_REPORT_HOST "collector.example.com" "Usage report collector host"
  TAVREL_STEAM_CDN_HOST "steam-cdn.example.com" "Host of the Steam image CDN (pictures of games without cached ones)")
while(TAVREL_BACKEND_HOST_SETTINGS)
  list(POP_FRONT TAVREL_BACKEND_HOST_SETTINGS name placeholder doc)
  # A build folder configured when these defaulted to placeholders moves to the stand-in.
  if("${${name}}" STREQUAL "${placeholder}")
    set(${name} "" CACHE STRING "" FORCE)
  endif()
  set(${name} "" CACHE STRING "${doc}; empty: the local backend stand-in")
endwhile()

# Usage report collector: the two ids of its group and stream.
set(TAVREL_REPORT_GROUP_ID "examplegroupid" CACHE STRING "Usage report group id (14 lower-case letters or digits)")
set(TAVREL_REPORT_STREAM_ID "examplestream1" CACHE STRING "Usage report stream id (14 lower-case letters or digits)")
foreach(id TAVREL_REPORT_GROUP_ID TAVREL_REPORT_STREAM_ID)
  if(NOT "${${id}}" MATCHES "^[a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9]$")
    message(FATAL_ERROR "${id} must be 14 lower-case letters or digits, not \"${${id}}\"")
  endif()
endforeach()

set(TAVREL_STEAM_STORE_HOST "store.steam.example.com" CACHE STRING "Steam web store host")
set(TAVREL_EPIC_STORE_HOST "store.epic.example.com" CACHE STRING "Epic Games web store host")
set(TAVREL_PLORIX_STORE_HOST "store.plorix.example.com" CACHE STRING "Plorix web store host")

set(TAVREL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

# Writes the settings header of one edition (LITE or FULL) to generated/<edition>/.
# A third argument names another port for the hosts left empty, and a fourth the folder.
function(tavrel_edition_header edition out_dir)
  string(TOLOWER ${edition} low)
  set(EDITION_LOCAL_BACKEND_PORT "${TAVREL_BACKEND_PORT}")
  if(ARGC GREATER 2)
    set(EDITION_LOCAL_BACKEND_PORT "${ARGV2}")
    set(low "${ARGV3}")
  endif()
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

# The version data of an edition's host program (LITE or FULL), from the edition settings:
# sets HOST_VERSION_VALUE_<field> in the caller. The company name is the brand and the
# product name the window title (the product's), so the host's version data and the app's
# application-support folder (roaming \ brand \ title) come from the same two settings.
function(tavrel_host_version_values edition version build file)
  set(brand "${TAVREL_${edition}_BRAND}")
  set(product "${TAVREL_${edition}_PRODUCT}")
  if(product STREQUAL "tavrel")
    set(title "3D Vantoria")
  elseif(product STREQUAL "tavrelLite")
    set(title "TavrelLite")
  else()
    message(FATAL_ERROR "edition ${edition}: unknown product ${product}")
  endif()
  if(brand STREQUAL "pelm")
    set(copyright "${TAVREL_PARTNER_COPYRIGHT}")
  elseif(brand STREQUAL "ulvex")
    set(copyright "${TAVREL_MAKER_COPYRIGHT}")
  else()
    message(FATAL_ERROR "edition ${edition}: unknown brand ${brand}")
  endif()
  string(REPLACE "\\" "\\\\" copyright "${copyright}")
  string(REPLACE "\"" "\\\"" copyright "${copyright}")
  string(REPLACE "." "," commas "${version}")
  set(HOST_VERSION_VALUE_COMPANY "${brand}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_TITLE "${title}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_COPYRIGHT "${copyright}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_FILE "${file}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_VERSION "${version}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_BUILD "${build}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_COMMAS "${commas}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_BRAND "${brand}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_PRODUCT "${product}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_REGION "${TAVREL_${edition}_REGION}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_SERVER_ENV "${TAVREL_${edition}_SERVER_ENV}" PARENT_SCOPE)
  set(HOST_VERSION_VALUE_THEME_COLOR "${TAVREL_${edition}_THEME_COLOR}" PARENT_SCOPE)
  # For the version resource template.
  set(HV_COMPANY "${brand}" PARENT_SCOPE)
  set(HV_TITLE "${title}" PARENT_SCOPE)
  set(HV_COPYRIGHT "${copyright}" PARENT_SCOPE)
  set(HV_FILE "${file}" PARENT_SCOPE)
  set(HV_VERSION "${version}" PARENT_SCOPE)
  set(HV_COMMAS "${commas}" PARENT_SCOPE)
endfunction()
