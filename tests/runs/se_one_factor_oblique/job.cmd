TITLE Nine tests: one factor, oblique type
DATAFILE nine.dat
NUMFACT 1
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
STOP
