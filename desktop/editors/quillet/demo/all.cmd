# every command of the script editor
label top
     onfail failed
     term enable
     term clear
     term display 1,Signing on;
     host on
     host update 4
     settle 5
     host scan 0,23,Sign On,signon;
     host state plu,signon;
     goto failed
label signon
     setparm 7,OPERATOR;
     setparm c,$7;
     concat c,-01;
     equal *,-,entry;
     goto failed
label entry
     insert c,$*;
     modify 7,+,5;
     modify 7,-,2;
     equal 7,3,counted;
     goto failed
label counted
     compare 7,=,003,numeric;
     goto failed
label numeric
     host send 0,$c,tab;
     host send 1,~^DF925DF3AD674EBF,enter;
     host copy 0,0,3,0;
     term input 1,2,1,8;
     compare 1,$=,NULL,answered;
     goto failed
label answered
     term noecho 2,3,1,8;
     parmchar #;
     log #c
     term display 2,#7;
     term wait
     term beep 2
     sleep 1
     term logoff
     host off
     session
     exit
label failed
     exit fail

