TITLE Harman's 24 tests: delta theorem with a step lost in rounding
DATAFILE examples/harman24.dat
NUMFACT 3
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
SERMETH 2
DEREPS 0.00000000000000000001
STOP
