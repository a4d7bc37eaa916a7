cmake_minimum_required(VERSION 3.25)
# Makes the page: SHELL with its three markers replaced by the program's
# script (PROGRAM), the page's (PAGE) and the icon (ICON, an SVG file, as a
# data: address), written to OUTPUT.
file(READ ${SHELL} shell)
file(READ ${PROGRAM} program)
file(READ ${PAGE} page)
foreach(script program page)
  string(FIND "${${script}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${script}'s script holds </script, which would end it early")
  endif()
endforeach()
# In a data: address the SVG's '%', '#', '<', '>' and line ends are escaped;
# it quotes with ', so the address sits in the page's "".
file(READ ${ICON} icon)
foreach(pair "%;%25" "#;%23" "<;%3C" ">;%3E" "\n;%0A")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(REPLACE "${from}" "${to}" icon "${icon}")
endforeach()
if(icon MATCHES "\"")
  message(FATAL_ERROR "the icon holds a \", which would end its address early")
endif()
string(REPLACE "/*[icon]*/" "data:image/svg+xml,${icon}" shell "${shell}")
string(REPLACE "/*[program]*/" "${program}" shell "${shell}")
string(REPLACE "/*[page]*/" "${page}" shell "${shell}")
file(WRITE ${OUTPUT} "${shell}")
