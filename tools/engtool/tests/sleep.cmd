# A sleep far longer than any run: the tool's clock jumps to its end.
     sleep 1000000000
     setparm n,woke;
     exit
