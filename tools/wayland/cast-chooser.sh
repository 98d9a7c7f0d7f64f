#!/bin/sh
# cast-chooser.sh OUTPUT LOG: xdg-desktop-portal-wlr's chooser in the sway test desktop. Picks
# OUTPUT as a user would at once, and writes a line to LOG each time it is asked, so that a
# test can tell a cast that needed the chooser from one the portal restored from a token.
echo "$(date +%s.%N) asked" >> "$2"
echo "$1"
