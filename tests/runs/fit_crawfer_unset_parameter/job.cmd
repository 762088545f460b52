TITLE Crawford-Ferguson without its parameter
DATAFILE nine.dat
NUMFACT 2
FNAME CRAWFER
STOP
