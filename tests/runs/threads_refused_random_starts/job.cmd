TITLE Harman's 24 tests: five factors, oblique GEOMIN from random starts
DATAFILE harman24.dat
NUMFACT 5
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
RNDSTARTS 12
NOSER 1
STOP
