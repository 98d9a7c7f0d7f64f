# Run by `cmake --install`. The installed folder is the program's own (bin/, share/,
# jv-bundle.txt), which an update replaces whole; launchers and software centres look elsewhere,
# so the desktop entry, the icons and the AppStream file are also copied where they look:
# $XDG_DATA_HOME (~/.local/share) for a folder inside the home folder, /usr/local/share for any
# other. The copies point into the folder, so they keep working across updates.
#
# The entry's Exec names the installed program, so a launcher finds it without bin/ on PATH.
# The path is quoted for the entry's Exec rules: inside quotes ", `, $ and \ take a backslash,
# and the file's own string escaping doubles every backslash again.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(exe "${prefix}/bin/jorvane-zib")
string(REPLACE "\\" "\\\\" exe "${exe}")
string(REPLACE "\"" "\\\"" exe "${exe}")
string(REPLACE "`" "\\`" exe "${exe}")
string(REPLACE "$" "\\$" exe "${exe}")
string(REPLACE "\\" "\\\\" exe "${exe}")
set(ZIB_DESKTOP_EXEC "\"${exe}\"")
# One entry per prefix: two installs of one build into two places may run at once.
string(MD5 prefixKey "${prefix}")
set(entry "${ZIB_DESKTOP_OUT}/${prefixKey}/jorvane-zib.desktop")
configure_file("${ZIB_DESKTOP_TEMPLATE}" "${entry}" @ONLY)

# True when `path` lies inside `folder` (plain text, so no character of a path is a pattern).
function(zib_inside path folder out)
  string(FIND "${path}" "${folder}/" at)
  string(LENGTH "${folder}/" n)
  string(LENGTH "${path}" len)
  if(folder MATCHES "^/" AND at EQUAL 0 AND len GREATER n)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(home "$ENV{HOME}")
set(launcherData /usr/local/share)
zib_inside("${prefix}" "${home}" inHome)
if(inHome)
  set(launcherData "$ENV{XDG_DATA_HOME}")
  if(NOT launcherData MATCHES "^/")
    set(launcherData "${home}/.local/share")
  endif()
endif()

foreach(data IN ITEMS "${prefix}/share" "${launcherData}")
  file(INSTALL DESTINATION "${data}/applications" TYPE FILE FILES "${entry}")
  file(INSTALL DESTINATION "${data}/metainfo" TYPE FILE FILES "${ZIB_METAINFO}")
  foreach(size 16 22 24 32 48 64 128 256 512)
    file(INSTALL DESTINATION "${data}/icons/hicolor/${size}x${size}/apps" TYPE FILE
         FILES "${ZIB_DESKTOP_SRC}/icon-${size}.png" RENAME jorvane-zib.png)
  endforeach()
  file(INSTALL DESTINATION "${data}/icons/hicolor/scalable/apps" TYPE FILE
       FILES "${ZIB_DESKTOP_SRC}/jorvane-zib.svg")
endforeach()

# The updater replaces only a folder of the program's own in one of these places.
set(updatable FALSE)
foreach(place IN ITEMS /opt "${home}/.local/opt" "${home}/Applications")
  zib_inside("${prefix}" "${place}" inside)
  if(inside)
    set(updatable TRUE)
  endif()
endforeach()
if(NOT updatable)
  message(WARNING "Jorvane Zib cannot update itself in ${prefix}: install it into a folder of its own "
                  "under ~/.local/opt or /opt, for example ~/.local/opt/jorvane-zib.")
endif()
