# The images of the screens and the fonts beside the app libraries. Included from
# src/app/CMakeLists.txt once `tavrel_ui` exists.
#
# Images: every "images/<name>" path the screens ask for is the resource ":/images/<name>",
# compiled into `tavrel_ui`. The SVG drawings in assets/images/ go in as they are; the raster
# images (PNG, ICO) are rendered from the drawings in assets/raster/ at build time by
# `tavrel_asset_raster`, so no generated binary is committed.
#
# Fonts: the family files the design's text styles map onto, taken from the system's font
# packages (fonts-noto-cjk, fonts-roboto-unhinted) into bin/data/fonts, beside the app
# libraries; the hosts' data folders link to it. A file the system lacks is left out; the app
# logs it and falls back (ui/theme/app_fonts).

# A program the build runs, in build/tools. A build step, not a product: never sanitized, so a
# sanitizer's report at its exit (leaks in the platform libraries, say) cannot fail the build
# of a sanitizer preset.
function(tavrel_build_tool name source)
  add_executable(${name} ${source})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(opts ${name} ${prop})
    if(opts)
      list(FILTER opts EXCLUDE REGEX "sanitize")
      set_target_properties(${name} PROPERTIES ${prop} "${opts}")
    endif()
  endforeach()
endfunction()

tavrel_build_tool(tavrel_asset_raster ${CMAKE_SOURCE_DIR}/src/tools/asset_raster.cpp)
target_link_libraries(tavrel_asset_raster PRIVATE Qt6::Gui Qt6::Svg)

# Raster images: output name, drawing (below assets/), width and height in pixels. Sizes are
# the design size in units x 1.2, rounded; bg_mask is a tile drawn at its natural size.
set(TAVREL_RASTER_PNGS
  "bg_mask.png|raster/bg_mask.svg|140|140"
  "ic_loading_2.png|raster/ic_loading_2.svg|58|58"
  "ic_game_image_placeholder.png|raster/ic_game_image_placeholder.svg|228|342"
  "ic_native_icon_bg.png|raster/ic_native_icon_bg.svg|228|342"
  "ic_platform_steam.png|raster/ic_platform_steam.svg|34|34"
  "ic_platform_epic.png|raster/ic_platform_epic.svg|34|34"
  "ic_platform_plorix.png|raster/ic_platform_plorix.svg|34|34"
  "ic_steam.png|raster/ic_steam.svg|38|38"
  "ic_epic.png|raster/ic_epic.svg|38|38"
  "ic_plorix.png|raster/ic_plorix.svg|38|38"
  "logo_lite_maruk.png|raster/logo_lite_maruk.svg|144|144"
  "logo_full_maruk.png|raster/logo_full_maruk.svg|144|144")
# Tray icons: output name and drawing; each holds the sizes below.
set(TAVREL_RASTER_ICOS
  "tavrel_lite_icon.ico|images/logo_lite.svg"
  "tavrel_lite_icon_corvel.ico|images/logo_lite_corvel.svg"
  "tavrel_lite_icon_maruk.ico|raster/logo_lite_maruk.svg"
  "tavrel_icon.ico|images/logo_full.svg"
  "tavrel_icon_corvel.ico|images/logo_full_corvel.svg"
  "tavrel_icon_maruk.ico|raster/logo_full_maruk.svg")
set(TAVREL_ICO_SIZES 16 24 32 48 64 128 256)

set(_raster_out ${CMAKE_BINARY_DIR}/assets/images)
file(MAKE_DIRECTORY ${_raster_out})
set(_image_files "")

foreach(entry IN LISTS TAVREL_RASTER_PNGS TAVREL_RASTER_ICOS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 source)
  set(out ${_raster_out}/${name})
  if(name MATCHES "\\.png$")
    list(GET fields 2 width)
    list(GET fields 3 height)
    set(args png ${CMAKE_SOURCE_DIR}/assets/${source} ${out} ${width} ${height})
  else()
    set(args ico ${CMAKE_SOURCE_DIR}/assets/${source} ${out} ${TAVREL_ICO_SIZES})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:tavrel_asset_raster> ${args}
    DEPENDS tavrel_asset_raster ${CMAKE_SOURCE_DIR}/assets/${source}
    COMMENT "Rendering images/${name}"
    VERBATIM)
  set_source_files_properties(${out} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS images/${name})
  list(APPEND _image_files ${out})
