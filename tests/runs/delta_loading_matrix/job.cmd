TITLE Rotated loadings given as data: delta theorem standard errors
DATAFILE loadings.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
SERMETH 2
STOP
