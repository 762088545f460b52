TITLE Eight ability tests, each at its own scale from 1e-300 to 1e302
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
STOP
