TITLE Six tests: a target of unspecified elements only
DATAFILE sixu.dat
NUMFACT 2
TYPROT 2
FNAME TARGET
NOSER 1
STOP
