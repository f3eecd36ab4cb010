# Ask the terminal for the text, type it at the cursor of the host's first
# screen with Enter, then run the session until the host closes.
onfail FAIL
term enable
host on
settle 2
term input t,1,1,8;
host send -,$t,enter;
session
label FAIL
