# quenda_render_launcher(<template> <output> <application folder> <icon>)
#
# Fills the launcher template for a client installed in <application folder>. Used at
# configure time for the package's menu entry and at install time for the launcher in the
# application folder, whose place is known only then (cmake --install --prefix).
function(quenda_render_launcher template output dir icon)
  set(exe "${dir}/quenda")
  # The program as the first word of Exec: quoted when it holds a reserved character,
  # with '%' doubled so it is not read as a field code.
  string(REPLACE "%" "%%" arg "${exe}")
  if(arg MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" arg "${arg}")
    set(arg "\"${arg}\"")
  endif()
  # Every string value escapes its backslashes once more.
  string(REPLACE "\\" "\\\\" QUENDA_LAUNCHER_EXEC "${arg}")
  string(REPLACE "\\" "\\\\" QUENDA_LAUNCHER_DIR "${dir}")
  string(REPLACE "\\" "\\\\" QUENDA_LAUNCHER_ICON "${icon}")
  file(READ "${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${output}" "${text}")
endfunction()
