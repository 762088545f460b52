TITLE OLS with two identical variables
DATAFILE identical.dat
NUMFACT 1
DISCFUN 7
NOROT 1
NOSER 1
STOP
