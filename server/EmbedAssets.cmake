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

# The page's own files with the version written in (@KRESTEL_VERSION@); the
# pages last, once the digest of everything they link is known.
set(pages "")
set(linked "")
foreach(file IN LISTS PAGE_FILES)
  get_filename_component(name ${file} NAME)
  configure_file(${file} ${OUTPUT}.page/${name} @ONLY)
  if(name MATCHES "\\.html$")
    list(APPEND pages ${name})
  else()
    embed(${OUTPUT}.page/${name} "/${name}")
    list(APPEND linked "/${name}")
  endif()
endforeach()
foreach(file IN LISTS LEAFLET_FILES)
  get_filename_component(name ${file} NAME)
  embed(${file} "/leaflet/${name}")
  list(APPEND linked "/leaflet/${name}")
endforeach()
foreach(file IN LISTS LEAFLET_IMAGES)
  get_filename_component(name ${file} NAME)
  embed(${file} "/leaflet/images/${name}")
endforeach()

# Everything but the pages also lives under /v/SET/, SET a digest of all
# their bytes: a page links them there, so a browser may keep them for a
# year and a new build's page asks for new URLs. The modules' relative
# imports and Leaflet's images resolve under the same prefix.
string(SHA256 set "${entries}")
string(SUBSTRING "${set}" 0 16 set)
foreach(name IN LISTS pages)
  file(READ ${OUTPUT}.page/${name} page)
  foreach(url IN LISTS linked)
    string(REPLACE "\"${url}\"" "\"/v/${set}${url}\"" page "${page}")
  endforeach()
  file(WRITE ${OUTPUT}.page/${name} "${page}")
  embed(${OUTPUT}.page/${name} "/${name}")
endforeach()

file(WRITE ${OUTPUT}.tmp "// Made by server/EmbedAssets.cmake at build time.\n${arrays}\nconst WebAsset webAssets[] = {\n${entries}};\nconst char assetSet[] = \"${set}\";\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
