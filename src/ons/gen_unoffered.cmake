# Writes the operations the generated dispatcher knows but the ONVIF server
# does not offer: their element names (answered 325 before the library
# reads them) and a body for each, which the dispatcher needs to link.
# Inputs: SERVER (soapServer.c), STUB (soapStub.h), SOURCES (the module's
# sources, ','-separated, where offered bodies are defined), OUT.
file(READ ${SERVER} _server)
file(READ ${STUB} _stub)
set(_defined)
string(REPLACE "," ";" _sources "${SOURCES}")
foreach(_src ${_sources})
  file(STRINGS ${_src} _lines REGEX "^int (__[a-z_0-9]+__[A-Za-z0-9_]+)\\(struct soap")
  foreach(_l ${_lines})
    string(REGEX REPLACE "^int (__[a-z_0-9]+__[A-Za-z0-9_]+)\\(.*" "\\1" _name "${_l}")
    list(APPEND _defined ${_name})
  endforeach()
endforeach()

string(REGEX MATCHALL "soap_match_tag\\(soap, soap->tag, \"[^\"]+\"\\)\\)[ \t\r\n]+return soap_serve_[A-Za-z0-9_]+" _pairs "${_server}")
set(_tags "")
set(_bodies "")
foreach(_p ${_pairs})
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" _tag "${_p}")
  string(REGEX REPLACE ".*return soap_serve_([A-Za-z0-9_]+)$" "\\1" _op "${_p}")
  list(FIND _defined ${_op} _at)
  if(NOT _at EQUAL -1)
    continue()
  endif()
  string(APPEND _tags "    \"${_tag}\",\n")
  # The WS-Discovery plugin brings its own bodies.
  if(_op MATCHES "^__wsdd__")
    continue()
  endif()
  string(REGEX MATCH "SOAP_FMAC5 int SOAP_FMAC6 ${_op}\\(struct soap\\*[^;]*\\);" _proto "${_stub}")
  if(NOT _proto)
    message(FATAL_ERROR "no prototype of ${_op}")
  endif()
  string(REGEX REPLACE "\\(struct soap\\*" "(struct soap *soap" _proto "${_proto}")
  string(REGEX REPLACE "\\);$" ")\n{\n    return ONS_PUB_NotOffered(soap);\n}\n" _proto "${_proto}")
  string(APPEND _bodies "${_proto}")
endforeach()

file(WRITE ${OUT}.tmp "/* Generated at build time: operations the ONVIF server does not offer. */\n"
  "#include \"soapH.h\"\n\n"
  "int ONS_PUB_NotOffered(struct soap *soap);\n\n"
  "const char *const gapszOnsUnofferedOps[] = {\n${_tags}    0,\n};\n"
  "const size_t gulOnsUnofferedOpsNum = sizeof(gapszOnsUnofferedOps) / sizeof(gapszOnsUnofferedOps[0]) - 1;\n\n"
  "${_bodies}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
