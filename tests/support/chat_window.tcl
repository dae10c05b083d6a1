# A game's chat box for screen-reading tests, run by wish:
#   wish chat_window.tcl WxH+X+Y line...
# Light text (DejaVu Sans, 16 px, #e6e6e6) on #101418 in an override-redirect window at the given
# root position, one label per line. Each line read from stdin is appended. After every change,
# once the server has drawn it, "ready" is printed.
set geometry [lindex $argv 0]
set lines [lrange $argv 1 end]

wm overrideredirect . 1
wm geometry . $geometry
. configure -background #101418
font create chatfont -family "DejaVu Sans" -size -16
frame .f -background #101418
pack .f -fill both -expand 1 -padx 8 -pady 6

set count 0
proc add_line {text} {
  global count
  incr count
  label .f.l$count -text $text -font chatfont -foreground #e6e6e6 -background #101418 -anchor w -justify left
  pack .f.l$count -anchor w -fill x
}

# A round trip: the server has done everything sent before the reply comes back.
proc report_ready {} {
  update
  winfo pointerxy .
  puts ready
  flush stdout
}

foreach l $lines { add_line $l }
tkwait visibility .f
report_ready

proc on_input {} {
  if {[gets stdin line] < 0} {
    if {[eof stdin]} { exit 0 }
    return
  }
  add_line $line
  report_ready
}
fconfigure stdin -buffering line -encoding utf-8
fconfigure stdout -encoding utf-8
fileevent stdin readable on_input
