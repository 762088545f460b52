TITLE Harman's 24 tests: bordered method with a step far beyond the loadings
DATAFILE examples/harman24.dat
NUMFACT 3
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
SERMETH 1
DEREPS 1000000000
STOP
