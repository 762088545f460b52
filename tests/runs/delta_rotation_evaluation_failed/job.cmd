TITLE Loadings of rank one, delta-theorem standard errors
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
SERMETH 2
STOP
