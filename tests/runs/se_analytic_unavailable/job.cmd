TITLE Nine tests: no closed-form derivatives of MINENT1
DATAFILE nine.dat
NUMFACT 3
FNAME MINENT1
TYPDER 4
STOP
