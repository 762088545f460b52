TITLE Fewer cases than announced
DATAFILE items.dat
NUMFACT 1
FNAME GEOMIN
STOP
