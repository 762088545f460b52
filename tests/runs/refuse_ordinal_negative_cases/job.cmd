TITLE Ordinal data with a negative number of cases
DATAFILE items.dat
NUMFACT 1
FNAME GEOMIN
STOP
