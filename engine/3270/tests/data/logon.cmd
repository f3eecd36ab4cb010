# Log on: the user comes from the terminal, the password from the script.
onfail FAIL
term enable
host on
settle 2
term input u,1,1,8;
host send 0,$u,noop;
host send 1,P\073W,enter;
host update 4
host state plu,OK;
exit fail
label OK
session
label FAIL
