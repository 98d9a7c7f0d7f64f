# Run by `cmake --install`: writes the desktop entry with the program's installed path, so a
# launcher finds it even when the install's bin/ is not on PATH (a folder under /opt, say).
# The path is quoted for the entry's Exec rules: inside quotes ", `, $ and \ take a backslash,
# and the file's own string escaping doubles every backslash again.
set(exe "${CMAKE_INSTALL_PREFIX}/bin/jorvane-zib")
string(REPLACE "\\" "\\\\" exe "${exe}")
string(REPLACE "\"" "\\\"" exe "${exe}")
string(REPLACE "`" "\\`" exe "${exe}")
string(REPLACE "$" "\\$" exe "${exe}")
string(REPLACE "\\" "\\\\" exe "${exe}")
set(ZIB_DESKTOP_EXEC "\"${exe}\"")
configure_file("${ZIB_DESKTOP_SRC}/jorvane-zib.desktop.in" "${ZIB_DESKTOP_OUT}/jorvane-zib.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${ZIB_DESKTOP_OUT}/jorvane-zib.desktop")
