TITLE Harman's 24 tests: a lower minimum after the ten values of the table
DATAFILE examples/harman24.dat
NUMFACT 5
TYPROT 2
FNAME GEOMIN
FPAR1 0.001
RNDSTARTS 14
NOSER 1
STOP
