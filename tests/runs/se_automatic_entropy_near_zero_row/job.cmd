TITLE A variable with loadings of 1e-160: INFOMAX, automatic derivatives
DATAFILE six.dat
NUMFACT 2
TYPROT 2
FNAME INFOMAX
TYPDER 3
STOP
