TITLE Ordinal cases beyond the memory
DATAFILE items.dat
NUMFACT 1
FNAME GEOMIN
STOP
