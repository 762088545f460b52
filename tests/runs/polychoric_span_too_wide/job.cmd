TITLE Codes spanning eleven values
DATAFILE items.dat
NUMFACT 1
FNAME GEOMIN
STOP
