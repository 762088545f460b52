TITLE OLS with two cases of three variables
DATAFILE data.dat
NUMFACT 1
DISCFUN 7
NOROT 1
NOSER 1
STOP
