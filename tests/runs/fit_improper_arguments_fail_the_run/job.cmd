TITLE Harman's 24 tests: eighteen factors, more than the degrees of freedom allow
DATAFILE examples/harman24.dat
NUMFACT 18
FNAME CF-VARIMAX
STOP
