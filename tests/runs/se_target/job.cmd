TITLE Six tests: standard errors of an orthogonal rotation to a target
DATAFILE sixt.dat
NUMFACT 2
TYPROT 1
FNAME TARGET
STOP
