TITLE Harman's 24 tests: four factors, oblique CF-VARIMAX, delta-theorem standard errors
DATAFILE harman24.dat
DISCFUN 2
NUMFACT 4
TYPROT 2
FNAME CF-VARIMAX
ROWWT1 1
SERMETH 2
TYPDER 1
NUMDP 3
STOP
