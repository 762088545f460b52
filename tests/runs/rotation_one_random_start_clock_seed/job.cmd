TITLE Six tests: one random start, seed from the clock
DATAFILE six.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
RNDSTARTS 1
NOSER 1
STOP
