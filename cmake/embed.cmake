# Turns a file into a C++ source holding it as one string constant.
file(READ ${IN} CONTENT HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," CONTENT "${CONTENT}")
file(WRITE ${OUT} "#include <string_view>\nnamespace telvo::localapi {\nstatic const char kPage[] = {${CONTENT} 0};\nstd::string_view dashboardPage() { return {kPage, sizeof(kPage) - 1}; }\n}\n")
