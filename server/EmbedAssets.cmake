# Writes OUTPUT, a C++ fragment holding the web page's files (PAGE_FILES,
# served at /NAME) and Debian's Leaflet (LEAFLET_FILES at /leaflet/NAME,
# LEAFLET_IMAGES at /leaflet/images/NAME) as byte arrays, so the server
# needs no files beside the program. Included by server/WebAssets.cpp.
#   cmake -DOUTPUT=... -DPAGE_FILES=a|b -DLEAFLET_FILES=... -DLEAFLET_IMAGES=... -DKRESTEL_VERSION=...
#         -P EmbedAssets.cmake

function(content_type_of file result)
  get_filename_component(extension ${file} LAST_EXT)
  string(TOLOWER "${extension}" extension)
  set(types ".html=text/html\\; charset=utf-8" ".js=text/javascript\\; charset=utf-8"
            ".css=text/css\\; charset=utf-8" ".png=image/png" ".svg=image/svg+xml" ".json=application/json\\; charset=utf-8"
            ".ico=image/x-icon")
  set(type application/octet-stream)
  foreach(pair IN LISTS types)
    # Split at the first "=" by position: the type's own ";" would split a list.
    string(FIND "${pair}" "=" equals)
    string(SUBSTRING "${pair}" 0 ${equals} known)
    if(extension STREQUAL known)
      math(EXPR start "${equals} + 1")
      string(SUBSTRING "${pair}" ${start} -1 type)
      string(REPLACE "\\" "" type "${type}")
    endif()
  endforeach()
  set(${result} "${type}" PARENT_SCOPE)
endfunction()

foreach(list PAGE_FILES LEAFLET_FILES LEAFLET_IMAGES)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
set(entries "")
set(arrays "")
set(index 0)
function(embed file url)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  content_type_of(${file} type)
  # A strong validator of the bytes served, made once here.
  file(SHA256 ${file} digest)
  string(SUBSTRING "${digest}" 0 32 digest)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  set(arrays "${arrays}static const unsigned char asset${index}[] = {${bytes}0};\n" PARENT_SCOPE)
  set(entries "${entries}    {\"${url}\", \"${type}\", asset${index}, ${size}, \"\\\"${digest}\\\"\"},\n" PARENT_SCOPE)
  math(EXPR next "${index} + 1")
  set(index ${next} PARENT_SCOPE)
endfunction()

# The page's own files with the version written in (@KRESTEL_VERSION@).
foreach(file IN LISTS PAGE_FILES)
  get_filename_component(name ${file} NAME)
  configure_file(${file} ${OUTPUT}.page/${name} @ONLY)
  embed(${OUTPUT}.page/${name} "/${name}")
endforeach()
foreach(file IN LISTS LEAFLET_FILES)
  get_filename_component(name ${file} NAME)
  embed(${file} "/leaflet/${name}")
endforeach()
foreach(file IN LISTS LEAFLET_IMAGES)
  get_filename_component(name ${file} NAME)
  embed(${file} "/leaflet/images/${name}")
endforeach()

file(WRITE ${OUTPUT}.tmp "// Made by server/EmbedAssets.cmake at build time.\n${arrays}\nconst WebAsset webAssets[] = {\n${entries}};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
