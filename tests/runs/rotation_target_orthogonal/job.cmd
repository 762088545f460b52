TITLE Six tests: orthogonal rotation to a partially specified target
DATAFILE sixt.dat
NUMFACT 2
TYPROT 1
FNAME TARGET
NOSER 1
STOP
