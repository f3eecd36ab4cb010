# symvt1: the built-in VT auto-login, user name only.
# The configuration manager names it in "dialog" when a VT configuration sends
# the user name (autologinname=1) without a password. It waits for the host's
# prompt (AutoNamePrompt, parameter $N) on the screen, sends the user name
# (AutoName, $U) with Enter (a carriage return, as Return), and hands the
# screen to the operator. After about 20 looks without the prompt it gives up
# and leaves the session as it is.
onfail giveup
term enable
setparm n,0;
label wait_name
modify n,+,1;
compare n,>,20,giveup;
host update 1
host scan 0,23,$N,send_name;
goto wait_name
label send_name
host send 1,$U,enter;
settle 1
session
exit
label giveup
log auto-login: no user name prompt
session
exit fail
