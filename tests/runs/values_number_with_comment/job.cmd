TITLE Six tests
DATAFILE six.dat
NUMFACT 3   ! three factors
FNAME GEOMIN
STOP
