# symvt2: the built-in VT auto-login with user name and password.
# The configuration manager names it in "dialog" when a VT configuration sends
# the user name and the password (autologinname=1, autologinpassword=1). It
# waits for the user name prompt (AutoNamePrompt, $N), sends the user name
# (AutoName, $U), waits for the password prompt (AutoPwdPrompt, $W), sends the
# password (AutoPwd, $P), each with Enter (a carriage return, as Return),
# and hands the screen to the operator. After about 20 looks without a prompt
# it gives up.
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
setparm n,0;
label wait_password
modify n,+,1;
compare n,>,20,giveup;
host update 1
host scan 0,23,$W,send_password;
goto wait_password
label send_password
host send 1,$P,enter;
settle 1
session
exit
label giveup
log auto-login: no prompt
session
exit fail
