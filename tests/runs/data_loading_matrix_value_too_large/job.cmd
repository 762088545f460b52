TITLE A loading of 1e160, whose square overflows
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
STOP
