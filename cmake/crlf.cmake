# Copies the text file IN to OUT with CRLF line ends, the line end that
# Windows' own text tools expect: every LF (and an existing CRLF) becomes
# CRLF.  Run as a script: cmake -DIN=<file> -DOUT=<file> -P crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
