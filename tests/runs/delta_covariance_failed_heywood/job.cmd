TITLE Four tests: a unique variance at its bound, delta theorem
DATAFILE four.dat
NUMFACT 1
FNAME CF-VARIMAX
SERMETH 2
STOP
