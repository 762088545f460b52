TITLE Six tests: a target of unspecified elements only, nearest minimum
DATAFILE sixu.dat
NUMFACT 2
TYPROT 2
FNAME TARGET
NOMIN 1
NOSER 1
STOP
