# The icon fonts embedded by resources.qrc come from npm (package.json at the
# repository root); node_modules is not in git, so stop with a clear message when
# scripts/setup has not installed them yet.
set(SUNVEXA_ICON_FONTS
  "${CMAKE_SOURCE_DIR}/node_modules/@mdi/font/fonts/materialdesignicons-webfont.ttf"
  "${CMAKE_SOURCE_DIR}/node_modules/@phosphor-icons/web/src/bold/Phosphor-Bold.ttf")
foreach(font ${SUNVEXA_ICON_FONTS})
  if(NOT EXISTS "${font}")
    message(FATAL_ERROR "Icon font missing: ${font}\n"
      "The icon fonts come from npm: run scripts/setup (or 'npm ci' in ${CMAKE_SOURCE_DIR}).")
  endif()
endforeach()
