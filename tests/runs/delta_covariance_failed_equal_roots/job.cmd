TITLE Two factors of the same strength: canonical solution not unique
DATAFILE loadings.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
SERMETH 2
STOP