endforeach()

file(GLOB _svg_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/images/*.svg)
foreach(svg IN LISTS _svg_files)
  get_filename_component(name ${svg} NAME)
  set_source_files_properties(${svg} PROPERTIES QT_RESOURCE_ALIAS images/${name})
  list(APPEND _image_files ${svg})
endforeach()

qt_add_resources(tavrel_ui tavrel_images PREFIX "/" FILES ${_image_files})

# Fonts beside the app libraries. The CJK collections hold ten faces each and the font
# library reads every face's character map when a file is registered, so only the face the
# styles use is shipped: `tavrel_font_face` copies it out of the collection into a file of its
# own (the same tables, byte for byte). The other files are copied as they are.
tavrel_build_tool(tavrel_font_face ${CMAKE_SOURCE_DIR}/src/tools/font_face.cpp)

set(TAVREL_FONT_DIR ${CMAKE_BINARY_DIR}/bin/data/fonts)
set(_font_outputs "")
# Output file, system file, and the family of the face to take out of a collection (empty:
# the file is copied whole).
foreach(spec
    "NotoSansCJKsc-Regular.otf|/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc|Noto Sans CJK SC"
    "NotoSansCJKsc-Bold.otf|/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc|Noto Sans CJK SC"
    "RobotoCondensed-Bold.ttf|/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf|")
  string(REPLACE "|" ";" fields "${spec}")
  list(GET fields 0 file)
  list(GET fields 1 source)
  list(GET fields 2 family)
  if(NOT EXISTS ${source})
    message(WARNING "font ${source} not found (scripts/setup installs it): the app falls back")
  elseif(family)
    add_custom_command(OUTPUT ${TAVREL_FONT_DIR}/${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVREL_FONT_DIR}
      COMMAND $<TARGET_FILE:tavrel_font_face> ${source} ${family} ${TAVREL_FONT_DIR}/${file}
      DEPENDS tavrel_font_face ${source}
      COMMENT "Taking the face ${family} out of ${source}"
      VERBATIM)
    list(APPEND _font_outputs ${TAVREL_FONT_DIR}/${file})
  else()
    add_custom_command(OUTPUT ${TAVREL_FONT_DIR}/${file}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${TAVREL_FONT_DIR}/${file}
      DEPENDS ${source}
      COMMENT "Copying the font ${file}"
      VERBATIM)
    list(APPEND _font_outputs ${TAVREL_FONT_DIR}/${file})
  endif()
endforeach()
# Fontconfig's description of each face of those files, written once here: registering a file
# makes fontconfig read its whole character map (about 4 ms for each CJK face), which the start
# then skips (engine/font_patterns.h).
tavrel_build_tool(tavrel_font_patterns ${CMAKE_SOURCE_DIR}/src/tools/font_patterns.cpp)
target_sources(tavrel_font_patterns PRIVATE ${CMAKE_SOURCE_DIR}/src/engine/font_patterns.cpp)
target_include_directories(tavrel_font_patterns PRIVATE ${CMAKE_SOURCE_DIR}/src)
if(NOT TARGET PkgConfig::FONTCONFIG)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
endif()
target_link_libraries(tavrel_font_patterns PRIVATE Qt6::Core PkgConfig::FONTCONFIG)
if(_font_outputs)
  add_custom_command(OUTPUT ${TAVREL_FONT_DIR}/font_patterns.txt
    COMMAND $<TARGET_FILE:tavrel_font_patterns> ${TAVREL_FONT_DIR}/font_patterns.txt ${_font_outputs}
    DEPENDS tavrel_font_patterns ${_font_outputs}
    COMMENT "Describing the fonts' faces for fontconfig"
    VERBATIM)
  list(APPEND _font_outputs ${TAVREL_FONT_DIR}/font_patterns.txt)
endif()
# The engine registers every font file in the folder: a file an earlier build put there and
# this one no longer makes (the whole collections) would still be read at every start.
file(GLOB _stale_fonts ${TAVREL_FONT_DIR}/*)
if(_font_outputs)
  list(REMOVE_ITEM _stale_fonts ${_font_outputs})
endif()
if(_stale_fonts)
  file(REMOVE ${_stale_fonts})
endif()
add_custom_target(tavrel_app_fonts ALL DEPENDS ${_font_outputs})
add_dependencies(tavrel_ui tavrel_app_fonts)
