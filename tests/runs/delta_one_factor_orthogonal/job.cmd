TITLE Nine tests: one factor, orthogonal, delta theorem standard errors
DATAFILE nine.dat
NUMFACT 1
TYPROT 1
FNAME CF-VARIMAX
SERMETH 2
STOP
