TITLE Chained rotation without its second criterion
DATAFILE nine.dat
NUMFACT 2
TYPROT 4
FNAME CF-VARIMAX
STOP
