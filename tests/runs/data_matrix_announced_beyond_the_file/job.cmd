TITLE Header announces far more than the file holds
DATAFILE data.dat
NUMFACT 2
FNAME CF-VARIMAX
STOP
