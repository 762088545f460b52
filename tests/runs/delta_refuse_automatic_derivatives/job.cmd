TITLE Six tests: delta theorem with automatic derivatives
DATAFILE six.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
SERMETH 2
TYPDER 3
STOP
